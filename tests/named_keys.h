// For the hosts' key tests: what every named key (Esc, the arrows, F1 to F12...) with every
// modifier must give, whatever the host's own codes for them.
#pragma once

#include "platform/pc_keys.h"

#include <cstddef>
#include <utility>
#include <vector>

// Shift, Ctrl and Alt in all eight ways.
inline constexpr Modifiers every_modifier[] = {
    {false, false, false}, {true, false, false}, {false, true, false}, {true, true, false},
    {false, false, true},  {true, false, true},  {false, true, true},  {true, true, true}};

// What a host gives for named key `k` with `m`, as {character, scan} pairs: the PC's key from
// the table; in a window (`window`), Alt+Enter and F11 alone are its fullscreen toggle instead,
// shown as {254, 254}.
inline std::vector<std::pair<int, int>> named_key_gives(Named k, Modifiers m, bool window) {
    bool alone = !m.shift && !m.ctrl && !m.alt;
    if (window && ((k == Named::enter && m.alt) || (k == Named::f11 && alone))) return {{254, 254}};
    PcKey want = with_modifiers(k, m);
    return {{want.character, want.scan}};
}

// Calls `f(k, i)` for every named key `k`, in the order of `Named`, the order of each host's
// table of its codes for them (`i` the index into it).
template <class F> void for_every_named_key(F&& f) {
    for (std::size_t i = 0; i < named_keys().size(); ++i) f(static_cast<Named>(i), i);
}
