// ringflow-record: runs the program on the headless host and writes what it showed.
#include "demo/driver.h"
#include "gif_out.h"
#include "options.h"
#include "output_file.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "platform/run_save.h"
#include "png_out.h"
#include "video_out.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Recording {
    long frames_wanted;
    std::array<std::uint8_t, 768> colours;
    std::array<std::uint8_t, 64000> pixels;
    GifRecorder* gif;
    VideoRecorder* video;
    std::span<const ScriptGroup> groups; // from the first whose frame is not yet past
    bool replay;                         // a run file's keys: any frame may be the last
};

// A progress line on a terminal's stderr, for recordings that take more than a second.
struct Progress {
    bool tty = isatty(STDERR_FILENO);
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last{};
    bool shown = false;

    void update(long frame, long total) {
        if (!tty || frame % 512 != 0) return;
        auto now = std::chrono::steady_clock::now();
        double secs = std::chrono::duration<double>(now - start).count();
        if (secs < 1.0 || now - last < std::chrono::milliseconds(100)) return;
        last = now;
        shown = true;
        if (total > 0)
            std::fprintf(stderr, "\rringflow-record: frame %ld of %ld, %.0f frames/s\x1b[K", frame,
                         total, frame / secs);
        else
            std::fprintf(stderr, "\rringflow-record: frame %ld, %.0f frames/s\x1b[K", frame,
                         frame / secs);
    }
    void clear() {
        if (shown) std::fputs("\r\x1b[K", stderr);
        shown = false;
    }
};

Progress progress;

bool on_frame(void* context, long frame, Picture picture) {
    auto& rec = *static_cast<Recording*>(context);
    progress.update(frame, rec.frames_wanted);
    if (rec.gif || rec.video) {
        if (rec.gif) rec.gif->add_frame(picture);
        if (rec.video) rec.video->add_frame(picture);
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
        if (rec.gif) rec.gif->add_frame(picture);
        if (rec.video) rec.video->add_frame(picture);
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
        run = run_load(options->replay, error);
        if (!run) return fail(quoted(options->replay) + ": " + error, 2);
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
    if (!options->video.empty()) {
        rec.video = &video.emplace(file, options->video, options->width, options->height);
        if (!rec.video->ok(error)) return fail("cannot write " + quoted(out) + ": " + error, 2);
    }

    std::int64_t seed = run             ? run->seed
                        : options->seed ? *options->seed
                                        : static_cast<std::int64_t>(std::time(nullptr));
    headless_setup({seed, script->groups, on_frame, on_close, &rec});
    headless_run(demo::main); // to the last frame, ESC, Ctrl-C or Ctrl+Break: all are written

    progress.clear();
    bool ok = !output_failed(error) &&
              (options->gif ? gif->finish(error)
               : rec.video  ? video->finish(error)
                            : write_png(file, {rec.pixels.data(), rec.colours.data()},
                                        options->scale, error));
    gif.reset(); // done with the stream
    video.reset();
    output_failed(error); // the system's reason, where a write failed, says most
    if (!ok || !output_finish(error)) return fail("cannot write " + quoted(out) + ": " + error, 2);
    return 0;
}
