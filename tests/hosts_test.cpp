// The list of hosts (platform/hosts.h): which one the start-up takes, from the environment and
// the command line, where no display has to be reached to tell.
#include "platform/hosts.h"
#include "platform/sdl/window.h"
#include "platform/terminal/terminal.h"
#include "platform/wayland/window.h"
#include "platform/x11/saver.h"

#include <gtest/gtest.h>

namespace {

TEST(HostList, WaylandsOwnWindowWhereOnlyWaylandIsThereOrSdlIsAskedForIt) {
    struct Case {
        const char *x11, *wayland, *driver;
        bool wanted;
    } cases[] = {
        {nullptr, "wayland-0", nullptr, true},
        {"", "wayland-0", nullptr, true},    // an empty DISPLAY is none
        {":0", "wayland-0", nullptr, false}, // both: X11's, through SDL
        {nullptr, "", nullptr, false},
        {":0", nullptr, "wayland", true},     // SDL asked for Wayland: ours instead
        {":0", nullptr, "wayland,x11", true}, // Wayland first
        {":0", nullptr, "x11,wayland", false},
        {":0", nullptr, "waylandish", false}, // no driver of that name
        {nullptr, "wayland-0", "x11", true},  // only Wayland is there
        {nullptr, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        HostEnv env{};
        env.x11_display = c.x11, env.wayland_display = c.wayland, env.sdl_driver = c.driver;
        EXPECT_EQ(wayland_wanted(env), c.wanted)
            << (c.x11 ? c.x11 : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.driver ? c.driver : "-");
    }
}

TEST(HostList, ChoosesWhatTheCommandLineAndTheTerminalDecide) {
    struct Case {
        const char* what;
        bool saver, terminal, tty;
        const Host* host;
        const char* says; // when none: the start of the line said
    } cases[] = {
        {"a screensaver's window", true, false, false, &xsaver_host, nullptr},
        {"-t in a terminal", false, true, true, &term_host, nullptr},
        {"-t without one", false, true, false, nullptr, "--terminal needs a terminal"},
        {"no display, a terminal", false, false, true, &term_host, nullptr},
        {"no display, no terminal", false, false, false, nullptr,
         "no display to open (neither DISPLAY nor WAYLAND_DISPLAY is set) and no terminal"},
    };
    for (const Case& c : cases) {
        HostEnv env{};
        env.saver = c.saver, env.terminal = c.terminal, env.tty = c.tty;
        std::string why;
        EXPECT_EQ(choose_host(env, why), c.host) << c.what;
        if (c.says) {
            EXPECT_EQ(why.rfind(c.says, 0), 0u) << c.what << ": " << why;
        }
    }
}

TEST(HostList, EachEntrySaysWhyItDoesNotRunHere) {
    HostEnv env{};
    for (const HostEntry& h : host_list()) {
        std::string why;
        HostFit fit = h.fits(env, why);
        EXPECT_NE(fit, HostFit::here) << h.name << " with nothing to run on";
        if (std::string(h.name) == "sdl") {
            EXPECT_FALSE(why.empty()) << "a display says why";
        }
    }
}

} // namespace
