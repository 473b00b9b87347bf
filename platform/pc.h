// pc.h: the PC services the program calls, by the names the program knows them by.
//
// Behind these stands an emulated PC (vga.cpp, keyboard.cpp, clock.cpp) that keeps the PC's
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

// Writes the low byte of value to an I/O port. Only the DAC listens: 0x3C8 sets the write
// index, every third write to 0x3C9 completes an entry (low 6 bits of each byte kept) and
// moves the index on by one.
void port_out(int port, int value);

// DOS key test: non-zero when a key is waiting. Never blocks. Gives the host a chance to
// deliver typed keys and, during a long burst of keys, to present the picture.
int key_waiting();

// DOS key read without echo: the next character code 0 to 255, waiting for one if need be.
// An extended key gives 0, then its scan code on the next call.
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
