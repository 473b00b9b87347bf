// pc.h for the DOS build: the PC services the program calls, by the names it knows them by,
// provided by the real PC (dos/pc.cpp). Found before platform/pc.h on the DOS build's include
// path, so the program's sources build unchanged.
#pragma once

#include <cstdint>

// Mode 13h video memory at A000:0000, as an offset from the program's own segment: the
// start-up gives the data segment a 4 GB limit, so 32-bit offsets reach it.
extern std::uint8_t* framebuffer;

// BIOS set video mode (int 10h). 0x13: 320 x 200 x 256, cleared, the default palette; 0x03:
// back to the text mode that was on screen at start.
void set_video_mode(int mode);

// Writes the low byte of value to an I/O port: here, the VGA's DAC.
inline void port_out(int port, int value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

// Non-zero when a key waits in the BIOS keyboard buffer (int 16h); never blocks.
int key_waiting();

// The next key from the BIOS buffer, waiting for one: its character, or 0 and then its scan
// code on the next call for an extended key.
int wait_key();

// Both key calls end the program as DOS's Ctrl-C handling does when the next character is
// Ctrl-C (3) or Ctrl+Break was pressed since the last call: at once, mode 13h left on screen.

// Waits on the DOS time of day, which moves at the ticks of the BIOS clock (18.2 Hz):
// pause_ms(10) ends at the next tick. pause_ms(0) returns at once.
void pause_ms(int ms);

// Whole seconds since 1 January 1970, from the DOS date and time (int 21h 2Ah, 2Ch).
std::int64_t calendar_time();

// The C library's generator: state = state * 1103515245 + 12345, result bits 16 to 30.
void seed_random(std::uint32_t seed);
int random_value();
