// ringflow-record: runs the program on the headless host and writes what it showed.
#include "app/record_options.h"
#include "demo/driver.h"
#include "media/gif.h"
#include "media/output_file.h"
#include "media/png.h"
#include "media/video.h"
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"
#include "platform/headless.h"
#include "platform/key_script.h"
#include "platform/pc.h"
#include "platform/run_save.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The video's frame: the picture at 4:3 through the sharp scaler, black bars around it.
struct VideoFrame {
    Layout layout;
    int width; // the frame's, in pixels
    std::vector<std::uint32_t> scratch;
};

struct Recording {
    long frames_wanted;
    std::array<std::uint8_t, 768> colours;
    std::array<std::uint8_t, 64000> pixels;
    GifRecorder* gif;
    VideoRecorder* video;
    VideoFrame* video_frame;
    std::span<const ScriptGroup> groups; // from the first whose frame is not yet past
    bool replay;                         // a run file's keys: any frame may be the last
};

// The progress on one line of a terminal's stderr (none where stderr is not a terminal, or
// with --quiet): the frames done of how many are to be written, how fast, and the time left.
// Shown from the start, so that how many frames a run will take is seen before they are;
// redrawn at most ten times a second, each time to fit the terminal's width then; cleared when
// the recording ends or a signal ends it. A terminal that cannot erase to the line's end (TERM
// dumb or unset) has the rest of the line overwritten with spaces.
struct Progress {
    bool on = false;
    bool erase = true; // ESC [ K erases the rest of the line
    long total = -1;   // -1: until the program ends
    std::chrono::steady_clock::time_point start, last;
    bool shown = false;
    std::size_t width = 0;     // of the line shown
    char clear_buffer[1024]{}; // what clears it, for the ending signals' handler

    void begin(bool wanted, long frames) {
        on = wanted && isatty(STDERR_FILENO);
        const char* term = std::getenv("TERM");
        erase = term && *term && std::strcmp(term, "dumb") != 0;
        total = frames;
        start = last = std::chrono::steady_clock::now();
        if (on) show(0, 0);
    }
    void update(long frame) {
        if (!on) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(100)) return;
        last = now;
        show(frame, std::chrono::duration<double>(now - start).count());
    }
    static int columns() {
        winsize size{};
        return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    }
    // What takes the cursor to the line's start with the line blank.
    std::string blank() const { return erase ? "\r\x1b[K" : "\r" + std::string(width, ' ') + "\r"; }
    void show(long frame, double secs) {
        int cols = columns();
        std::string line = progress_fitted(frame, total, secs, cols);
        if (cols > 0) width = std::min(width, static_cast<std::size_t>(cols - 1));
        std::string text = "\r" + line;
        if (erase)
            text += "\x1b[K";
        else if (line.size() < width)
            text += std::string(width - line.size(), ' ');
        width = std::max(width, line.size());
        shown = true;
        // What clears the line is in place before the line is shown: a signal that comes
        // the moment it appears still clears it.
        std::string clear = blank();
        if (clear.size() > sizeof clear_buffer) clear = "\r\n";
        output_signal_text(nullptr, 0);
        std::memcpy(clear_buffer, clear.data(), clear.size());
        output_signal_text(clear_buffer, clear.size());
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    void clear() {
        output_signal_text(nullptr, 0);
        if (shown) std::fputs(blank().c_str(), stderr);
        shown = false;
        width = 0;
    }
};

Progress progress;

// Draws the picture into the video's next frame and hands it over.
void add_video_frame(Recording& rec, Picture picture) {
    std::uint32_t* frame = rec.video->frame();
    if (!frame) return; // failed: said after the run
    std::uint32_t colours[256];
    colours_to_argb(picture.colours, colours);
    const Layout& l = rec.video_frame->layout;
    draw_scaled(l, picture.pixels, colours, {l.x, l.y, l.x + l.width, l.y + l.height},
                reinterpret_cast<std::uint8_t*>(frame), rec.video_frame->width * 4,
                rec.video_frame->scratch);
    rec.video->add_frame();
}

// The last frame as an indexed PNG, each pixel scale x scale, all 256 colours in its table.
bool write_picture(std::FILE* file, Picture picture, int scale, std::string& error) {
    std::uint8_t palette[768];
    for (int i = 0; i < 768; ++i) palette[i] = dac_to_8bit(picture.colours[i]);
    auto row = [&](int y, std::uint8_t* out) {
        const std::uint8_t* src = picture.pixels + (y / scale) * 320;
        for (int x = 0; x < 320 * scale; ++x) out[x] = src[x / scale];
        return out;
    };
    return png_write(file, {320 * scale, 200 * scale, PngColour::indexed, palette}, row, error);
}

bool on_frame(void* context, long frame, Picture picture) {
    auto& rec = *static_cast<Recording*>(context);
    progress.update(frame);
    if (rec.gif || rec.video) {
        if (rec.gif) rec.gif->add_frame(picture.pixels, picture.colours);
        if (rec.video) add_video_frame(rec, picture);
        // Said after the run. A video is written by its encoder's thread, which says.
        std::string error;
        if (rec.video ? !rec.video->ok(error) : output_failed(error)) return false;
    } else {
        // The PNG shows the colours of the last frame. The program can end before the next
        // frame only by a key typed after this one, so only then are they kept now.
        while (!rec.groups.empty() && rec.groups.front().frame < frame)
            rec.groups = rec.groups.subspan(1);
        bool keys_next = !rec.groups.empty() && rec.groups.front().frame == frame;
        if (keys_next || rec.replay || frame == rec.frames_wanted)
            std::memcpy(rec.colours.data(), picture.colours, rec.colours.size());
    }
    if (frame == rec.frames_wanted) {
        std::memcpy(rec.pixels.data(), picture.pixels, rec.pixels.size());
        return false;
    }
    return true;
}

void on_close(void* context, long frames_taken, Picture picture) {
    auto& rec = *static_cast<Recording*>(context);
    std::memcpy(rec.pixels.data(), picture.pixels, rec.pixels.size());
    if (frames_taken == 0) {
        std::memcpy(rec.colours.data(), picture.colours, rec.colours.size());
        if (rec.gif) rec.gif->add_frame(picture.pixels, picture.colours);
        if (rec.video) add_video_frame(rec, picture);
    }
}

int fail(const std::string& message, int status) {
    progress.clear();
    std::fprintf(stderr, "ringflow-record: %s\n", message.c_str());
    output_abandon();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    auto options = parse_arguments(args, error);
    if (!options) return fail(error + " (see --help)", 2);
    if (options->help || options->version) {
        std::fputs(options->help ? usage_text : "ringflow-record " RINGFLOW_VERSION "\n", stdout);
        // A help text that could not be written is a failure, not a success.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    auto script = parse_key_script(options->keys, error);
    if (!script) return fail(error + " (see --help)", 2);
    std::optional<Run> run;
    if (!options->replay.empty()) {
        run = run_load(options->replay, error, "ringflow-record");
        if (!run) return fail(quoted(options->replay) + ": " + error, 2);
        // A whole run is written only within the limit --frames has.
        std::string past = options->frames_given ? "" : run_past(*run, frames_most);
        if (!past.empty())
            return fail(quoted(options->replay) + ": " + past + ": take a part of it with --frames",
                        2);
    }

    // Claim the output before the run, so that a bad path fails at once.
    const std::string& out = options->output;
    std::FILE* file = output_open(out, error);
    if (!file) return fail("cannot write " + quoted(out) + ": " + error, 2);

    static Recording rec{};
    rec.frames_wanted = options->frames;
    // A replay without --frames runs to the run's end, which the PC finds.
    PcPlayback playback{};
    if (run) {
        playback = run_playback(*run, !options->frames_given);
        if (!options->frames_given) rec.frames_wanted = -1;
        pc_play(&playback);
        rec.replay = true;
    }
    rec.groups = script->groups;
    std::optional<GifRecorder> gif;
    if (options->gif) rec.gif = &gif.emplace(file, options->scale);
    std::optional<VideoRecorder> video;
    static VideoFrame video_frame;
    if (!options->video.empty()) {
        rec.video = &video.emplace(file, options->video, options->width, options->height);
        if (!rec.video->ok(error)) return fail("cannot write " + quoted(out) + ": " + error, 2);
        video_frame.layout = fit_4_3(options->width, options->height);
        video_frame.width = options->width;
        rec.video_frame = &video_frame;
    }

    std::int64_t seed = run             ? run->seed
                        : options->seed ? *options->seed
                                        : static_cast<std::int64_t>(std::time(nullptr));
    // How many frames there will be: those asked for, or the whole run's where it says.
    progress.begin(!options->quiet, rec.frames_wanted > 0    ? rec.frames_wanted
                                    : run && run->frames > 0 ? run->frames
                                                             : -1);
    headless_setup({seed, script->groups, on_frame, on_close, &rec});
    headless_run(demo::main); // to the last frame, ESC, Ctrl-C or Ctrl+Break: all are written

    progress.clear();
    bool ok = !output_failed(error) &&
              (options->gif ? gif->finish(error)
               : rec.video  ? video->finish(error)
                            : write_picture(file, {rec.pixels.data(), rec.colours.data()},
                                            options->scale, error));
    gif.reset(); // done with the stream
    video.reset();
    output_failed(error); // the system's reason, where a write failed, says most
    if (!ok || !output_finish(error)) return fail("cannot write " + quoted(out) + ": " + error, 2);
    return 0;
}
