// ringflow_fill: the peer of the window's presenting, for bench/measure.sh. At the PC's tick
// it fills, in memory of a window's size, the rectangle the animation changes there (the
// figure's, scaled): what a frame costs at the least, with no scaling and no display.
// Usage: ringflow_fill WIDTH HEIGHT SECONDS; prints its CPU as a share of one core.
#include "platform/draw/scale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: ringflow_fill WIDTH HEIGHT SECONDS\n", stderr);
        return 2;
    }
    int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    double seconds = std::atof(argv[3]);
    Rect r = output_rect(fit_4_3(width, height), {91, 31, 230, 170});
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * 4);
    constexpr long long tick_ns = 65536LL * 1000000000LL / 1193182LL;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::clock_t cpu0 = std::clock();
    long ticks = static_cast<long>(seconds * 1193182.0 / 65536.0);
    for (long n = 0; n < ticks; ++n) {
        for (int y = r.y0; y < r.y1; ++y)
            std::memset(&image[(static_cast<std::size_t>(y) * width + r.x0) * 4],
                        static_cast<int>(n & 0xFF), static_cast<std::size_t>(r.x1 - r.x0) * 4);
        asm volatile("" : : "r"(image.data()) : "memory"); // the fills are kept
        t.tv_nsec += tick_ns;
        if (t.tv_nsec >= 1000000000L) t.tv_nsec -= 1000000000L, ++t.tv_sec;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
    }
    double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    std::printf("%.2f\n", 100.0 * cpu / seconds);
    return 0;
}
