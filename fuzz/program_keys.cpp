// Fuzzes the program's key handling: any stream of key codes, extended ones included, typed
// into the real main loop on the headless host. After every turn the animation state stays in
// its ranges and no colour table component exceeds 63.
#include "demo/driver.h"
#include "platform/headless.h"
#include "platform/host.h"
#include "platform/pc.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

long frames_left;

void check_state() {
    for (int i = 0; i < 3; ++i) {
        if (!(demo::phase[i] >= 0.0 && demo::phase[i] < demo::two_pi)) std::abort();
        if (demo::level[i] < 1 || demo::level[i] > 63) std::abort();
        if (demo::speed[i] < 0 || demo::speed[i] > 1023) std::abort();
        if (demo::brightness[i] < 0 || demo::brightness[i] > 127) std::abort();
    }
    const std::uint8_t* c = pc_picture().colours;
    for (int i = 0; i < 768; ++i)
        if (c[i] > 63) std::abort();
}

// The headless host, with a check at the start of every turn (each turn looks at the keyboard)
// and at every frame.
void take_events() {
    check_state();
    headless_host.take_events();
}

void present(Picture p) {
    check_state();
    headless_host.present(p);
}

bool on_frame(void*, long, Picture) {
    return --frames_left > 0;
}

const Host checked_host = {[] { return headless_host.open_display(); },
                           [] { headless_host.close_display(); },
                           present,
                           take_events,
                           headless_host.now_us,
                           headless_host.wait_until,
                           headless_host.calendar_us,
                           headless_host.exit};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // Seed from the first four bytes; then pairs (character, scan code), with a frame step
    // before each group of eight keys.
    std::uint32_t seed =
        data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    std::vector<ScriptKey> keys;
    std::vector<std::pair<long, std::size_t>> marks;
    long frame = 0;
    for (std::size_t i = 4; i + 1 < size; i += 2) {
        if ((i - 4) % 16 == 0) {
            frame += data[i] % 4;
            marks.emplace_back(frame, keys.size());
        }
        keys.push_back({data[i], data[i + 1]});
    }
    std::vector<ScriptGroup> groups;
    for (std::size_t g = 0; g < marks.size(); ++g) {
        std::size_t end = g + 1 < marks.size() ? marks[g + 1].second : keys.size();
        if (!groups.empty() && groups.back().frame == marks[g].first) { // same frame: one group
            auto first = static_cast<std::size_t>(groups.back().keys.data() - keys.data());
            groups.back().keys = std::span(keys).subspan(first, end - first);
            continue;
        }
        groups.push_back(
            {marks[g].first, std::span(keys).subspan(marks[g].second, end - marks[g].second)});
    }
    headless_setup({seed, groups, on_frame, nullptr, nullptr});
    frames_left = frame + 3;
    headless_run(demo::main, &checked_host);
    return 0;
}
