// Screenshots: the picture scaled as the window shows it, written as an RGB PNG by a writer
// thread, a band of rows at a time.
#include "platform/draw/screenshot.h"

#include "media/png.h"
#include "platform/draw/picture.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

bool is_folder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The picture at exactly `width` x `height`, at the origin (fit_4_3 of a size already 4:3 may
// round it a pixel smaller).
Layout picture_layout(int width, int height) {
    return {0, 0, width, height, sharp_taps(320, width), sharp_taps(200, height)};
}

// Rows drawn at a time: a band of 5760 pixels is 1.5 MB.
constexpr int band_rows = 64;

// Writes the picture at `width` x `height` as an RGB PNG to a file already open, a band of
// rows at a time; false with the reason on failure, or once `abandon` is set.
bool write_rgb_png(std::FILE* file, Picture picture, int width, int height,
                   const std::atomic<bool>* abandon, std::string& error) {
    Layout layout = picture_layout(width, height);
    std::uint32_t colours[256];
    colours_to_argb(picture.colours, colours);
    std::vector<std::uint32_t> band(static_cast<std::size_t>(width) * band_rows), scratch;
    auto row = [&](int y, std::uint8_t* out) -> const std::uint8_t* {
        if (y % band_rows == 0) {
            if (abandon && abandon->load()) return nullptr;
            // The band's rows drawn as rows 0 onwards: the picture placed y rows above it.
            layout.x = 0, layout.y = -y;
            draw_scaled(layout, picture.pixels, colours,
                        {0, 0, width, std::min(band_rows, height - y)},
                        reinterpret_cast<std::uint8_t*>(band.data()), width * 4, scratch);
        }
        const std::uint32_t* src = band.data() + static_cast<std::size_t>(y % band_rows) * width;
        for (int x = 0; x < width; ++x) {
            out[x * 3] = static_cast<std::uint8_t>(src[x] >> 16);
            out[x * 3 + 1] = static_cast<std::uint8_t>(src[x] >> 8);
            out[x * 3 + 2] = static_cast<std::uint8_t>(src[x]);
        }
        return out;
    };
    if (png_write(file, {width, height, PngColour::rgb, {}}, row, error)) return true;
    if (abandon && abandon->load()) error = "abandoned";
    return false;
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

// The writer: jobs in, notes out. Made once and never destroyed, as its thread may still be
// at work when the program's statics go.
struct Job {
    std::uint8_t pixels[64000], colours[768];
    int width, height;
    std::int64_t when_s;
};

constexpr std::size_t max_jobs = 4;

struct Writer {
    std::mutex m;
    std::condition_variable wake, idle;
    std::deque<Job> jobs;
    std::deque<ScreenshotNote> notes;
    bool busy = false;
    std::atomic<bool> abandon{false};
    bool started = false;
};

Writer& writer() {
    static Writer* w = new Writer;
    return *w;
}

ScreenshotNote note(bool saved, const std::string& path, const std::string& error) {
    if (saved) return {"Screenshot saved as " + path, "Saved " + path.substr(path.rfind('/') + 1)};
    return {"No screenshot: " + error, "Not saved: " + error};
}

void write_jobs() {
    Writer& w = writer();
    std::unique_lock lock(w.m);
    for (;;) {
        w.wake.wait(lock, [&] { return !w.jobs.empty(); });
        Job& job = w.jobs.front();
        w.busy = true;
        lock.unlock();
        std::string folder = pictures_folder(), path, error;
        bool saved = false;
        if (folder.empty())
            error = "no folder to save it in (HOME is not set)";
        else
            saved =
                save_screenshot_in({job.pixels, job.colours}, picture_layout(job.width, job.height),
                                   folder, job.when_s, path, error, &w.abandon);
        lock.lock();
        if (!w.abandon) w.notes.push_back(note(saved, path, error));
        if (!w.jobs.empty()) w.jobs.pop_front();
        w.busy = false;
        w.idle.notify_all();
    }
}

void finish_at_exit() {
    finish_screenshots(300000);
}

} // namespace

std::vector<std::uint32_t> scaled_picture(Picture picture, const Layout& layout) {
    Layout at_origin = layout;
    at_origin.x = at_origin.y = 0;
    std::uint32_t colours[256];
    colours_to_argb(picture.colours, colours);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(layout.width) * layout.height);
    std::vector<std::uint32_t> scratch;
    draw_scaled(at_origin, picture.pixels, colours, {0, 0, layout.width, layout.height},
                reinterpret_cast<std::uint8_t*>(out.data()), layout.width * 4, scratch);
    return out;
}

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

void screenshot_size(int width, int height, int& out_width, int& out_height) {
    out_width = width, out_height = height;
    if (width <= screenshot_max_width && height <= screenshot_max_height) return;
    Layout l =
        fit_4_3(std::min(width, screenshot_max_width), std::min(height, screenshot_max_height));
    out_width = l.width, out_height = l.height;
}

bool save_screenshot_in(Picture picture, const Layout& layout, const std::string& folder,
                        std::int64_t when_s, std::string& path, std::string& error,
                        const std::atomic<bool>* abandon) {
    int width = 0, height = 0;
    screenshot_size(layout.width, layout.height, width, height);
    if (width <= 0 || height <= 0) {
        error = "the picture has no size";
        return false;
    }
    std::time_t t = static_cast<std::time_t>(when_s);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string base = folder + "/ringflow-" + stamp;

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
    bool ok = file && write_rgb_png(file, picture, width, height, abandon, error);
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
    for (int n = 1; ok && n < 1000; ++n) {
        // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in "-" + string.
        path = base;
        if (n > 1) {
            path += '-';
            path += std::to_string(n);
        }
        path += ".png";
        if (temp.empty() ? link_unnamed(fd, path) : link(temp.c_str(), path.c_str()) == 0) break;
        if (!temp.empty() &&
            (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS)) {
            if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
                moved = true;
                break;
            }
        }
        if (errno != EEXIST) ok = false, error = std::strerror(errno);
        if (n == 999) ok = false, error = "every name for it is taken";
    }
    if (file)
        std::fclose(file);
    else
        close(fd);
    if (!temp.empty() && !moved) unlink(temp.c_str());
    return ok;
}

void take_screenshot(Picture picture, const Layout& layout) {
    Writer& w = writer();
    std::lock_guard lock(w.m);
    if (w.abandon) return; // the program is ending
    if (w.jobs.size() >= max_jobs) {
        w.notes.push_back(note(false, "", "the last ones are still being written"));
        return;
    }
    if (!w.started) {
        w.started = true;
        std::thread(write_jobs).detach();
        std::atexit(finish_at_exit);
    }
    Job& job = w.jobs.emplace_back();
    std::memcpy(job.pixels, picture.pixels, sizeof job.pixels);
    std::memcpy(job.colours, picture.colours, sizeof job.colours);
    job.width = layout.width, job.height = layout.height;
    job.when_s = static_cast<std::int64_t>(std::time(nullptr));
    w.wake.notify_one();
}

std::optional<ScreenshotNote> screenshot_done() {
    Writer& w = writer();
    std::lock_guard lock(w.m);
    if (w.notes.empty()) return std::nullopt;
    ScreenshotNote n = std::move(w.notes.front());
    w.notes.pop_front();
    return n;
}

void finish_screenshots(std::int64_t wait_us) {
    Writer& w = writer();
    std::unique_lock lock(w.m);
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(wait_us);
    w.idle.wait_until(lock, until, [&] { return w.jobs.empty() && !w.busy; });
    // The rest is given up: the one being written stops at its next band and leaves nothing.
    w.abandon = true;
    if (w.busy && !w.jobs.empty())
        w.jobs.erase(w.jobs.begin() + 1, w.jobs.end());
    else
        w.jobs.clear();
    w.idle.wait_until(lock, until + std::chrono::milliseconds(100), [&] { return !w.busy; });
}
