// The real machine's clocks, for the live hosts.
#include "platform/real_time.h"

#include "platform/host_options.h"

#include <chrono>

// Counts from an arbitrary start, so only differences between readings mean anything.
std::int64_t host_monotonic_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t host_calendar_us() {
    using namespace std::chrono;
    if (host_options.seed >= 0) {
        // Set once, by the first reading: with seed 100, a reading 2.5 seconds later gives
        // 102,500,000.
        static const std::int64_t start_us = host_monotonic_us();
        return host_options.seed * 1000000 + (host_monotonic_us() - start_us);
    }
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
