/*
 * Looks a key code up in a table and moves one channel's speed or brightness by one step, within
 * the limits that the palette code works from.
 */
#include "keys.h"

#include "driver.h"
#include "palette.h"

namespace demo {

const KeyBinding key_table[12] = {
    {'q', 0, 1}, {'a', 0, 2}, {'r', 0, 3}, {'f', 0, 4}, {'w', 1, 1}, {'s', 1, 2},
    {'t', 1, 3}, {'g', 1, 4}, {'e', 2, 1}, {'d', 2, 2}, {'y', 2, 3}, {'h', 2, 4},
};

void handle_key(int key) {
    for (const KeyBinding& b : key_table) {
        if (b.key != key) continue;
        int c = b.channel;
        switch (b.action) {
        case 1:
            if (speed[c] < 1023) ++speed[c];
            break;
        case 2:
            // At 0 the channel's phase stands still.
            if (speed[c] != 0) --speed[c];
            break;
        case 3:
            // Raising stops at 63, below the start value of 127: the original's limit.
            if (brightness[c] < 63) ++brightness[c], build_palette();
            break;
        case 4:
            // The rebuild uses the levels as they stand, so a key press does not advance the
            // phases.
            if (brightness[c] != 0) --brightness[c], build_palette();
            break;
        }
        return;
    }
}

} // namespace demo
