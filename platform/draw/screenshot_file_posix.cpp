// Screenshots' files on Linux (and any POSIX system): the pictures folder as xdg-user-dir
// names it, and a new file written unnamed (O_TMPFILE), linked into place only when whole.
#include "platform/draw/screenshot.h"
#include "platform/draw/screenshot_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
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
    return is_folder(found) ? found : home;
}

bool write_new_file(const std::string& folder, const FileNames& names, const FileBytes& bytes,
                    std::string& path, std::string& error) {
    // An unnamed file, which nothing can leave behind, however the program ends; where the
    // file system has none, a hidden one removed on every way out but a fatal signal.
    std::string temp;
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        temp = folder + "/.ringflow-screenshot-XXXXXX";
        fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd >= 0) fchmod(fd, 0644);
    }
    if (fd < 0) {
        error = std::strerror(errno);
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
    // Into place under the first free name: a link never replaces a file that is there. Where
    // the file system has no links (FAT, many network mounts), a rename that may not replace.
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
        if (temp.empty() ? link_unnamed(fd, path) : link(temp.c_str(), path.c_str()) == 0) break;
        if (!temp.empty() &&
            (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS)) {
            if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
                moved = true;
                break;
            }
        }
        if (errno != EEXIST) ok = false, error = std::strerror(errno);
    }
    if (file)
        std::fclose(file);
    else
        close(fd);
    if (!temp.empty() && !moved) unlink(temp.c_str());
    return ok;
}
