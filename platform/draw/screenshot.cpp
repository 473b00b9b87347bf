// Screenshots: the picture scaled as the window shows it, written as an RGB PNG by a writer
// thread, a band of rows at a time; the file's steps are the system's (screenshot_file.h).
#include "platform/draw/screenshot.h"

#include "media/png.h"
#include "platform/draw/picture.h"
#include "platform/draw/screenshot_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// What ends a folder's name in a path: Windows takes either slash.
#ifdef _WIN32
constexpr const char* separators = "/\\";
#else
constexpr const char* separators = "/";
#endif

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
    if (saved)
        return {"Screenshot saved as " + path,
                "Saved " + path.substr(path.find_last_of(separators) + 1)};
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
            error = no_pictures_folder;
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
    std::string base = std::string("ringflow-") + stamp;
    auto names = [&](int n) -> std::string {
        if (n >= 1000) return "";
        // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in "-" + string.
        std::string name = base;
        if (n > 1) {
            name += '-';
            name += std::to_string(n);
        }
        return name + ".png";
    };
    return write_new_file(
        folder, names,
        [&](std::FILE* file, std::string& why) {
            return write_rgb_png(file, picture, width, height, abandon, why);
        },
        path, error);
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

void screenshot_as_shown(Picture last, const Layout& layout, int width, int height) {
    take_screenshot(last.pixels ? last : pc_picture(),
                    layout.width ? layout : fit_4_3(width, height));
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
