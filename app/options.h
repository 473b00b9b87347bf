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

extern const char* const ringflow_usage;
