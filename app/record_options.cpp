/*
 * Turns ringflow-record's arguments into Options and words its progress line. parse_arguments
 * collects the options through walk_options, then settles the output's name and format, and only
 * then can tell whether --size or --scale suits that format. The progress functions keep no state:
 * progress_line words the full text from the counts and the time passed, and progress_fitted
 * shortens it to the terminal's width.
 */
#include "app/record_options.h"

#include "platform/command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <getopt.h>

const char* const usage_text =
    "usage: ringflow-record [OPTIONS] OUTPUT.png|.gif|.mp4|.webm|.mkv\n"
    "\n"
    "Runs ringflow on a virtual PC without a display and writes what it showed.\n"
    "\n"
    "      --seed N       calendar time the program sees, 0 to 4294967295 (default: now)\n"
    "      --frames N     frames to take, 1 to 10000000 (default 1); a frame is taken at\n"
    "                     each pause of the program, 18.2 a second of the PC's pace\n"
    "      --keys SCRIPT  keys to type: groups FRAME:KEYS separated by ';', FRAME rising;\n"
    "                     group 0 is typed before the start, group F after frame F.\n"
    "                     KEYS: printable characters, or <esc> <enter> <tab> <backspace>\n"
    "                     <space> <up> <down> <left> <right> <home> <end> <pgup> <pgdn>\n"
    "                     <ins> <del> <f1>..<f12> <lt> <semi> <N> (character code)\n"
    "                     <x:N> (extended key) <break> (Ctrl+Break); <3> (Ctrl-C) and\n"
    "                     <break> end the program. Characters beyond ASCII are typed as\n"
    "                     their code page 437 codes.\n"
    "      --replay FILE  play the run saved in FILE (ringflow --record) with its seed\n"
    "                     and keys; --frames then defaults to the whole run (at most\n"
    "                     10000000 frames)\n"
    "      --scale N      PNG and GIF: each pixel N x N, 1 to 8 (default 1)\n"
    "      --size WxH     video: the frame's size, even, the picture at 4:3 inside it\n"
    "                     through the window's sharp scaling (default 1440x1080)\n"
    "      --format F     png, gif, mp4, webm or mkv, for an output whose name does not\n"
    "                     say (such as /dev/stdout); by default the name's ending decides\n"
    "  -q, --quiet        no progress line (shown only where stderr is a terminal)\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "OUTPUT.png is the last frame; OUTPUT.gif is every frame, animated; OUTPUT.mp4 (H.264),\n"
    "OUTPUT.webm (VP9) and OUTPUT.mkv (FFV1, lossless) are every frame as video at the PC's\n"
    "exact rate. Write -- before an output whose name starts with '-'.\n";

namespace {

// Numbered from 256 so that none can equal a short option's letter in the switch.
enum { opt_seed = 256, opt_frames, opt_keys, opt_scale, opt_format, opt_replay, opt_size };

const option long_options[] = {
    {"seed", required_argument, nullptr, opt_seed},
    {"frames", required_argument, nullptr, opt_frames},
    {"keys", required_argument, nullptr, opt_keys},
    {"scale", required_argument, nullptr, opt_scale},
    {"format", required_argument, nullptr, opt_format},
    {"replay", required_argument, nullptr, opt_replay},
    {"size", required_argument, nullptr, opt_size},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

} // namespace

// Returns nothing, with `error` set, at the first problem found. The checks after the walk run in
// a fixed order, because the later ones need the output and format that the earlier ones
// establish.
std::optional<Options> parse_arguments(const std::vector<std::string_view>& args,
                                       std::string& error) {
    Options o;
    std::string format; // as --format gave it; empty: the output's name says
    // Whether the option was written at all, which the value cannot tell: a --size that repeats
    // the default is still refused for a PNG.
    bool size_given = false, scale_given = false;
    auto take = [&](int c, std::string_view v) {
        switch (c) {
        case 'h': o.help = true; break;
        case 'V': o.version = true; break;
        case 'q': o.quiet = true; break;
        // Kept as plain text; the script is parsed later by parse_key_script. An empty one counts
        // as not given in the --replay check.
        case opt_keys: o.keys = v; break;
        case opt_replay:
            if (v.empty()) {
                error = "--replay needs a run file";
                return false;
            }
            o.replay = v;
            break;
        case opt_format:
            if (v != "png" && v != "gif" && v != "mp4" && v != "webm" && v != "mkv") {
                error = "--format " + quoted(v) + " is not png, gif, mp4, webm or mkv";
                return false;
            }
            format = v;
            break;
        case opt_size: {
            std::size_t x = v.find('x');
            auto w = whole_number(v.substr(0, x), 320, 7680),
                 h = x == v.npos ? std::nullopt : whole_number(v.substr(x + 1), 200, 4320);
            // The empty results are ruled out before either number is read. Both sides must be
            // even, so 1441x1080 fails on its width.
            if (!w || !h || *w % 2 || *h % 2) {
                error =
                    "--size " + quoted(v) + " is not WIDTHxHEIGHT, even, from 320x200 to 7680x4320";
                return false;
            }
            o.width = static_cast<int>(*w), o.height = static_cast<int>(*h);
            size_given = true;
            break;
        }
        case opt_seed:
        case opt_frames:
        case opt_scale: {
            // The three whole-number options share one path and differ in name and range: a seed
            // may be 0, while frames and scale start at 1.
            const char* name = c == opt_seed ? "--seed" : c == opt_frames ? "--frames" : "--scale";
            long long lo = c == opt_seed ? 0 : 1;
            long long hi = c == opt_seed ? 4294967295LL : c == opt_frames ? frames_most : 8;
            auto n = whole_number(v, lo, hi);
            if (!n) {
                error = std::string(name) + " " + quoted(v) + " is not a whole number from " +
                        std::to_string(lo) + " to " + std::to_string(hi);
                return false;
            }
            // The seed is stored as present even when it is 0, so "--seed 0" is not taken for a
            // missing seed.
            if (c == opt_seed) o.seed = static_cast<std::uint32_t>(*n);
            // frames_given keeps an explicit "--frames 1" apart from the default: with --replay
            // the first takes one frame, the second the whole run.
            if (c == opt_frames) o.frames = static_cast<long>(*n), o.frames_given = true;
            if (c == opt_scale) o.scale = static_cast<int>(*n), scale_given = true;
            break;
        }
        default: break;
        }
        return true;
    };
    auto operands = walk_options({args.begin(), args.end()}, "hqV", long_options, take, error);
    if (!operands) return std::nullopt;
    // Help and version need no output file, so they leave before the checks. The Options returned
    // then have no output or format settled, and the caller must look at these two flags first.
    if (o.help || o.version) return o;
    if (!o.replay.empty() && (o.seed || !o.keys.empty())) {
        error = "--replay plays a run's own seed and keys: no --seed or --keys with it";
        return std::nullopt;
    }
    if (operands->empty()) {
        error = "no output file given (OUTPUT.png, .gif, .mp4, .webm or .mkv)";
        return std::nullopt;
    }
    // Stored before the count is checked, because the message about a second file names both.
    o.output = (*operands)[0];
    if (operands->size() > 1) {
        error = "more than one output file: " + quoted(o.output) + " and " + quoted((*operands)[1]);
        return std::nullopt;
    }
    // Only the part after the last slash counts: "dir/a.png" gives "a.png", while "dir/" gives
    // nothing and is refused. This holds with --format too.
    std::string_view out = o.output;
    std::size_t slash = out.rfind('/');
    std::string_view base = slash == std::string_view::npos ? out : out.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        error = "output " + quoted(out) + " is not a file name";
        return std::nullopt;
    }
    // --format wins over the name, so "a.gif" with "--format png" is a PNG. Otherwise something
    // must stand before the ending: "a.png" has 5 characters, more than the 4 of ".png", but a
    // file called just ".png" does not pass. Case matters, so "A.PNG" needs --format.
    if (format.empty()) {
        for (const char* ending : {"png", "gif", "mp4", "webm", "mkv"})
            if (base.ends_with(std::string(".") + ending) && base.size() > std::strlen(ending) + 1)
                format = ending;
        if (format.empty()) {
            error = "output " + quoted(out) +
                    " must be a file name ending in .png, .gif, .mp4, .webm or .mkv, or come "
                    "with --format";
            return std::nullopt;
        }
    }
    // The format ends up in two fields: gif set, or video holding the container's name. A PNG is
    // what remains when gif is false and video is empty.
    o.gif = format == "gif";
    if (format != "png" && format != "gif") o.video = format;
    if (o.video.empty() && size_given) {
        error = "--size is for a video; a PNG or GIF takes --scale";
        return std::nullopt;
    }
    if (!o.video.empty() && scale_given) {
        error = "--scale is for a PNG or GIF; a video takes --size";
        return std::nullopt;
    }
    return o;
}

// The rate is the average since the start, not the current speed. Frame 50 of 200 after 10 seconds
// gives 5 frames/s, and the 150 frames left at that rate give "0:30 left". A total of zero or less
// means the end is unknown, and both the total and the time left are omitted.
std::string progress_line(long frame, long total, double seconds) {
    std::string line = "ringflow-record: frame " + std::to_string(frame);
    if (total > 0) line += " of " + std::to_string(total);
    // Also keeps the divisions below from meeting a zero: the first line shown, at frame 0, has no
    // rate yet.
    if (frame <= 0 || seconds <= 0) return line;
    double rate = static_cast<double>(frame) / seconds;
    char text[80];
    std::snprintf(text, sizeof text, ", %.0f frames/s", rate);
    line += text;
    if (total > 0) {
        // A frame beyond the total counts as nothing left instead of a negative time.
        long left = std::lround(static_cast<double>(std::max(0L, total - frame)) / rate);
        // Hours appear only when needed: 3725 seconds read "1:02:05", and 125 seconds read "2:05".
        if (left >= 3600)
            std::snprintf(text, sizeof text, ", %ld:%02ld:%02ld left", left / 3600, left / 60 % 60,
                          left % 60);
        else
            std::snprintf(text, sizeof text, ", %ld:%02ld left", left / 60, left % 60);
        line += text;
    }
    return line;
}

// Picks the longest of four wordings that fits. With 50 of 200 frames after 10 seconds they are
// 55, 38, 15 and 6 characters long, so 40 columns get the second and 30 columns the third, "frame
// 50 of 200".
std::string progress_fitted(long frame, long total, double seconds, int columns) {
    std::string full = progress_line(frame, total, seconds);
    // Zero or less means the width is not known, so nothing is shortened.
    if (columns <= 0) return full;
    // One column stays free, since a line that filled the last one could wrap, and a carriage
    // return would then no longer reach its start.
    auto room = static_cast<std::size_t>(columns - 1);
    std::string of = total > 0 ? " of " + std::to_string(total) : "";
    // The second wording cuts off the program's name by its length, so this text must stay the
    // same as the one progress_line begins with.
    std::string ways[] = {full, full.substr(std::strlen("ringflow-record: ")),
                          "frame " + std::to_string(frame) + of,
                          std::to_string(frame) + (total > 0 ? "/" + std::to_string(total) : "")};
    for (const std::string& way : ways)
        if (way.size() <= room) return way;
    // Not even the shortest fits, so it is cut: 5 columns leave room for "50/2", and a single
    // column leaves an empty line.
    return ways[3].substr(0, room);
}
