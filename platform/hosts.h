// hosts.h: the list of the live hosts ringflow runs on, in the order the start-up tries them,
// each saying whether it can run here and, if not, why; and the environment that decides which
// host runs, read here alone (how the terminal host then draws, from TERM and the like, is its
// own to read).
#pragma once

#include "platform/host.h"

#include <span>
#include <string>

// What decides where the program runs: the environment and the command line's wishes.
struct HostEnv {
    const char* x11_display;     // DISPLAY; null or empty: none
    const char* wayland_display; // WAYLAND_DISPLAY
    const char* runtime_dir;     // XDG_RUNTIME_DIR, where the Wayland display is found
    const char* sdl_driver;      // SDL_VIDEODRIVER: the display SDL is asked for; null: X11's
    const char* saver_window;    // XSCREENSAVER_WINDOW: the window a screensaver gives its hack
    bool saver;                  // --root or a window id: the screensaver's window is wanted
    bool terminal;               // -t: the terminal even where a display could be opened
    bool tty;                    // standard input and output are a terminal
};

// The environment as it is now; the command line's wishes (saver, terminal) are the start-up's
// to fill. Called once by the start-up.
HostEnv read_host_env();

// Whether Wayland's window, of our own, is the one to open: WAYLAND_DISPLAY is set and DISPLAY
// is not, or SDL_VIDEODRIVER names wayland first.
bool wayland_wanted(const HostEnv& env);

// What an entry of the list found.
enum class HostFit : std::uint8_t {
    here,     // it runs here: the start-up takes it
    not_here, // it does not: the next is tried (`why` says why, where it was a display)
    refused,  // it was asked for and cannot run: the start-up says `why` and ends with 1
};

struct HostEntry {
    const char* name;
    const Host* host;
    HostFit (*fits)(const HostEnv& env, std::string& why);
};

// The list, in the order it is walked: the screensaver's window (when one is given), the
// terminal when -t asks for it, the window on Wayland, the window through SDL, the terminal.
std::span<const HostEntry> host_list();

// Walks the list: the first host that runs here. Null when none does, or one asked for cannot
// run, with `why` the line to say.
const Host* choose_host(const HostEnv& env, std::string& why);
