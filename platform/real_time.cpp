// The real machine's clocks, for the window and terminal hosts.
#include "host.h"

#include <chrono>

std::int64_t host_monotonic_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t host_calendar_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
