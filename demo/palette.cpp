/*
 * Turns phases into levels, and levels into a ramp that falls by one per entry, so the rings
 * darken outwards.
 */
#include "palette.h"

#include "driver.h"
#include "platform/pc.h"

#include <cmath>

namespace demo {

void randomize_channels() {
    seed_random(static_cast<std::uint32_t>(calendar_time()));
    for (int i = 0; i < 3; ++i) {
        speed[i] = (random_value() & 31) + 64;
        int m = static_cast<int>(two_pi * 16384);
        phase[i] = (random_value() % m) * (1.0 / 16384);
    }
}

void update_palette() {
    for (int i = 0; i < 3; ++i) {
        phase[i] = speed[i] * (1.0 / 1024) + phase[i];
        while (phase[i] >= two_pi) phase[i] = phase[i] - two_pi;
        level[i] = static_cast<int>(std::sin(phase[i]) * 31.0 + 32.0);
    }
    build_palette();
}

void build_palette() {
    int v[3];
    for (int i = 0; i < 3; ++i) v[i] = level[i] * brightness[i] / 127;
    // Lowered before it is written: a v of 31 gives entry 1 the value 30, and 0 from entry 31 on.
    for (int k = 1; k <= 65; ++k) {
        for (int i = 0; i < 3; ++i)
            if (v[i] != 0) --v[i];
        set_dac_color(k, v);
    }
}

void set_dac_color(int index, const int rgb[3]) {
    // The index is written once; the DAC then takes red, green and blue in that order.
    port_out(0x3C8, index);
    port_out(0x3C9, rgb[0]);
    port_out(0x3C9, rgb[1]);
    port_out(0x3C9, rgb[2]);
}

} // namespace demo
