// pc.h: the PC services the program calls, by the names the program knows them by.
//
// Behind these stands an emulated PC (pc.cpp, and the DAC inline below) that keeps the PC's
// rules: the DAC's port protocol, the BIOS's 15-key type-ahead buffer, the 18.2 Hz timer and
// the DOS time of day derived from it. The modern machine that presents that PC is a host
// (host.h); the program never sees it.
#pragma once

#include <cstdint>

// Mode 13h video memory: 320 x 200 palette indices, pixel (x, y) at y * 320 + x.
// The program writes it directly; hosts read it when they present.
extern std::uint8_t framebuffer[64000];

// BIOS set video mode. 0x13: opens the host's display, clears the framebuffer to 0 and
// loads the default VGA palette (entry 0 black). 0x03: text mode, closes the display.
// Other modes are ignored.
void set_video_mode(int mode);

// The VGA DAC as port_out drives it: the colour table and the state of its write protocol.
// It is here, not in pc.cpp, so that port_out compiles into the program's palette loop
// instead of costing a call per write. Only port_out and pc.cpp change it; hosts read the
// colours through pc_picture().
struct PcDac {
    std::uint8_t colours[256 * 3]; // 6-bit red, green, blue per entry
    std::uint8_t latch[2];         // the first components of the entry being written
    std::uint8_t index;            // entry the next completed write goes to
    std::uint8_t component;        // 0 to 2: components latched so far
};
extern PcDac pc_dac;

// Writes the low byte of value to an I/O port. Only the DAC listens: 0x3C8 sets the write
// index, every third write to 0x3C9 completes an entry (low 6 bits of each byte kept) and
// moves the index on by one.
inline void port_out(int port, int value) {
    if (port == 0x3C8) {
        pc_dac.index = static_cast<std::uint8_t>(value);
        pc_dac.component = 0;
    } else if (port == 0x3C9) {
        auto v = static_cast<std::uint8_t>(value & 0x3F);
        unsigned component = pc_dac.component;
        if (component < 2) {
            pc_dac.latch[component] = v;
            pc_dac.component = static_cast<std::uint8_t>(component + 1);
        } else {
            unsigned index = pc_dac.index;
            std::uint8_t r = pc_dac.latch[0], g = pc_dac.latch[1];
            std::uint8_t* entry = pc_dac.colours + index * 3;
            entry[0] = r, entry[1] = g, entry[2] = v;
            pc_dac.index = static_cast<std::uint8_t>(index + 1); // wraps from 255 to 0
            pc_dac.component = 0;
        }
    }
}

// DOS key test: non-zero when a key is waiting. Never blocks, and presents nothing (wait_key
// is what keeps the picture moving through a long burst of keys). Gives the host a chance to
// deliver typed keys.
int key_waiting();

// DOS key read without echo: the next character code 0 to 255, waiting for one if need be.
// An extended key gives 0, then its scan code on the next call. Through a burst of typed keys,
// which keeps the program from pausing, it presents the picture at most 60 times a second.
int wait_key();

// Both key calls end the program at once, as DOS's default Ctrl-C handling did, when the next
// character is Ctrl-C (3) or Ctrl+Break has been pressed since the last call: no further
// key, no text mode; the host closes its display and the program exits with status 130.

// Busy-waits on the DOS time of day as the PC did, which ends at a tick of the 18.2 Hz clock:
// pause_ms(10) ends at the next tick. Here the picture is presented and the host sleeps until
// that tick instead of spinning. pause_ms(0) returns at once.
void pause_ms(int ms);

// Whole seconds since 1 January 1970 (UTC), as the C library's time() gave them.
std::int64_t calendar_time();

// The C library's generator: state = state * 1103515245 + 12345, result bits 16 to 30.
void seed_random(std::uint32_t seed);
int random_value();
