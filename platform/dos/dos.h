// dos.h: the DOS build's PC services (pc.cpp, options.cpp, start.asm), which its start-up
// (app/dos_main.cpp) calls. Real-mode DOS: one 64 KB segment holds code, data and stack; 32-bit
// offsets from it reach the VGA's memory once the start-up has widened the data segment's limit.
#pragma once

#include <cstdint>

extern "C" {
// start.asm: gives DS and ES a 4 GB limit (a moment in protected mode). Called at start and
// again after every mode switch, as some BIOSes reset the limits.
void dos_flat_data();
// start.asm: the Ctrl+Break handler (int 1Bh), which sets dos_break_flag.
void dos_break_handler();
extern volatile std::uint8_t dos_break_flag;
// Ends the program through int 21h 4Ch with the status, the int 1Bh vector restored first.
[[noreturn]] void dos_exit(int status);
}

// The test options (options.cpp).
struct DosOptions {
    bool seed_given;
    std::uint32_t seed; // /SEED:N: what calendar_time() gives
    long frames;        // /FRAMES:N: the program ends after frame N; 0: never
    int trace;          // /TRACE:FILE: the DOS handle written to, or -1
};
extern DosOptions dos_options;

// options.cpp: takes the test options from the command tail (n characters): the numbers,
// the key script read and parsed for dos_feed to type, the trace created for dos_frame to
// write. Gives nullptr, or the one line that says what is wrong with them.
const char* dos_take_options(const char* tail, unsigned n);

// options.cpp: called by pause_ms at each frame, before its wait: writes the trace line. A
// disk too full to take it ends the run: text mode, one line, status 1.
void dos_frame(long frame);

// options.cpp: types the keys of the /KEYS script that are due, as the buffer has room:
// called at each look at the keyboard and at the end of each pause. frames: the frames shown
// so far.
void dos_feed(long frames);

// DOS's files (int 21h), in pc.cpp: a handle or -1; the bytes read or written, or -1 (a
// write short of `length` is a full disk).
int dos_open(const char* name, bool create);
bool dos_is_device(int handle); // a character device (NUL, CON...), not a file
int dos_read(int handle, char* buffer, unsigned size);
int dos_write(int handle, const char* text, unsigned length);
void dos_truncate(int handle, std::uint32_t size); // the file cut to `size` bytes
void dos_close(int handle);
void dos_say(const char* line);                          // one line on standard output
[[noreturn]] void dos_end(int status, const char* line); // the line, then dos_exit

// The memory outside the program's segment.
std::uint32_t dos_read_far32(std::uint16_t segment, std::uint16_t offset);
void dos_write_far16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);

// The BIOS keyboard: store a key (int 16h 05h; false when the buffer is full), and throw
// away the keys in it, as Ctrl+Break does.
bool bios_store_key(std::uint8_t character, std::uint8_t scan);
void bios_flush_keys();
// Ctrl+Break as the BIOS reports it, for the next key call to act on.
void dos_note_break();
