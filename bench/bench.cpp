// Benchmarks: the program's hot path and what the hosts and the recorder do per frame.
#include "demo/driver.h"
#include "demo/figure.h"
#include "demo/palette.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "platform/picture.h"
#include "platform/scale.h"
#include "platform/term_host.h"
#include "tools/gif_out.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The program as it stands after start-up: figure drawn, oscillators running.
void boot() {
    headless_setup({1, {}, nullptr, nullptr, nullptr});
    pc_start(&headless_host);
    demo::pi = std::atan(1.0) * 4.0;
    demo::two_pi = demo::pi * 2.0;
    demo::randomize_channels();
    set_video_mode(0x13);
    for (int& b : demo::brightness) b = 127;
    demo::update_palette();
    demo::draw_figure();
}

// One turn's palette work: three oscillators and 65 entries through the DAC ports.
void BM_PaletteStep(benchmark::State& state) {
    boot();
    for (auto _ : state) {
        demo::update_palette();
        benchmark::DoNotOptimize(pc_picture().colours[3]);
    }
}
BENCHMARK(BM_PaletteStep);

// Presenting one frame in the window at its default 1280 x 960: the palette step, the colour
// table to 32-bit pixels, and the picture sharp-scaled into the surface. Argument 1 draws the
// whole picture, as after a resize; 0 only the figure's rectangle, which is all that changes
// while it animates.
void BM_WindowFrame(benchmark::State& state) {
    boot();
    Layout l = fit_4_3(1280, 960);
    std::vector<std::uint32_t> surface(1280 * 960), scratch;
    Rect out = output_rect(l, state.range(0) ? Rect{0, 0, 320, 200} : Rect{91, 31, 230, 170});
    for (auto _ : state) {
        demo::update_palette();
        std::uint32_t argb[256];
        colours_to_argb(pc_picture().colours, argb);
        draw_scaled(l, framebuffer, argb, out, reinterpret_cast<std::uint8_t*>(surface.data()),
                    1280 * 4, scratch);
        benchmark::DoNotOptimize(surface.data());
    }
    state.SetLabel(state.range(0) ? "whole picture" : "figure's rectangle");
}
BENCHMARK(BM_WindowFrame)->Arg(1)->Arg(0);

// What the terminal writes per frame, and what it costs, at two sizes.
void BM_TerminalFrame(benchmark::State& state) {
    boot();
    TermCanvas canvas;
    canvas.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::string out;
    canvas.draw(pc_picture(), out); // the first, full paint
    std::size_t bytes = 0;
    for (auto _ : state) {
        demo::update_palette();
        out.clear();
        canvas.draw(pc_picture(), out);
        bytes += out.size();
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TerminalFrame)->Args({80, 24})->Args({200, 60});

// A GIF frame after the first: reused compression against encoding afresh (plain giflib).
void BM_GifFrame(benchmark::State& state) {
    boot();
    std::FILE* sink = std::fopen("/dev/null", "wb");
    {
        GifRecorder gif(sink, 1, state.range(0) == 1);
        gif.add_frame(pc_picture());
        for (auto _ : state) {
            demo::update_palette();
            gif.add_frame(pc_picture());
        }
        std::string error;
        gif.finish(error);
    }
    std::fclose(sink);
    state.SetLabel(state.range(0) ? "plain giflib" : "reused compression");
}
BENCHMARK(BM_GifFrame)->Arg(0)->Arg(1);

// The recorder's frames, as many as the benchmark asks for: the whole program on the headless
// host (its turns, pauses and virtual clock), each frame handed to a hook that, as the
// recorder's for a PNG, keeps nothing. Its peer below is the palette step's bare arithmetic.
void BM_RecorderFrame(benchmark::State& state) {
    auto on_frame = [](void* context, long, Picture picture) {
        benchmark::DoNotOptimize(picture.colours[3]);
        return static_cast<benchmark::State*>(context)->KeepRunning();
    };
    headless_setup({1, {}, on_frame, nullptr, &state});
    headless_run(demo::main);
}
BENCHMARK(BM_RecorderFrame);

// One palette step's arithmetic with nothing around it: the three oscillators, then the 65
// entries of the ramp written into a plain table, as the program computes them.
void BM_PaletteArithmetic(benchmark::State& state) {
    const double two_pi = std::atan(1.0) * 8.0;
    double phase[3] = {0.35, 1.07, 0.34};
    const int speed[3] = {70, 65, 75}, brightness[3] = {127, 127, 127};
    std::uint8_t table[66 * 3];
    for (auto _ : state) {
        int v[3];
        for (int i = 0; i < 3; ++i) {
            phase[i] = speed[i] * (1.0 / 1024) + phase[i];
            while (phase[i] >= two_pi) phase[i] = phase[i] - two_pi;
            v[i] = static_cast<int>(std::sin(phase[i]) * 31.0 + 32.0) * brightness[i] / 127;
        }
        for (int k = 1; k <= 65; ++k) {
            v[0] -= v[0] != 0, v[1] -= v[1] != 0, v[2] -= v[2] != 0;
            table[k * 3] = static_cast<std::uint8_t>(v[0] & 0x3F);
            table[k * 3 + 1] = static_cast<std::uint8_t>(v[1] & 0x3F);
            table[k * 3 + 2] = static_cast<std::uint8_t>(v[2] & 0x3F);
        }
        benchmark::DoNotOptimize(table);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PaletteArithmetic);

} // namespace

BENCHMARK_MAIN();
