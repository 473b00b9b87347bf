// Benchmarks: the program's hot path and what the hosts and the recorder do per frame.
#include "demo/driver.h"
#include "demo/figure.h"
#include "demo/palette.h"
#include "media/gif.h"
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"
#include "platform/draw/screenshot.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "platform/terminal/blocks.h"
#include "platform/terminal/image.h"
#include "platform/terminal/terminal.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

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

// Presenting one frame in the window: the palette step, the colour table to 32-bit pixels, and
// the picture sharp-scaled into the surface, in the default 1280 x 960 window, fullscreen on
// a 3840 x 2160 screen and on a 1920 x 1080 root. Arguments: width, height; 1 for the whole
// picture, as after a resize, or 0 for the figure's rectangle, which is all that changes while it
// animates; then what fills that output rectangle: 0 the scaler, and its peers, the least that
// writing it can cost: 1 a memset of every row, 2 a memcpy of every row from another surface.
void BM_WindowFrame(benchmark::State& state) {
    boot();
    int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    bool whole = state.range(2) != 0;
    int fill = static_cast<int>(state.range(3));
    Layout l = fit_4_3(width, height);
    std::vector<std::uint32_t> surface(static_cast<std::size_t>(width) * height), other = surface,
                                                                                  scratch;
    Rect out = output_rect(l, whole ? Rect{0, 0, 320, 200} : Rect{91, 31, 230, 170});
    auto row = [&](std::vector<std::uint32_t>& s, int y) { return s.data() + y * width + out.x0; };
    std::size_t bytes = static_cast<std::size_t>(out.x1 - out.x0) * 4;
    for (auto _ : state) {
        demo::update_palette();
        std::uint32_t argb[256];
        colours_to_argb(pc_picture().colours, argb);
        if (fill == 0)
            draw_scaled(l, framebuffer, argb, out, reinterpret_cast<std::uint8_t*>(surface.data()),
                        width * 4, scratch);
        else if (fill == 1)
            for (int y = out.y0; y < out.y1; ++y)
                std::memset(row(surface, y), argb[1] & 0xFF, bytes);
        else
            for (int y = out.y0; y < out.y1; ++y)
                std::memcpy(row(surface, y), row(other, y), bytes);
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
    static const char* const fills[] = {"draw_scaled", "memset (peer)", "memcpy (peer)"};
    state.SetLabel(std::string(whole ? "whole picture, " : "figure's rectangle, ") + fills[fill]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes) * (out.y1 - out.y0));
}
// Each figure beside its peers: draw_scaled, memset, memcpy of the same rectangle.
void window_frame_args(benchmark::internal::Benchmark* b) {
    // 1920 x 1080 as the screensaver's root: 4.5 x 5.4, where columns blend as well as rows.
    for (auto [width, height] :
         {std::pair{1280, 960}, std::pair{3840, 2160}, std::pair{1920, 1080}})
        for (int whole : {1, 0})
            for (int fill : {0, 1, 2}) b->Args({width, height, whole, fill});
}
BENCHMARK(BM_WindowFrame)->Apply(window_frame_args);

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

// One frame in a terminal's pixels, 80 x 24 cells of 10 x 20: kitty's (0) or sixel's (1).
void BM_TerminalPixelsFrame(benchmark::State& state) {
    boot();
    TermImage image;
    image.set_graphics(state.range(0) ? TermGraphics::sixel : TermGraphics::kitty);
    image.resize(80, 24, 800, 480);
    std::string out;
    image.draw(pc_picture(), out); // the first, full paint
    std::size_t bytes = 0;
    for (auto _ : state) {
        demo::update_palette();
        out.clear();
        image.draw(pc_picture(), out);
        bytes += out.size();
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TerminalPixelsFrame)->Arg(0)->Arg(1);

// A GIF frame after the first: reused compression against encoding afresh (plain giflib).
void BM_GifFrame(benchmark::State& state) {
    boot();
    std::FILE* sink = std::fopen("/dev/null", "wb");
    {
        GifRecorder gif(sink, 1, state.range(0) == 1);
        gif.add_frame(pc_picture().pixels, pc_picture().colours);
        for (auto _ : state) {
            demo::update_palette();
            gif.add_frame(pc_picture().pixels, pc_picture().colours);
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

// F12's file, on the writer's thread: a picture shown at N x 3N/4, scaled a band at a time,
// compressed and synced into a folder under /tmp.
void BM_ScreenshotWrite(benchmark::State& state) {
    std::vector<std::uint8_t> pixels(64000), colours(768);
    for (int i = 0; i < 64000; ++i) pixels[i] = static_cast<std::uint8_t>(i % 66);
    for (int i = 0; i < 768; ++i) colours[i] = static_cast<std::uint8_t>(i % 64);
    char folder[] = "/tmp/ringflow-bench-XXXXXX";
    if (!mkdtemp(folder)) return;
    int w = static_cast<int>(state.range(0));
    Layout l = fit_4_3(w, w * 3 / 4);
    for (auto _ : state) {
        std::string path, error;
        if (!save_screenshot_in({pixels.data(), colours.data()}, l, folder, 0, path, error))
            state.SkipWithError(error.c_str());
        std::remove(path.c_str());
    }
    rmdir(folder);
}
BENCHMARK(BM_ScreenshotWrite)->Arg(1600)->Arg(2880)->Arg(5760)->Unit(benchmark::kMillisecond);

// F12 on the main loop, as the terminal host does it where the terminal says it is 65535
// pixels square: the layout, then the copy handed to the writer, whose notes are drained.
void BM_ScreenshotTake(benchmark::State& state) {
    std::vector<std::uint8_t> pixels(64000, 1), colours(768, 0);
    setenv("HOME", "/nonexistent-ringflow-bench", 1); // the writer refuses at once
    for (auto _ : state) {
        take_screenshot({pixels.data(), colours.data()}, fit_4_3(65535, 65535));
        while (screenshot_done()) {
        }
    }
}
BENCHMARK(BM_ScreenshotTake)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
