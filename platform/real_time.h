// real_time.h: the real machine's clocks, for the live hosts.
#pragma once

#include <cstdint>

// For hosts on the real machine: its monotonic clock and its calendar, in microseconds, as
// their now_us and calendar_us. With host_options.seed set, the calendar starts at the seed
// on its first reading and runs on with the monotonic clock from there.
std::int64_t host_monotonic_us();
std::int64_t host_calendar_us();
