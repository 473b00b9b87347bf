// Run files on disk. A run is written into a file of its own beside the one named, which takes
// that name once the run is over; FIFOs and devices, which cannot be replaced, are written
// directly.
#include "platform/run_save.h"

#include "platform/quote.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

struct Saving {
    int fd = -1;
    std::string path; // where the run ends up
    std::string temp; // the file written until the run is over; empty: `path` itself
    bool regular = false;
    off_t whole = 0;      // bytes of whole lines in the file
    bool started = false; // the first line is in: a failure from here on is said at once
    bool failed = false;  // a write failed: the file holds the lines before it, and no more
    int start_errno = 0;  // why the first line could not be written
};

Saving saving;

#ifdef _WIN32

// Windows' files: binary, never inherited; no FIFOs or links to follow, no signals for a write.
constexpr int file_flags = O_BINARY | O_NOINHERIT;
constexpr const char* path_separators = "/\\";

bool write_fully(int fd, std::string_view data) {
    while (!data.empty()) {
        int n = _write(fd, data.data(),
                       static_cast<unsigned>(std::min<std::size_t>(data.size(), 1 << 30)));
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool cut_to(int fd, off_t size) {
    return _chsize_s(fd, size) == 0;
}

bool sync_file(int fd) {
    return _commit(fd) == 0;
}

bool replace(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

int open_in_place(const std::string& path, const struct stat&) {
    return _open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | file_flags, _S_IREAD | _S_IWRITE);
}

// A new file named `temp` + six characters of its own.
int make_temp(std::string& temp, const struct stat*) {
    temp += "XXXXXX";
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = temp;
        if (_mktemp_s(name.data(), name.size() + 1) != 0) break;
        int fd =
            _open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | file_flags, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) {
            temp = name;
            return fd;
        }
    }
    return -1;
}

std::string resolved(const std::string& path) {
    return path;
}

#else

constexpr int file_flags = O_CLOEXEC;
constexpr const char* path_separators = "/";

// Writes all of `data` to `fd`. A file size limit and a FIFO whose reader has gone fail the
// write (EFBIG, EPIPE) instead of ending the process by their signals, which this thread holds
// back while it writes and takes, unhandled, if the write raised them.
bool write_fully(int fd, std::string_view data) {
    sigset_t quiet, before;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGPIPE);
    sigaddset(&quiet, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &quiet, &before);
    int err = 0;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (err) {
        sigset_t raised;
        sigemptyset(&raised);
        for (int sig : {SIGPIPE, SIGXFSZ})
            if (!sigismember(&before, sig)) sigaddset(&raised, sig);
        timespec now{};
        while (sigtimedwait(&raised, nullptr, &now) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = err;
    return err == 0;
}

bool cut_to(int fd, off_t size) {
    return ftruncate(fd, size) == 0;
}

bool sync_file(int fd) {
    return fsync(fd) == 0;
}

bool replace(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

// Opens a FIFO or a device for writing; a FIFO with no reader yet: says so, and waits for one.
int open_in_place(const std::string& path, const struct stat& st) {
    if (!S_ISFIFO(st.st_mode))
        return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | file_flags, 0666);
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | file_flags);
    if (fd < 0 && errno == ENXIO) {
        std::fprintf(stderr, "ringflow: %s is a FIFO: waiting for a reader to open it\n",
                     quoted(path).c_str());
        return open(path.c_str(), O_WRONLY | file_flags);
    }
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A new file named `temp` + six characters of its own, with the mode of the file `old`
// (nothing: the mode a new file gets).
int make_temp(std::string& temp, const struct stat* old) {
    mode_t mode;
    if (old) {
        mode = old->st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    temp += "XXXXXX";
    int fd = mkostemp(temp.data(), file_flags);
    if (fd >= 0) fchmod(fd, mode);
    return fd;
}

// The file a link names, so that the link stays and its file is replaced.
std::string resolved(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string out = real ? real : path;
    std::free(real);
    return out;
}

// Whether the file `st` at `path` may be replaced by another: in a folder with the sticky bit
// (as /tmp) only its owner, the folder's or root may, though anyone may write the file.
bool replaceable(const std::string& path, const struct stat& st) {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat dir {};
    if (stat(folder.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return true;
    uid_t me = geteuid();
    return me == 0 || st.st_uid == me || dir.st_uid == me;
}

// Holds back the signals that end the program while the files beside change, so that a
// handler sees either no file or one whose name it knows.
struct EndingSignalsHeld {
    sigset_t old;
    EndingSignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
};

#endif

// Between the writer and a signal's handler that ends the process at once: the handler writes
// the end line only while no line is being written; one that comes meanwhile leaves its status
// for the writer, which ends the process once its line is whole.
enum : int { idle, writing, ending };
std::atomic<int> writer_state{idle};
std::atomic<int> status_waiting{-1};

#ifndef _WIN32
// The exit's work on the run file, from a signal's handler: the end line, then the file in
// its place. Async-signal-safe (write, fsync, close, rename, unlink, _exit).
[[noreturn]] void end_now(int status) {
    if (saving.fd >= 0) {
        char line[run_end_line_most];
        bool ran = pc_frames() > 0;
        std::size_t n = run_writer_end_line(line);
        for (std::size_t at = 0; at < n;) {
            ssize_t put = ::write(saving.fd, line + at, n - at);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                saving.failed = true;
                break;
            }
            at += static_cast<std::size_t>(put);
        }
        if (!saving.temp.empty()) {
            if (!ran)
                unlink(saving.temp.c_str());
            else if (fsync(saving.fd) != 0 || rename(saving.temp.c_str(), saving.path.c_str()) != 0)
                saving.failed = true; // the run stays beside, under its own name
        }
        close(saving.fd);
    }
    _exit(status == 0 && saving.failed ? 1 : status);
}
#endif

bool write_lines(void*, std::string_view lines) {
    writer_state = writing;
    bool kept = write_fully(saving.fd, lines);
    int err = errno;
    if (kept) {
        saving.whole += static_cast<off_t>(lines.size());
        saving.started = true;
    }
#ifndef _WIN32
    int expected = writing;
    if (!writer_state.compare_exchange_strong(expected, idle)) end_now(status_waiting);
#else
    writer_state = idle;
#endif
    if (kept) return true;
    // A line cut by a full disk would make the whole file unreadable: keep the whole lines.
    if (saving.regular) cut_to(saving.fd, saving.whole);
    if (saving.started)
        std::fprintf(stderr, "ringflow: the run file stops here: %s\n", std::strerror(err));
    else
        saving.start_errno = err;
    saving.failed = true;
    return false;
}

// Ends the recording: the end line, then the file in its place. A run that never showed a
// frame (its start failed) leaves the file named as it was.
void finish_saving() {
    if (saving.fd < 0) return;
    bool ran = pc_frames() > 0;
    run_writer_finish();
    bool synced = saving.temp.empty() || !ran || sync_file(saving.fd);
    int err = errno;
    close(saving.fd); // before the file is moved: Windows moves no open file
    saving.fd = -1;
    if (saving.temp.empty()) return;
    if (!ran) {
        unlink(saving.temp.c_str());
    } else if (!synced || !replace(saving.temp, saving.path)) {
        if (synced) err = errno;
        std::fprintf(stderr, "ringflow: the run is left in %s: %s\n", quoted(saving.temp).c_str(),
                     std::strerror(err));
        saving.failed = true;
    }
}

// Makes the file the run is written into, beside `path` (beside the file a link names).
int open_beside(const std::string& path, std::string& error) {
    struct stat st {};
    bool exists = stat(path.c_str(), &st) == 0;
    // A file that may not be written stays as it is, though its folder could take another.
    if (exists && access(path.c_str(), W_OK) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    saving.path = exists ? resolved(path) : path;
#ifndef _WIN32
    EndingSignalsHeld held;
    if (exists && !replaceable(saving.path, st)) {
        // Written where it can be: in the file itself, which keeps its owner and mode.
        int fd = open(saving.path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | file_flags);
        if (fd < 0) error = std::strerror(errno);
        saving.fd = fd;
        return fd;
    }
#endif
    saving.temp = saving.path + ".partial-";
    int fd = make_temp(saving.temp, exists ? &st : nullptr);
    if (fd < 0 && errno == ENAMETOOLONG) {
        // A name near the longest its folder takes: a short hidden one beside it instead.
        std::size_t slash = saving.path.find_last_of(path_separators);
        saving.temp = saving.path.substr(0, slash == std::string::npos ? 0 : slash + 1) +
                      ".ringflow.partial-";
        fd = make_temp(saving.temp, exists ? &st : nullptr);
    }
    if (fd >= 0) saving.fd = fd; // for a signal's handler from here on
    if (fd < 0) {
        int err = errno;
        error = std::strerror(err);
        if (err == EACCES || err == EROFS)
            error += " (the run is written beside it first, then takes its name)";
        saving.temp.clear();
    }
    return fd;
}

#ifndef _WIN32
// Until the host takes the ending signals over: the exit's work, at once.
void on_early_signal(int sig) {
    run_save_exit_now(128 + sig);
}
#endif

} // namespace

int run_save_start(const std::string& path, std::string& error) {
    static bool registered = false;
#ifndef _WIN32
    // Caught before anything is made, so that no signal ends the process between the file's
    // making and the host's start without putting it away. Handlers already set, and signals
    // ignored by whoever started us, stay.
    struct sigaction early {};
    early.sa_handler = on_early_signal;
    sigemptyset(&early.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&early.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
            sigaction(sig, &early, nullptr);
    }
#endif
    struct stat st {};
    bool in_place; // a FIFO, a device, a link to nothing yet
    if (stat(path.c_str(), &st) == 0) in_place = !S_ISREG(st.st_mode);
#ifdef _WIN32
    else
        in_place = false;
#else
    else
        in_place = errno == ENOENT && lstat(path.c_str(), &st) == 0;
#endif
    saving = {};
    int fd;
    if (in_place) {
        fd = open_in_place(path, st);
        if (fd < 0) error = std::strerror(errno);
        saving.path = path;
    } else {
        fd = open_beside(path, error);
    }
    if (fd < 0) return 2;
    struct stat opened {};
    saving.fd = fd;
    saving.regular = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    run_writer_start(write_lines, nullptr);
    if (!registered) std::atexit(finish_saving);
    registered = true;
    if (!run_writer_failed()) return 0;
    // Nothing of the run was written (a full disk, a device that takes nothing): no run.
    error = std::strerror(saving.start_errno);
    run_writer_finish();
    close(saving.fd);
    saving.fd = -1;
    if (!saving.temp.empty()) unlink(saving.temp.c_str());
    return 1;
}

#ifndef _WIN32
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
#endif

int run_save_status(int status) {
    finish_saving();
    return status == 0 && saving.failed ? 1 : status;
}

#ifndef _WIN32
namespace {

volatile std::sig_atomic_t wait_signal = 0;

void on_wait_signal(int sig) {
    wait_signal = sig;
}

// Waits until the FIFO open at `fd` (without blocking) has something to read or its writer has
// come and gone, saying so on stderr first; ESC typed at the terminal ends the process with
// status 0, Ctrl-C and the other ending signals with 128 + the signal's number.
void wait_for_writer(int fd, const std::string& path, const char* program) {
    // A writer that is there already writes at once: only a longer wait is said.
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 200) > 0) return;
    bool terminal = isatty(STDIN_FILENO);
    std::fprintf(stderr, "%s: %s is a FIFO: waiting for a run to be written into it (%s)\n",
                 program, quoted(path).c_str(), terminal ? "ESC or Ctrl-C stops" : "Ctrl-C stops");
    // Keys one by one and unechoed, so that ESC is seen as typed; Ctrl-C stays a signal.
    termios before{};
    terminal = terminal && tcgetattr(STDIN_FILENO, &before) == 0;
    if (terminal) {
        termios keys = before;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    }
    struct sigaction caught {
    }, old[3];
    caught.sa_handler = on_wait_signal; // without SA_RESTART: poll returns at once
    sigemptyset(&caught.sa_mask);
    const int ending[] = {SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 3; ++i) {
        sigaction(ending[i], nullptr, &old[i]);
        if (old[i].sa_handler != SIG_IGN) sigaction(ending[i], &caught, nullptr);
    }
    wait_signal = 0;
    int status = -1;
    while (status < 0) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int n = poll(fds, terminal ? 2 : 1, -1);
        if (wait_signal) status = 128 + wait_signal;
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (fds[0].revents) break;
        char typed[64];
        ssize_t got = fds[1].revents ? ::read(STDIN_FILENO, typed, sizeof typed) : 0;
        if (got <= 0 && fds[1].revents) terminal = false; // the terminal has gone: wait on
        if (got > 0 && std::memchr(typed, 27, static_cast<std::size_t>(got))) status = 0;
    }
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &before);
    for (int i = 0; i < 3; ++i) sigaction(ending[i], &old[i], nullptr);
    if (status >= 0) {
        close(fd);
        std::exit(status);
    }
}

} // namespace
#endif

std::optional<Run> run_load(const std::string& path, std::string& error, const char* program) {
    int fd = open(path.c_str(), O_RDONLY | file_flags
#ifndef _WIN32
                                    | O_NONBLOCK // a FIFO is waited for below
#endif
    );
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
#ifndef _WIN32
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && S_ISFIFO(opened.st_mode)) wait_for_writer(fd, path, program);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#else
    (void)program;
#endif
    constexpr off_t most = off_t{1} << 30;
    const char* too_large = "larger than 1 GiB, more than any run makes";
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > most) {
        close(fd);
        error = too_large;
        return std::nullopt;
    }
    RunReader reader;
    char buf[65536];
    off_t total = 0;
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        total += got;
        if (total > most) {
            close(fd);
            error = too_large;
            return std::nullopt;
        }
        if (!reader.add({buf, static_cast<std::size_t>(got)})) break;
    }
    close(fd);
    std::optional<Run> run = reader.finish();
    if (!run) error = reader.error;
    return run;
}
