// ringflow: the start-up. Reads the command line, boots the emulated PC on the first host of the
// list (platform/hosts.h) that runs here, and runs the program.
#include "demo/driver.h"
#include "options.h"
#include "platform/host.h"
#include "platform/host_options.h"
#include "platform/hosts.h"
#include "platform/quote.h"
#include "platform/run_save.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::string why;
    auto launch = parse_command_line(argc, argv, why);
    HostEnv env = read_host_env();
    if (launch && !take_saver_window(*launch, env.saver_window, why)) launch.reset();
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

    env.saver = launch->host.root || launch->host.window_id;
    env.terminal = launch->terminal;
    const Host* host = choose_host(env, why);
    if (!host) {
        std::fprintf(stderr, "ringflow: %s\n", why.c_str());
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
