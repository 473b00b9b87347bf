// The shared layer (platform/live.h) behind a host's key translation, for the hosts' key tests:
// a headless PC takes the keys, and a host that only notes what it is asked to do.
#pragma once

#include "platform/headless.h"
#include "platform/live.h"
#include "platform/recording.h"

#include <utility>
#include <vector>

namespace live_keys_test {

// In order: the keys the PC took; {255, 255} a break, {254, 254} a fullscreen toggle, {253, 253}
// a screenshot taken.
inline std::vector<std::pair<int, int>> got;

inline const PcRecorder recorder = {
    nullptr, [](const PcInput& in) {
        got.push_back(in.ctrl_break ? std::pair{255, 255}
                                    : std::pair<int, int>{in.character, in.scan});
    }};

inline const LiveHost host = {.toggle_fullscreen = [] { got.emplace_back(254, 254); },
                              .screenshot = [] { got.emplace_back(253, 253); }};
inline const LiveHost guessing = {.toggle_fullscreen = [] { got.emplace_back(254, 254); },
                                  .screenshot = [] { got.emplace_back(253, 253); },
                                  .guesses_repeats = true};

} // namespace live_keys_test

// A fresh PC with an empty buffer, the layer acting for a host (one that sees no key come up,
// with `guesses`) with no key down; nothing got yet.
inline void live_keys_start(bool guesses = false) {
    live_keys_test::got.clear();
    headless_setup({});
    pc_start(&headless_host);
    pc_record(&live_keys_test::recorder);
    live_open(guesses ? &live_keys_test::guessing : &live_keys_test::host);
}

// The layer and the PC as the other tests expect them.
inline void live_keys_stop() {
    pc_record(nullptr);
    live_open(nullptr);
}
