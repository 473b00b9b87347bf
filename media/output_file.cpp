#include "media/output_file.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The signals that end a process by default and can be caught.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

struct Output {
    int fd = -1;
    std::FILE* stream = nullptr;
    bool straight = false; // written in place: a FIFO, a device, an own descriptor
    bool unnamed = false;  // O_TMPFILE: the temporary file has no name until the end
    std::string target;    // the regular file to create or replace
    std::string dir;       // its directory
    int write_errno = 0;   // the first failed write's reason
    // The temporary file's name while it has one, for the signal handler to remove.
    char temp_name[PATH_MAX] = {};
    volatile std::sig_atomic_t temp_named = 0;
};

Output out;

const char* volatile signal_text = nullptr;
volatile std::size_t signal_text_size = 0;

void on_signal(int sig) {
    if (out.temp_named) unlink(out.temp_name);
    if (const char* text = signal_text; text && signal_text_size > 0)
        if (write(STDERR_FILENO, text, signal_text_size) < 0) {
            // Nothing more can be done about it as the process ends.
        }
    // The handler was reset to the default as it ran; the signal is held until it returns.
    raise(sig);
}

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals) sigaddset(&set, sig);
    return set;
}

// Holds the ending signals for its lifetime, so that a temporary name and the flag saying it
// exists change together.
struct SignalsHeld {
    sigset_t old;
    SignalsHeld() {
        sigset_t set = ending_set();
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

void install_handlers() {
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sa.sa_mask = ending_set();
    sa.sa_flags = SA_RESETHAND;
    for (int sig : ending_signals) {
        struct sigaction old = {};
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

ssize_t write_out(void*, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(out.fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (!out.write_errno) out.write_errno = n < 0 ? errno : EIO;
            break;
        }
    }
    return static_cast<ssize_t>(done); // short: the stream marks the error
}

// Moves in the output, for the formats that write their index at the end (MP4 and Matroska):
// a file can, a pipe or a device cannot, nor a file opened for appending, where every write
// lands at the end whatever the offset.
int seek_out(void*, off64_t* pos, int whence) {
    int flags = fcntl(out.fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND)) return -1;
    off64_t at = lseek64(out.fd, *pos, whence);
    if (at < 0) return -1;
    *pos = at;
    return 0;
}

// The descriptor a path names if it is one of this process's own.
std::optional<int> own_descriptor(std::string_view path) {
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (std::string_view dir : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                 std::string_view(self)}) {
        if (!path.starts_with(dir)) continue;
        std::string_view n = path.substr(dir.size());
        int fd = -1;
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), fd);
        if (ec == std::errc{} && end == n.data() + n.size() && !n.empty() && fd >= 0) return fd;
    }
    return std::nullopt;
}

// Follows `path` through symbolic links to what they name, which need not exist yet; stops
// at one of the process's own descriptors, given in `own`. Returns 0 or an errno value.
int resolve(std::string& path, std::optional<int>& own) {
    for (int hops = 0;; ++hops) {
        if ((own = own_descriptor(path))) return 0;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        if (hops == 40) return ELOOP;
        char link[PATH_MAX];
        ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n < 0) return errno;
        if (n == static_cast<ssize_t>(sizeof link)) return ENAMETOOLONG;
        std::size_t slash = path.rfind('/');
        // A relative link is read from the link's own directory.
        if (link[0] == '/' || slash == std::string::npos)
            path.clear();
        else
            path.resize(slash + 1);
        path.append(link, static_cast<std::size_t>(n));
    }
}

// A hidden name in the output's directory, short enough for any directory that can hold the
// output's own name: with `suffix` as given, or a fresh one made from `salt`.
bool make_temp_name(const char* suffix, unsigned salt = 0) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    char fresh[7] = {};
    unsigned x = salt * 2654435761u ^ static_cast<unsigned>(getpid()) ^
                 static_cast<unsigned>(std::time(nullptr));
    for (int i = 0; i < 6; ++i, x = x * 1103515245u + 12345u) fresh[i] = letters[(x >> 16) % 62];
    int n = std::snprintf(out.temp_name, sizeof out.temp_name, "%s/.ringflow-record.%s",
                          out.dir.c_str(), suffix ? suffix : fresh);
    return n > 0 && n < static_cast<int>(sizeof out.temp_name);
}

// Gives the unnamed temporary file a fresh hidden name. Returns 0 or an errno value.
int name_temporary() {
    std::string self = "/proc/self/fd/" + std::to_string(out.fd);
    for (unsigned salt = 1; salt <= 100; ++salt) {
        if (!make_temp_name(nullptr, salt)) return ENAMETOOLONG;
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, out.temp_name, AT_SYMLINK_FOLLOW) == 0) {
            out.temp_named = 1;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Whether the output's file `st` may be replaced by another: in a folder with the sticky bit
// (as /tmp) only its owner, the folder's or root may, though anyone may write the file.
bool replaceable(const struct stat& st) {
    struct stat dir;
    if (stat(out.dir.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return true;
    uid_t me = geteuid();
    return me == 0 || st.st_uid == me || dir.st_uid == me;
}

std::string reason(int err) {
    return std::strerror(err);
}

std::FILE* open_stream(std::string& error) {
    static const cookie_io_functions_t io = {nullptr, write_out, seek_out, nullptr};
    out.stream = fopencookie(nullptr, "w", io);
    if (!out.stream) {
        error = reason(errno);
        return nullptr;
    }
    std::setvbuf(out.stream, nullptr, _IOFBF, 1 << 16);
    return out.stream;
}

// Creates the temporary file for a regular output and gives it the mode it will keep.
int create_temporary(const struct stat* old) {
    SignalsHeld held;
    // Linking an unnamed file in at the end goes through /proc.
    if (access("/proc/self/fd", X_OK) == 0) {
        out.fd = open(out.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (out.fd >= 0) {
            out.unnamed = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return errno;
        }
    }
    if (out.fd < 0) {
        if (!make_temp_name("XXXXXX")) return ENAMETOOLONG;
        out.fd = mkostemp(out.temp_name, O_CLOEXEC);
        if (out.fd < 0) return errno;
        out.temp_named = 1;
        mode_t mask = umask(0);
        umask(mask);
        fchmod(out.fd, 0666 & ~mask); // as an ordinary new file would be
    }
    if (old) {
        // The owner where allowed (root, or a group of ours), then the mode, which a change
        // of owner may have cleared bits of.
        if (fchown(out.fd, old->st_uid, old->st_gid) != 0) {
            // Not allowed: the file becomes ours, as any program replacing it would make it.
        }
        fchmod(out.fd, old->st_mode & 07777);
    }
    return 0;
}

} // namespace

std::FILE* output_open(const std::string& path, std::string& error) {
    install_handlers();
    out = Output{};
    std::string target = path;
    std::optional<int> own;
    if (int err = resolve(target, own)) {
        error = reason(err);
        return nullptr;
    }
    if (own) {
        out.straight = true;
        out.fd = fcntl(*own, F_DUPFD_CLOEXEC, 3);
        if (out.fd < 0) {
            error = reason(errno);
            return nullptr;
        }
        return open_stream(error);
    }

    struct stat st;
    bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = reason(errno);
        return nullptr;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        error = reason(EISDIR);
        return nullptr;
    }
    if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
        out.straight = true;
        out.fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out.fd < 0) {
            error = reason(errno);
            return nullptr;
        }
        return open_stream(error);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        error = S_ISSOCK(st.st_mode) ? "it is a socket; only a file, a FIFO or a device is written"
                                     : "it is not a file, a FIFO or a device";
        return nullptr;
    }

    out.target = target;
    std::size_t slash = target.rfind('/');
    out.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    errno = 0;
    long name_max = pathconf(out.dir.c_str(), _PC_NAME_MAX);
    if (name_max < 0 && errno != 0 && errno != EINVAL) {
        error = reason(errno); // the directory is missing or cannot be searched
        return nullptr;
    }
    if (name_max > 0 && name.size() > static_cast<std::size_t>(name_max)) {
        error = reason(ENAMETOOLONG);
        return nullptr;
    }
    if (exists && !replaceable(st)) {
        error = "it is another user's, in a folder with the sticky bit: only they may replace it";
        return nullptr;
    }
    if (int err = create_temporary(exists ? &st : nullptr)) {
        error = reason(err);
        return nullptr;
    }
    return open_stream(error);
}

bool output_failed(std::string& error) {
    if (!out.write_errno) return false;
    error = reason(out.write_errno);
    return true;
}

bool output_finish(std::string& error) {
    bool ok = std::fflush(out.stream) == 0 && !out.write_errno;
    int err = out.write_errno ? out.write_errno : errno;
    if (ok && !out.straight) {
        SignalsHeld held;
        if (out.unnamed) ok = !(err = name_temporary());
        // Closed before it takes the output's place, so that a late error (a network file
        // system's) still leaves the old file.
        if (ok && close(out.fd) != 0 && errno != EINTR) ok = false, err = errno;
        if (ok) out.fd = -1;
        if (ok && std::rename(out.temp_name, out.target.c_str()) != 0) ok = false, err = errno;
        if (ok) out.temp_named = 0;
    }
    if (!ok) {
        error = reason(err);
        output_abandon();
        return false;
    }
    std::fclose(out.stream);
    out.stream = nullptr;
    if (out.fd >= 0 && close(out.fd) != 0 && errno != EINTR) {
        error = reason(errno); // written in place: all but this last step is there
        out.fd = -1;
        return false;
    }
    out.fd = -1;
    return true;
}

void output_abandon() {
    {
        SignalsHeld held;
        if (out.temp_named) unlink(out.temp_name);
        out.temp_named = 0;
    }
    if (out.stream) std::fclose(out.stream);
    if (out.fd >= 0) close(out.fd);
    out.stream = nullptr;
    out.fd = -1;
}

void output_signal_text(const char* text, std::size_t size) {
    signal_text_size = 0;
    signal_text = text;
    signal_text_size = size;
}
