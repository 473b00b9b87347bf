// run_file.h: saved runs. Everything that decides a run's frames, as small text: the seed the
// program read, each key the PC took and each Ctrl+Break with the look at the keyboard at
// which the program saw it, and, when the run ended normally, how many frames it showed.
//
//     ringflow-run 1
//     seed 1766606400
//     key 57 113 16        (look, character, scan)
//     break 980            (look)
//     pause 1200 95        (look, frames: held by Pause in the waits before that look)
//     end 1092 2315        (frames, looks)
//
// Plain C++ on the PC alone, so that every host, the recorder and the page share it. The
// writer hands its text to a sink line by line; the live hosts' file is in run_save.h.
#pragma once

#include "platform/recording.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The run file's format version, on its first line; a reader refuses a newer one. The pause
// line came later within version 1: a reader from before it refuses it by name, as it refuses
// any line it does not know, and every run without a pause reads there as before.
constexpr int run_file_version = 1;

// A run as its file holds it.
struct Run {
    std::int64_t seed = 0;       // what calendar_time() gave the program
    std::vector<PcInput> inputs; // in rising order of look
    long frames = 0;             // frames of the whole run; 0: it was cut short (no end line)
    std::uint64_t looks = 0;     // looks at the keyboard of the whole run (with frames)
};

// The most a run file may hold in each number, past which the reader refuses it.
constexpr std::int64_t run_seed_most = 1000000000000; // seconds, either side of 1970
constexpr std::uint64_t run_look_most = 1000000000000000;
constexpr long run_frames_most = 2000000000; // a long of 32 bits, as on WebAssembly

// The most frames a run is played or recorded for: six days of the PC's ticks.
constexpr long run_play_most = 10000000;

// Where `run` goes past frame `most`: "line N: what", its first line that the program could
// reach only after that frame (its end line, or in a run without one a key or break at a look
// that late), or empty when the whole run is within it. The program pauses for a frame at each
// look at the keyboard that finds no key, and looks twice for each key, so look L comes after
// frame L - 2 - 2 x (inputs before it) at the soonest.
std::string run_past(const Run& run, long most);

// Reads a run file's whole text. On failure returns nothing and sets `error` to one line,
// "line N: what is wrong". A file that ends without its end line (a run cut by a signal or a
// crash) reads as far as it goes, with frames 0; one whose last line has no newline is
// truncated and refused. Lines may end with CR LF as well as LF.
std::optional<Run> parse_run(std::string_view text, std::string& error);

// parse_run in pieces, for a file read as it comes: add() each piece as read, then finish()
// once there is no more. add() returns false as soon as the text cannot be a run file (a line
// longer than any line of one refuses it before its end comes), with `error` set as parse_run
// sets it; finish() returns the run, or nothing with `error` set.
struct RunReader {
    bool add(std::string_view bytes);
    std::optional<Run> finish();
    std::string error;

    // The longest line a run file may have is 64 bytes: "key", three numbers of 19 digits, CR.
    static constexpr std::size_t line_most = 100;

  private:
    bool line(std::string_view line);
    bool fail(const std::string& what);
    Run run;
    std::string partial; // the start of a line whose newline has not come
    std::size_t n = 0;   // lines read
    bool any = false, seen_seed = false, ended = false;
};

// The end line of a run that showed `frames` frames and looked at the keyboard `looks` times:
// "end FRAMES LOOKS" and its newline.
std::string run_end_line(long frames, std::uint64_t looks);

// The end line of the run going now, as the writer would end it here (pc_frames(), pc_looks()).
std::string run_end_line_now();

// The whole text of a run file for `run`, as the writer below would have written it.
std::string run_file_text(const Run& run);

// The playback of `run` for pc_play: its seed and inputs, ending after its last frame when
// `end` is set. Points into `run`, which must outlive it.
PcPlayback run_playback(const Run& run, bool end);

// Where the writer's text goes: each call is one or more whole lines, to be kept at once (a
// run may be cut at any moment after). Returns false when it could not keep them; the writer
// then stops writing.
using RunSink = bool (*)(void* context, std::string_view lines);

// Starts recording the run about to begin: writes the first line and reports the PC's seed
// and inputs (pc_record) to the sink as they come. Called before the program's main, before or
// after pc_start.
void run_writer_start(RunSink sink, void* context);

// Ends the recording with the end line (pc_frames(), pc_looks()) and stops reporting.
// Called once the run is over, whatever ended it; does nothing when no recording is going.
void run_writer_finish();

// The lines run_writer_finish would write now (a hold by Pause under way, the end line), for a
// copy of a run that is still going; nothing before the program has shown a frame.
std::string run_writer_tail();

// For a signal's handler that ends the process at once: the lines run_writer_finish would
// write now, put into `out` (at least run_end_line_most bytes) without allocating, and the
// recording stopped. Returns the line's length; 0 when there is nothing to write. Async-signal-
// safe, so long as no line is being handed to the sink meanwhile.
constexpr std::size_t run_end_line_most = 128;
std::size_t run_writer_end_line(char* out);

// Whether the sink refused a write: the recording stopped there.
bool run_writer_failed();
