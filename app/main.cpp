// ringflow: the start-up. Reads the command line, boots the emulated PC on a window if a
// display can be reached (or in the terminal it was started from), and runs the program.
#include "demo/driver.h"
#include "options.h"
#include "platform/host.h"
#include "platform/quote.h"
#include "platform/run_save.h"
#include "platform/terminal/terminal.h"
#include "platform/wayland/window.h"
#include "platform/x11/saver.h"
#include "platform/x11/window.h"

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string why;
    auto launch = parse_command_line(argc, argv, why);
    if (!launch) {
        std::fprintf(stderr, "ringflow: %s (see --help)\n", why.c_str());
        return 2;
    }
    if (launch->help || launch->version) {
        if (launch->help)
            std::fputs(ringflow_usage, stdout);
        else
            std::puts("ringflow " RINGFLOW_VERSION);
        // A help text that could not be written is a failure, not a success.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    host_options = launch->host;

    // A run to show is read before anything opens; a run to save is claimed before it starts.
    std::optional<Run> run;
    static PcPlayback playback;
    if (!launch->play.empty()) {
        run = run_load(launch->play, why);
        if (!run) {
            std::fprintf(stderr, "ringflow: %s: %s\n", quoted(launch->play).c_str(), why.c_str());
            return 2;
        }
        playback = run_playback(*run, true);
        pc_play(&playback);
        host_options.playing = launch->play.c_str();
    }

    const Host* host = nullptr;
    bool tty = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    if (xsaver_wanted()) {
        host = &xsaver_host; // a screensaver's hack: the window it is given, or nothing
    } else if (launch->terminal) {
        if (!tty) {
            std::fputs("ringflow: --terminal needs a terminal on standard input and output\n",
                       stderr);
            return 1;
        }
        host = &term_host;
    } else if (wayland_wanted() ? wayland_available(why) : sdl_available(why)) {
        host = wayland_wanted() ? &wayland_host : &sdl_host;
    } else if (tty) {
        host = &term_host;
    }
    if (!host) {
        std::fprintf(stderr, "ringflow: no display to open (%s) and no terminal to run in\n",
                     why.c_str());
        return 1;
    }
    if (int failed = launch->record.empty() ? 0 : run_save_start(launch->record, why)) {
        std::fprintf(stderr, "ringflow: cannot write %s: %s\n", quoted(launch->record).c_str(),
                     why.c_str());
        return failed;
    }
    pc_start(host);
    return run_save_status(demo::main(argc, argv));
}
