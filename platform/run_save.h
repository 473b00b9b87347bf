// run_save.h: run files on disk, for the live hosts and the recorder.
#pragma once

#include "platform/run_file.h"

#include <optional>
#include <string>

// Starts recording the run about to begin into the file at `path`, each line written as it
// comes. The run goes into a file of its own beside `path` (PATH.partial-XXXXXX, with the mode
// `path` has; .ringflow.partial-XXXXXX where that name would be too long), which replaces
// `path` when the run is over, however the process ends through exit(); until then `path`
// stays as it was, and a run that never showed a frame leaves it so. From the start the
// ending signals (SIGINT, SIGTERM, SIGHUP) where nobody has set them end the process with the
// exit's work on the file, until the host takes them over. A file that cannot be replaced
// though it may be written (another user's, in a folder with the sticky bit) is written in
// place.
// A crash, or a signal that ends the process unhandled, leaves `path` as it was and the run up
// to that moment in the file beside it, which replays up to its end. A FIFO or a device is
// written directly (a FIFO with no reader yet: said on stderr, then waited for).
// Returns 0 once recording; otherwise sets `error` to the system's reason and returns the
// status to end with: 2 where the file could not be made or opened, 1 where it could not be
// written (a full disk, a file size limit, a FIFO's reader gone, /dev/full).
int run_save_start(const std::string& path, std::string& error);

// The status to end the process with: `status`, or 1 in place of 0 when the run file being
// saved could not be written whole (said on stderr when it happened; the file keeps the
// whole lines before the failure, and replays up to them). Writes the end line and puts the
// file in its place first. Called by the live hosts' exit and the start-up's return.
int run_save_status(int status);

// For a signal's handler (POSIX): writes the run file's end line and puts the file in its
// place, as the process's exit would, then ends the process at once with the status exit
// would give. Async-signal-safe. Returns (true) only when a line was being written as the
// signal came: the writer finishes it, then ends the process the same way; or when another
// handler is ending it already.
bool run_save_exit_now(int status);

// Reads the run file at `path` as it comes, refusing it as soon as it cannot be one: at the
// first line no run file has (a device of zeros, at once), or past 1 GiB (some 40 hours of
// keys at 15 a tick, far more than anyone types; a larger file unread). On failure returns
// nothing and sets `error` to one line: the system's reason, or "line N: ..." from parse_run.
// A FIFO with nothing to read yet is waited for (POSIX), said on stderr first with `program`'s
// name; ESC typed at the terminal meanwhile ends the process with status 0, Ctrl-C (SIGINT),
// SIGTERM and SIGHUP with 128 + the signal's number, the terminal as it was.
std::optional<Run> run_load(const std::string& path, std::string& error,
                            const char* program = "ringflow");
