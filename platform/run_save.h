// run_save.h: run files on disk, for the live hosts and the recorder.
#pragma once

#include "platform/run_file.h"

#include <optional>
#include <string>

// Starts recording the run about to begin into the file at `path` (created, or emptied),
// each line flushed as it comes, so that a run ended by a signal or a crash leaves a file that
// replays up to its end. At the process's exit the end line is written and the file closed.
// On failure returns false and sets `error` to the system's reason.
bool run_save_start(const std::string& path, std::string& error);

// The status to end the process with: `status`, or 1 in place of 0 when the run file being
// saved could not be written whole (said on stderr when it happened; the file keeps the
// whole lines before the failure, and replays up to them). Called by the live hosts' exit and
// the start-up's return.
int run_save_status(int status);

// For a signal's handler: writes the run file's end line, as the process's exit would, and
// ends the process with run_save_status(status) at once. Async-signal-safe. Returns (true)
// only when a line was being written as the signal came: the writer finishes it, then ends
// the process the same way; or when another handler is ending it already.
bool run_save_exit_now(int status);

// Reads the run file at `path`. On failure returns nothing and sets `error` to one line: the
// system's reason, or "line N: ..." from parse_run.
std::optional<Run> run_load(const std::string& path, std::string& error);
