// ringflow.exe and ringflow.scr: the start-ups on Windows. Built twice, as the program (a
// window, with ringflow's command line) and, with RINGFLOW_SCREENSAVER set, as the
// screensaver (the arguments Windows gives screensavers).
#include "demo/driver.h"
#include "options.h"
#include "platform/draw/screenshot.h"
#include "platform/host.h"
#include "platform/host_options.h"
#include "platform/run_save.h"
#include "platform/windows/saver_args.h"
#include "platform/windows/window.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

#ifdef RINGFLOW_SCREENSAVER
// Chosen at compile time, once per executable; main tests it as an ordinary constant, so both
// start-ups below are compiled in either build.
constexpr bool is_screensaver = true;
#else
constexpr bool is_screensaver = false;
#endif

const char* const usage =
    "usage: ringflow [OPTIONS]\n"
    "\n"
    "A square glow of shifting colours, as the DOS-era original drew it, in a window.\n"
    "\n"
    "  -f, --fullscreen    start in fullscreen (Alt+Enter or F11 toggles it)\n"
    "  -s, --size WxH      the window's inner size, at least 320x200\n"
    "      --seed N        the calendar time the program sees, 0 to 4294967295, which seeds\n"
    "                      the oscillators (default: the real time)\n"
    "      --record FILE   save the run as it goes, to be shown again by --play\n"
    "      --play FILE     show a saved run again, at the PC's pace\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Keys: q w e speed up red, green, blue; a s d slow them; r t y brighten them, f g h dim\n"
    "them. F12 saves the picture in your Pictures folder. ESC ends the program.\n"
    "ringflow.scr is the same as a screensaver.\n";

// Turns a reason into one line and the exit status for bad usage, which program returns as it is:
// "--terminal is not there on Windows" is shown as "ringflow: --terminal is not there on Windows
// (see --help)".
int refuse(const std::string& why) {
    win_say(("ringflow: " + why + " (see --help)\n").c_str(), true);
    return 2;
}

int program(int argc, char** argv) {
    std::string why;
    auto launch = parse_command_line(argc, argv, why);
    if (!launch) return refuse(why);
    // The terminal and the X screensaver's options are Linux's.
    if (launch->terminal || launch->host.terminal_graphics)
        return refuse("--terminal is not there on Windows");
    if (launch->host.root || launch->host.window_id)
        return refuse("--root and --window-id are X11's: on Windows, ringflow.scr is the "
                      "screensaver");
    // Help wins where both flags are set. The version text is joined from adjacent literals, so
    // RINGFLOW_VERSION must be a string literal.
    if (launch->help || launch->version) {
        win_say(launch->help ? usage : "ringflow " RINGFLOW_VERSION "\n", false);
        return 0;
    }
    // Set ahead of playback, recording and the window's setup, so whatever reads it from here on
    // gets the command line's values.
    host_options = launch->host;

    // A run to show is read before the window opens; a run to save is claimed before it starts.
    std::string line;
    // The two calls report differently: this one returns false on failure, while start_recording
    // returns 0 on success and otherwise the exit status to end with. Both leave their message in
    // line.
    if (!start_playback(*launch, line)) {
        win_say((line + "\n").c_str(), true);
        return 2;
    }
    if (int failed = start_recording(*launch, line)) {
        win_say((line + "\n").c_str(), true);
        return failed;
    }
    win_host_setup(WinMode::window);
#ifndef RINGFLOW_SCREENSAVER // the screensaver's windows take none: no PNG writer in it
    // A plain if on is_screensaver would not do here: this function is compiled into the
    // screensaver too, and would still name the screenshot functions.
    win_take_screenshots({screenshot_as_shown, screenshot_done});
#endif
    pc_start(&win_host);
    // demo::main needs the PC started first. Its status passes through run_save_status once the
    // run is over, so the saved run can count in the exit status.
    return run_save_status(demo::main(argc, argv));
}

int screensaver(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string why;
    auto a = parse_saver_args(args, why);
    if (!a) {
        win_message_box(("ringflow.scr: " + why).c_str(), true);
        return 2;
    }
    if (a->mode == SaverMode::settings) {
        win_message_box("ringflow has no settings: its rings flow as they always did.", false,
                        a->window);
        return 0;
    }
    // A preview is drawn for a window named in the arguments; if that no longer exists, this ends
    // quietly with 1, where bad arguments give a message and 2.
    if (a->mode == SaverMode::preview && !win_is_window(a->window)) return 1;
    // Settings returned above, so whatever is not full is taken as a preview; a new SaverMode
    // would need its own case here.
    win_host_setup(a->mode == SaverMode::full ? WinMode::saver : WinMode::preview, a->window);
    pc_start(&win_host);
    return demo::main(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    return is_screensaver ? screensaver(argc, argv) : program(argc, argv);
}
