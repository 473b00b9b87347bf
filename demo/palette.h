// palette.h: three sine oscillators, one per colour component, and the ramp they write into
// palette entries 1 to 65.
#pragma once

namespace demo {

// Seeds the generator from the calendar time and draws each channel's start speed (64 to 95)
// and phase (under 2 radians). Once, at start-up.
void randomize_channels();

// One palette step: advance each phase by its speed, take the levels, build the palette.
void update_palette();

// Writes entries 1 to 65 from the current levels and brightness: per channel, entry k holds
// the larger of level * brightness / 127 - k and 0.
void build_palette();

// One colour table entry through the DAC ports; components 0 to 63.
void set_dac_color(int index, const int rgb[3]);

} // namespace demo
