// ringflow_pace: runs the program against the real clock with no display, for a given number
// of seconds (default 10), and prints how many palette steps a second it took when idle.
// It exercises the same pause and clock code as the window and the terminal.
#include "demo/driver.h"
#include "platform/host.h"
#include "platform/live.h"
#include "platform/real_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long presents;
std::int64_t first_us, last_us, end_us;
struct Done {};

void present(Picture) {
    std::int64_t t = host_monotonic_us();
    if (presents++ == 1) first_us = t; // the first pause starts part way into a tick
    last_us = t;
    if (t >= end_us) throw Done{};
}

void wait_until(std::int64_t t) {
    std::int64_t left = t - host_monotonic_us();
    if (left <= 0) return;
    timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000 * 1000)};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

const Host timed_host = {[] { return true; }, [] {},      present,          [] {},
                         host_monotonic_us,   wait_until, host_calendar_us, live_exit};

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    end_us = host_monotonic_us() + static_cast<std::int64_t>(seconds * 1e6);
    std::clock_t cpu0 = std::clock();
    pc_start(&timed_host);
    try {
        demo::main(0, nullptr);
    } catch (const Done&) {
    }
    double span = (last_us - first_us) / 1e6;
    double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    std::printf("%ld palette steps in %.3f s: %.4f a second (the PC's clock: %.4f); CPU %.3f%%\n",
                presents - 2, span, (presents - 2) / span, 1193182.0 / 65536, 100.0 * cpu / span);
    return 0;
}
