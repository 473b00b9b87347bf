// Run files on disk, through the C library's streams.
#include "platform/run_save.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

std::FILE* saving;
long whole = 0;      // bytes of whole lines in the file
bool failed = false; // a write failed: the file holds the lines before it, and no more

// Between the writer and a signal's handler that ends the process at once: the handler writes
// the end line only while no line is being written; one that comes meanwhile leaves its status
// for the writer, which ends the process once its line is whole.
enum : int { idle, writing, ending };
std::atomic<int> writer_state{idle};
std::atomic<int> status_waiting{-1};

[[noreturn]] void end_now(int status) {
    char line[run_end_line_most];
    std::size_t n = saving ? run_writer_end_line(line) : 0;
    for (std::size_t at = 0; at < n;) {
        ssize_t put = write(fileno(saving), line + at, n - at);
        if (put <= 0 && errno != EINTR) break;
        if (put > 0) at += static_cast<std::size_t>(put);
    }
    _exit(run_save_status(status));
}

bool write_lines(void*, std::string_view lines) {
    writer_state = writing;
    bool kept = std::fwrite(lines.data(), 1, lines.size(), saving) == lines.size() &&
                std::fflush(saving) == 0;
    if (kept) whole += static_cast<long>(lines.size());
    int expected = writing;
    if (!writer_state.compare_exchange_strong(expected, idle)) end_now(status_waiting);
    if (kept) return true;
    int err = errno;
    // A line cut by a full disk would make the whole file unreadable: keep the whole lines.
    std::clearerr(saving);
    if (ftruncate(fileno(saving), whole) != 0) err = errno;
    std::fprintf(stderr, "ringflow: the run file stops here: %s\n", std::strerror(err));
    failed = true;
    return false;
}

void finish_saving() {
    run_writer_finish();
    std::fclose(saving);
    saving = nullptr;
}

} // namespace

bool run_save_start(const std::string& path, std::string& error) {
    saving = std::fopen(path.c_str(), "w");
    if (!saving) {
        error = std::strerror(errno);
        return false;
    }
    whole = 0;
    failed = false;
    run_writer_start(write_lines, nullptr);
    std::atexit(finish_saving);
    return !run_writer_failed() || (error = std::strerror(errno), false);
}

bool run_save_exit_now(int status) {
    int none = -1;
    status_waiting.compare_exchange_strong(none, status);
    for (;;) {
        int expected = idle;
        if (writer_state.compare_exchange_strong(expected, ending)) end_now(status_waiting);
        if (expected == ending) return true; // being ended already
        // A line is being written: hand the ending to the writer, which ends the process once
        // the line is whole.
        if (writer_state.compare_exchange_strong(expected, ending)) return true;
    }
}

int run_save_status(int status) {
    return status == 0 && failed ? 1 : status;
}

std::optional<Run> run_load(const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, got);
        if (text.size() > (std::size_t{1} << 30)) {
            std::fclose(f);
            error = "larger than 1 GiB, not a run file";
            return std::nullopt;
        }
    }
    bool bad = std::ferror(f);
    int err = errno;
    std::fclose(f);
    if (bad) {
        error = std::strerror(err);
        return std::nullopt;
    }
    return parse_run(text, error);
}
