#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <random>
#include <unistd.h>

namespace {

long resident_kb() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f && std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    if (f) std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A whole day of the PC's clock, from 23:00 to past the next midnight's hour, with keys typed
// at random now and then: the state keeps its ranges, a frame comes at every tick, and the
// memory in use stays as it was once the run has settled.
TEST(Soak, AFullDayOfTicksAcrossMidnight) {
    setenv("TZ", "UTC", 1);
    tzset();
    const long day = 1573040, frames = day + 20000;

    std::mt19937 random(12345);
    const std::uint8_t ordinary[] = {'q', 'a', 'r', 'f', 'w', 's', 't', 'g', 'e', 'd', 'y',
                                     'h', 'Q', 'z', '1', ' ', 13,  8,   9,   255, 0x7F};
    const std::uint8_t extended[] = {72, 80, 75, 77, 59, 68, 133, 27, 1, 0, 255};
    std::vector<ScriptKey> keys;
    std::vector<std::pair<long, std::size_t>> starts;
    for (long f = 1; f < frames; f += 1 + static_cast<long>(random() % 1000)) {
        starts.emplace_back(f, keys.size());
        for (int n = static_cast<int>(random() % 20); n >= 0; --n)
            keys.push_back(random() % 4 ? ScriptKey{ordinary[random() % sizeof ordinary], 0}
                                        : ScriptKey{0, extended[random() % sizeof extended]});
    }
    std::vector<ScriptGroup> groups;
    for (std::size_t g = 0; g < starts.size(); ++g) {
        std::size_t end = g + 1 < starts.size() ? starts[g + 1].second : keys.size();
        groups.push_back(
            {starts[g].first, std::span(keys).subspan(starts[g].second, end - starts[g].second)});
    }

    long bad_state = 0, bad_pace = 0, midnights = 0;
    std::int64_t last_tick = -1;
    std::size_t heap_at_start = 0, heap_at_end = 0;
    long rss_at_start = 0, rss_at_end = 0;
    auto tick_of = [](std::int64_t us) { return (us + 82800LL * 1000000) * 1193182 / 65536000000; };
    Outcome r = run_program(
        82800, groups, frames,
        [&](long frame) {
            for (int i = 0; i < 3; ++i)
                bad_state += !(demo::phase[i] >= 0 && demo::phase[i] < demo::two_pi) ||
                             demo::level[i] < 1 || demo::level[i] > 63 || demo::speed[i] < 0 ||
                             demo::speed[i] > 1023 || demo::brightness[i] < 0 ||
                             demo::brightness[i] > 127;
            const std::uint8_t* c = pc_picture().colours;
            for (int i = 3; i < 66 * 3; ++i) bad_state += c[i] > 63;
            std::int64_t tick = tick_of(headless_host.now_us());
            if (last_tick >= 0) bad_pace += tick != last_tick + 1;
            if (last_tick >= 0 && tick / day != last_tick / day) ++midnights;
            last_tick = tick;
            // The resident size first: reading it leaves stdio's freed buffer in malloc's
            // cache, counted as in use, the same at both ends.
            if (frame == 500000) rss_at_start = resident_kb(), heap_at_start = mallinfo2().uordblks;
            if (frame == frames) rss_at_end = resident_kb(), heap_at_end = mallinfo2().uordblks;
        },
        false);
    EXPECT_EQ(r.status, -1) << "the program ended before the day was over";
    EXPECT_EQ(r.frames, frames);
    EXPECT_EQ(bad_state, 0);
    EXPECT_EQ(bad_pace, 0);
    EXPECT_EQ(midnights, 1);
    EXPECT_EQ(heap_at_end, heap_at_start);
    // Resident pages settle in late (code, lazily touched data); a leak of a byte a frame
    // would add a megabyte over these frames.
    EXPECT_LE(rss_at_end - rss_at_start, 512);
}

} // namespace
