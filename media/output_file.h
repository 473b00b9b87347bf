// media/output_file.h: the recorder's output, claimed before the run and put in place when whole.
//
// A regular file, new or replaced, is written to a temporary file in its directory (unnamed,
// O_TMPFILE, where the file system has it; else a short hidden name) and renamed over it only
// when whole, so a failed or interrupted run leaves what was there and nothing else. A file
// replaced keeps its mode (and its owner where allowed). A symbolic link is written through:
// its final target is replaced, beside itself, and the link stays. A FIFO, a device or one of
// the process's own descriptors (/dev/stdout, /dev/fd/N) is written straight. A directory,
// a socket, a name the directory cannot hold and a file that may not be replaced (another
// user's, in a directory with the sticky bit) are refused at once.
//
// One output per process. From output_open on, the terminating signals remove the temporary
// file before they end the process, and SIGXFSZ is ignored so that a file-size limit fails
// the write (EFBIG) instead of killing the process silently.
#pragma once

#include <cstdio>
#include <string>

// Claims `path` for writing. Returns the stream to write it through, or nullptr with `error`
// set to the reason (as strerror gives it, or a sentence saying what the path is).
std::FILE* output_open(const std::string& path, std::string& error);

// True once a write to the stream has failed, with the system's reason in `error`. The
// recorder checks it after each frame, so a full disk stops the run at once.
bool output_failed(std::string& error);

// Flushes and closes the stream and puts the file in place. Returns false with the reason in
// `error` if any of it failed, having removed the temporary file.
bool output_finish(std::string& error);

// Closes the stream and removes the temporary file: the output stays as it was.
void output_abandon();

// Bytes the ending signals' handler writes to standard error before it ends the process, as
// what clears a line kept there (the recorder's progress); `size` 0: none. `text` must stay
// valid; changing it while a signal is handled may write a mix of the old and the new.
void output_signal_text(const char* text, std::size_t size);
