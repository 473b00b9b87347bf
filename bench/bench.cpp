// Benchmarks: the program's hot path and what hosts and the recorder do per frame.
#include "demo/driver.h"
#include "demo/palette.h"
#include "platform/headless.h"
#include "platform/picture.h"
#include "platform/pc.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace {

void boot() {
    headless_setup({1, {}, nullptr, nullptr, nullptr});
    pc_start(&headless_host);
    demo::two_pi = std::atan(1.0) * 8.0;
    for (int i = 0; i < 3; ++i) demo::speed[i] = 70 + i, demo::brightness[i] = 127;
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

// The whole framebuffer through the colour table into 32-bit pixels.
void BM_PresentFrame(benchmark::State& state) {
    boot();
    set_video_mode(0x13);
    demo::update_palette();
    static std::array<std::uint32_t, 64000> out;
    for (auto _ : state) {
        picture_to_argb(pc_picture(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * 64000);
}
BENCHMARK(BM_PresentFrame);

} // namespace

BENCHMARK_MAIN();
