// host.h: the seam between the emulated PC and the modern machine that presents it.
//
// A host is a table of functions: headless (headless.cpp), a desktop window through SDL
// (sdl/window.cpp) or on Wayland (wayland/window.cpp), a screensaver's window (x11/saver.cpp),
// a terminal (terminal/terminal.cpp), a Win32 window or screensaver (windows/window.cpp) and a
// web page (web/page.cpp). The start-up picks one (the list of hosts is hosts.h) and hands it
// to pc_start(); from then on only the emulated PC calls it. Hosts call back into the PC
// through the pc_* functions below, to type keys and to end the program, and the live ones
// share what they do alike through live.h. Saved runs' side of the PC is in recording.h, the
// command line's wishes in host_options.h, the real machine's clocks in real_time.h.
//
// So a host and the PC call each other, but only in this shape: the PC reaches a host through
// the table it was given, never by name, and a host reaches the PC through pc_*; the PC
// includes no host's header and links to none.
//
// Times are microseconds of the host's monotonic clock. The PC derives its ticks from a fixed
// base on that clock, so no error builds up however long it runs.
#pragma once

#include <cstdint>
#include <span>

// The picture as the PC shows it: 64,000 palette indices and 256 colour table entries of
// three 6-bit components (red, green, blue). The pointers are the PC's own memory, valid for
// the whole run, so a host may keep them to redraw.
struct Picture {
    const std::uint8_t* pixels;
    const std::uint8_t* colours;
};

struct Host {
    // Mode 13h: make the 320 x 200 display appear. Returns false if it cannot, in which case
    // the PC ends the program with status 1 (the host has said why on stderr).
    bool (*open_display)();

    // Text mode: make the display go away. Also called by pc_exit(). Safe to call twice.
    void (*close_display)();

    // Show the picture. Called at every pause, before the wait, and at most once per display
    // refresh while a burst of typed keys keeps the program from pausing. A host may skip the
    // work when nothing changed since its last present. Must not block on the display.
    void (*present)(Picture picture);

    // Moves typed input into the keyboard buffer (pc_type_key) and handles other events,
    // without blocking.
    void (*take_events)();

    // Monotonic time, in microseconds.
    std::int64_t (*now_us)();

    // Sleeps until now_us() reaches the given time, handling events meanwhile (typed keys go
    // into the keyboard buffer). Never spins. May return late, never early.
    void (*wait_until)(std::int64_t time_us);

    // Calendar time: microseconds since 1 January 1970, UTC.
    std::int64_t (*calendar_us)();

    // Ends the program with the given status, once pc_exit() has closed the display. Does not
    // return: the live hosts end the process (live_exit), the headless host ends the run and
    // returns the status from headless_run(), the page waits for a key to start it again.
    void (*exit)(int status);
};

// Boots the emulated PC on a host: empty keyboard buffer, the clock set from the host's
// calendar time of day, display closed. Called by the start-up before the program's main;
// may be called again to run the program afresh.
void pc_start(const Host* host);

// For hosts: a key typed, as the BIOS holds it (character code, scan code; character 0 for
// an extended key). Dropped when the 15-key buffer is full, as on the PC.
void pc_type_key(std::uint8_t character, std::uint8_t scan);

// Ctrl-C: the character on which the PC, as DOS does, ends the program (with status 130) when
// it comes to the front of the keyboard buffer.
constexpr std::uint8_t ctrl_c = 3;

// For hosts: Ctrl+Break was pressed. The BIOS empties the keyboard buffer, and at its next key
// call (key_waiting or wait_key) the program ends as DOS ends it, with status 130.
void pc_type_break();

// For hosts: the Pause key (without Ctrl, which makes it Ctrl+Break). As the PC's BIOS did, it
// holds the program, at its next wait (inside its pause or its wait for a key), until the next
// key, which is swallowed: no palette step runs while held, the clock goes on, and the picture
// is presented at each tick. Ctrl+Break ends the hold and acts. Ignored during a playback, which
// plays the holds of its run.
void pc_type_pause();

// For hosts: whether Pause holds the program now, waiting for a key (never during a playback),
// so that the host can say so.
bool pc_held();

// For hosts: the picture as it stands now.
Picture pc_picture();

// For hosts: how many more keys the buffer takes now.
int pc_keyboard_room();

// For hosts and start-up code: ends the program at once with the given status (130 after a
// break, 143 after SIGTERM, 0 when the window was closed), closing the display first, then
// through the host's exit.
[[noreturn]] void pc_exit(int status);

// The 6-bit DAC component shown as 8 bits, the same everywhere: 0 -> 0, 63 -> 255.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}
