// options.h: ringflow's command line.
#pragma once

#include "platform/host_options.h"

#include <optional>
#include <string>

struct Launch {
    bool help = false, version = false;
    bool terminal = false; // draw in the terminal even where a display could be opened
    std::string record;    // a run file to write as the run goes; empty: none
    std::string play;      // a run file to show instead of taking keys; empty: none
    HostOptions host;
};

// Parses the command line with getopt_long (so --opt=value, -- and unambiguous abbreviations
// work), after turning the single-dash spellings that screensavers use (-root, -window-id)
// into their long forms. On failure returns nothing and sets `error` to one line naming the
// problem. Resets getopt's state, so it may be called more than once.
std::optional<Launch> parse_command_line(int argc, char** argv, std::string& error);

// The screensaver's window named by XSCREENSAVER_WINDOW (`value`; null: unset), as the window
// to draw into when the command line names no window, terminal, window id or run:
// l.host.window_id holds it then (and root is false). On a value that is no window id returns
// false with `error` set, as parse_command_line does.
bool take_saver_window(Launch& l, const char* value, std::string& error);

// Called by the start-ups (ringflow's, ringflow.exe's) before the program runs, for --play:
// reads the run file and hands the run to the PC (pc_play), its name in host_options.playing
// (`l` must outlive the run). False with the line to say ("ringflow: NAME: WHY") when the file
// cannot be read or is no run file: the program ends with status 2. True without --play.
bool start_playback(const Launch& l, std::string& line);

// Called by the start-ups once the host is chosen, before pc_start, for --record: claims the
// file and saves the run into it as it goes (run_save_start). 0 then, or without --record;
// else the status to end with, and the line to say.
int start_recording(const Launch& l, std::string& line);

extern const char* const ringflow_usage;
