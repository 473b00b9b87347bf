// keys.h: the twelve letter keys that steer the oscillators.
#pragma once

#include <cstdint>

namespace demo {

struct KeyBinding {
    std::uint8_t key;    // character code
    int channel;         // 0 red, 1 green, 2 blue
    std::uint8_t action; // 1 speed up, 2 speed down, 3 brightness up, 4 brightness down
};

extern const KeyBinding key_table[12];

// Applies the first binding whose key equals the whole code (0 to 255 for an ordinary key,
// 256 + scan code for an extended one); other codes do nothing. A brightness change
// rebuilds the palette at once.
void handle_key(int key);

} // namespace demo
