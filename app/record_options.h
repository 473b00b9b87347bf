// app/record_options.h: the recorder's command line and its progress line.
#pragma once

#include "platform/quote.h"
#include "platform/run_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Options {
    bool help = false, version = false; // then nothing else is checked
    std::optional<std::uint32_t> seed;  // default: the real calendar time
    long frames = 1;                    // 1 to frames_most
    bool frames_given = false;          // --frames was given; else a replay runs to the run's end
    std::string replay;                 // a run file to play instead of --seed and --keys
    int scale = 1;
    std::string keys; // the script as given, for parse_key_script
    std::string output;
    bool gif = false;                // OUTPUT ends in .gif, else .png (when not a video)
    std::string video;               // "mp4", "webm" or "mkv" when OUTPUT is a video; empty: none
    int width = 1440, height = 1080; // a video's frame (--size)
    bool quiet = false;              // no progress line on a terminal
};

// The most frames a recording takes: with --frames, and from a run file without it.
constexpr long frames_most = run_play_most;

// Parses the recorder's arguments (without the program name) with getopt_long, so --opt=value,
// -- and unambiguous abbreviations work. On failure returns nothing and sets `error` to one
// line saying what is wrong and where. Resets getopt's state, so it may be called again.
std::optional<Options> parse_arguments(const std::vector<std::string_view>& args,
                                       std::string& error);

extern const char* const usage_text;

// The progress line: "ringflow-record: frame N of TOTAL" (without " of" where `total` is -1,
// unknown), after the first frame with how many frames a second in `seconds` so far, and with
// a total the time left at that speed (M:SS, or H:MM:SS).
std::string progress_line(long frame, long total, double seconds);

// The progress line that fits in a terminal of `columns` (0: a width unknown, which takes it
// whole) without reaching its last column, where a line would wrap: progress_line, then without
// its program name, then "frame N of TOTAL", then "N/TOTAL", the first that fits, else that
// last one cut to fit.
std::string progress_fitted(long frame, long total, double seconds, int columns);
