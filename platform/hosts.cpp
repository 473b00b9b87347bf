// The list of live hosts, and the environment that chooses among them.
#include "platform/hosts.h"

#include "platform/sdl/window.h"
#include "platform/terminal/terminal.h"
#include "platform/wayland/window.h"
#include "platform/x11/saver.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// A variable set to the empty string counts as unset, like a null one.
bool set(const char* v) {
    return v && *v;
}

HostFit saver(const HostEnv& env, std::string&) {
    return env.saver ? HostFit::here : HostFit::not_here;
}

// Refusing, rather than passing, stops the walk, so a -t that cannot be met never ends up opening
// a window.
HostFit terminal_asked(const HostEnv& env, std::string& why) {
    if (!env.terminal) return HostFit::not_here;
    if (env.tty) return HostFit::here;
    why = "--terminal needs a terminal on standard input and output";
    return HostFit::refused;
}

HostFit wayland(const HostEnv& env, std::string& why) {
    if (!wayland_wanted(env)) return HostFit::not_here;
    return wayland_available(env.wayland_display, env.runtime_dir, why) ? HostFit::here
                                                                        : HostFit::not_here;
}

HostFit sdl(const HostEnv& env, std::string& why) {
    if (wayland_wanted(env)) return HostFit::not_here; // Wayland's own window, or nothing
    return sdl_available(env.x11_display, env.sdl_driver, why) ? HostFit::here : HostFit::not_here;
}

HostFit terminal(const HostEnv& env, std::string&) {
    return env.tty ? HostFit::here : HostFit::not_here;
}

// The order is the policy: term_host stands before the displays for -t, and again last as the
// fallback when no display opens.
const HostEntry hosts[] = {
    {"screensaver", &xsaver_host, saver}, {"terminal (-t)", &term_host, terminal_asked},
    {"wayland", &wayland_host, wayland},  {"sdl", &sdl_host, sdl},
    {"terminal", &term_host, terminal},
};

} // namespace

HostEnv read_host_env() {
    // Filled by position, in HostEnv's field order; the two false values are saver and terminal.
    return {std::getenv("DISPLAY"),
            std::getenv("WAYLAND_DISPLAY"),
            std::getenv("XDG_RUNTIME_DIR"),
            std::getenv("SDL_VIDEODRIVER"),
            std::getenv("XSCREENSAVER_WINDOW"),
            false,
            false,
            isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)};
}

bool wayland_wanted(const HostEnv& env) {
    const char* driver = env.sdl_driver;
    // Accepts "wayland" or "wayland,x11", but not "x11,wayland" or "waylandish". Seven matching
    // characters guarantee that driver[7] can be read.
    if (driver && std::strncmp(driver, "wayland", 7) == 0 && (!driver[7] || driver[7] == ','))
        return true;
    // With both displays set this is false, which leaves the choice to SDL.
    return set(env.wayland_display) && !set(env.x11_display);
}

std::span<const HostEntry> host_list() {
    return hosts;
}

const Host* choose_host(const HostEnv& env, std::string& why) {
    std::string display_why; // the last display's reason
    for (const HostEntry& h : host_list()) {
        // Fresh for each entry, so one host's reason is not taken for the next one's.
        std::string said;
        HostFit fit = h.fits(env, said);
        if (fit == HostFit::here) return h.host;
        if (fit == HostFit::refused) {
            why = said;
            return nullptr;
        }
        // At most one display speaks per walk, as wayland_wanted sends either wayland or sdl to
        // its probe.
        if (!said.empty()) display_why = said;
    }
    // Reached only without a tty, since the last entry would otherwise have fitted.
    why = "no display to open (" + display_why + ") and no terminal to run in";
    return nullptr;
}
