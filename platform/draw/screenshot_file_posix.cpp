// Screenshots' files on Linux (and any POSIX system): the pictures folder as xdg-user-dir
// names it, and a new file written unnamed (O_TMPFILE), linked into place only when whole.
#include "platform/draw/screenshot.h"
#include "platform/draw/screenshot_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

const char* const no_pictures_folder = "no folder to save it in (HOME is not set)";

namespace {

bool is_folder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of an assignment in user-dirs.dirs, as the shell that xdg-user-dir sources it
// with reads it: double quotes (inside which \ escapes $ ` " \), single quotes, backslashes,
// and $HOME or ${HOME}. Other expansions are not expected there: nullopt, as is a line that
// is not a plain assignment.
std::optional<std::string> shell_value(std::string_view v, const std::string& home) {
    std::string out;
    bool dq = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (!dq && c == '\'') {
            std::size_t end = v.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            out.append(v.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            dq = !dq;
        } else if (c == '\\') {
            if (i + 1 == v.size()) return std::nullopt;
            char n = v[i + 1];
            if (dq && n != '$' && n != '`' && n != '"' && n != '\\') out += c;
            out += n;
            ++i;
        } else if (c == '$') {
            std::string_view rest = v.substr(i);
            std::size_t len = rest.starts_with("${HOME}") ? 7 : rest.starts_with("$HOME") ? 5 : 0;
            if (!len || (len == 5 && rest.size() > 5 &&
                         (std::isalnum(static_cast<unsigned char>(rest[5])) || rest[5] == '_')))
                return std::nullopt;
            out += home;
            i += len - 1;
        } else if (!dq && (c == ' ' || c == '\t')) {
            // The end of the assignment: only a comment may follow.
            std::size_t next = v.find_first_not_of(" \t", i);
            if (next == std::string_view::npos || v[next] == '#') break;
            return std::nullopt;
        } else if (!dq && std::strchr("`|&;<>()", c)) {
            return std::nullopt;
        } else {
            out += c;
        }
    }
    if (dq) return std::nullopt;
    return out;
}

// Links the unnamed file `fd` (O_TMPFILE) into place as `path`; errno says why not.
bool link_unnamed(int fd, const std::string& path) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    // No /proc: linking by the descriptor itself, which needs the privilege to do so.
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// The names a signal that ends the program would otherwise leave behind: the hidden file being
// written where the file system has no unnamed files, and the name claimed for it where it has
// no rename that refuses to replace. The ending signals' handler removes them (unlink is
// async-signal-safe), then does what the handler it replaced did.
struct Leftover {
    std::atomic<bool> taken{false}, armed{false};
    char path[PATH_MAX];
};
Leftover leftovers[8];
struct sigaction replaced[3];
constexpr int ending_signals[3] = {SIGINT, SIGTERM, SIGHUP};

void remove_leftovers(int sig, siginfo_t* info, void* context) {
    int saved = errno;
    for (Leftover& l : leftovers)
        if (l.armed.exchange(false)) unlink(l.path);
    errno = saved;
    for (int i = 0; i < 3; ++i) {
        if (ending_signals[i] != sig) continue;
        const struct sigaction& before = replaced[i];
        if (before.sa_flags & SA_SIGINFO) {
            before.sa_sigaction(sig, info, context);
        } else if (before.sa_handler == SIG_DFL) {
            // Ended as it would have been: by the signal, once this handler returns.
            signal(sig, SIG_DFL);
            raise(sig);
        } else if (before.sa_handler != SIG_IGN) {
            before.sa_handler(sig);
        }
    }
}

// Puts the handler above before the host's, once, when a named file is first needed (the
// hosts install theirs at their start).
void catch_for_leftovers() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    struct sigaction sa {};
    sa.sa_sigaction = remove_leftovers;
    sigemptyset(&sa.sa_mask);
    for (int s : ending_signals) sigaddset(&sa.sa_mask, s);
    for (int i = 0; i < 3; ++i) {
        sigaction(ending_signals[i], nullptr, &replaced[i]);
        // The host's own flags (no SA_RESTART: a wait cut short by the signal) are kept.
        sa.sa_flags = SA_SIGINFO | (replaced[i].sa_flags & ~(SA_SIGINFO | SA_RESETHAND));
        sigaction(ending_signals[i], &sa, nullptr);
    }
}

// Marks `path` for removal should an ending signal come, before it is made; returns its slot,
// or nullptr when all are taken (then a signal may leave it).
Leftover* mark_leftover(const std::string& path) {
    if (path.size() >= PATH_MAX) return nullptr;
    catch_for_leftovers();
    for (Leftover& l : leftovers) {
        bool expected = false;
        if (!l.taken.compare_exchange_strong(expected, true)) continue;
        std::memcpy(l.path, path.c_str(), path.size() + 1);
        l.armed.store(true);
        return &l;
    }
    return nullptr;
}

// Its name no longer to be removed by a signal.
void unmark_leftover(Leftover*& l) {
    if (!l) return;
    l->armed.store(false);
    l->taken.store(false);
    l = nullptr;
}

// A new hidden file in `folder` for the bytes, marked for removal: its descriptor, or -1 with
// errno set.
int hidden_file(const std::string& folder, std::string& temp, Leftover*& mark) {
    static std::atomic<unsigned> count{0};
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        unsigned long v = static_cast<unsigned long>(getpid()) * 2654435761UL ^
                          (count.fetch_add(1) * 40503UL) ^
                          static_cast<unsigned long>(std::random_device{}());
        temp = folder + "/.ringflow-screenshot-";
        for (int i = 0; i < 6; ++i, v /= 62) temp += letters[v % 62];
        mark = mark_leftover(temp);
        int fd = open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        int why = errno;
        unmark_leftover(mark);
        errno = why;
        if (why != EEXIST) return -1;
    }
    return -1;
}

// The reason for errno, with the folder where the folder itself is the trouble.
std::string folder_reason(const std::string& folder, int code) {
    if (code == ENOENT || code == ENOTDIR || code == EACCES || code == EROFS)
        return folder + ": " + std::strerror(code);
    return std::strerror(code);
}

} // namespace

std::string pictures_folder() {
    const char* home_env = std::getenv("HOME");
    std::string home = home_env ? home_env : "";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string found;
    if ((config && *config) || !home.empty()) {
        std::ifstream in((config && *config ? std::string(config) : home + "/.config") +
                         "/user-dirs.dirs");
        std::string line;
        // The last assignment counts, as in the shell; a relative path names nothing.
        while (std::getline(in, line)) {
            std::string_view l = line;
            l.remove_prefix(std::min(l.find_first_not_of(" \t"), l.size()));
            constexpr std::string_view key = "XDG_PICTURES_DIR=";
            if (!l.starts_with(key)) continue;
            std::optional<std::string> v = shell_value(l.substr(key.size()), home);
            if (v && v->starts_with('/')) found = *v;
        }
    }
    // As xdg-user-dir: the file's assignment, else the environment's.
    const char* env = std::getenv("XDG_PICTURES_DIR");
    if (found.empty() && env && env[0] == '/') found = env;
    return is_folder(found) ? found : home;
}

bool write_new_file(const std::string& folder, const FileNames& names, const FileBytes& bytes,
                    std::string& path, std::string& error) {
    // An unnamed file, which nothing can leave behind, however the program ends; where the
    // file system has none, a hidden one, removed on every way out but SIGKILL.
    std::string temp;
    Leftover *temp_mark = nullptr, *claim_mark = nullptr;
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        fd = hidden_file(folder, temp, temp_mark);
    if (fd < 0) {
        error = folder_reason(folder, errno);
        return false;
    }
    std::FILE* file = fdopen(fd, "wb");
    bool ok = file && bytes(file, error);
    if (file) {
        errno = 0;
        if (ok && (std::fflush(file) != 0 || fsync(fd) != 0))
            ok = false, error = std::strerror(errno);
    } else {
        error = std::strerror(errno);
    }
    // Into place under the first free name, never over a file that is there: a link; where
    // the file system has no links (FAT, many network mounts), a rename that may not replace;
    // where it has not that either (FUSE file systems), the name claimed by a new empty file,
    // which the rename then replaces.
    bool moved = false;
    for (int n = 1; ok; ++n) {
        std::string name = names(n);
        if (name.empty()) {
            ok = false, error = "every name for it is taken";
            break;
        }
        path = folder;
        path += '/';
        path += name;
        if (temp.empty()) {
            if (link_unnamed(fd, path)) break;
        } else if (link(temp.c_str(), path.c_str()) == 0) {
            break;
        } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS) {
            if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
                moved = true;
                break;
            }
            if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP) {
                claim_mark = mark_leftover(path);
                int claim = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
                if (claim >= 0) {
                    close(claim);
                    if (std::rename(temp.c_str(), path.c_str()) == 0) {
                        unmark_leftover(claim_mark);
                        moved = true;
                        break;
                    }
                    int why = errno;
                    unlink(path.c_str());
                    errno = why;
                }
                unmark_leftover(claim_mark);
            }
        }
        if (errno != EEXIST) ok = false, error = std::strerror(errno);
    }
    if (file)
        std::fclose(file);
    else
        close(fd);
    if (!temp.empty() && !moved) unlink(temp.c_str());
    unmark_leftover(temp_mark);
    return ok;
}
