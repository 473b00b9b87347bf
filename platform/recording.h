// recording.h: what the PC tells whoever saves a run, and how it plays one back: the keys it
// took with the look at the keyboard at which the program saw each, and its frames and looks
// so far. The run file's text is run_file.h; its file on disk run_save.h.
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <span>

// A key the PC took into its keyboard buffer (a key dropped by the full buffer is none), a
// Ctrl+Break, or a Pause that held the program, with the moment the program sees it: `look` counts
// the PC's looks at the keyboard (each key call's take_events of the host) from 1, and a key taken
// during look P, or in the waits between look P-1 and look P, is seen at look P, since nothing
// observes the buffer in between. Typed again at the same looks, the same inputs give the same run.
//
// A Pause holds the program in the waits before look `look` (pc_type_pause in host.h): it waits
// tick by tick, showing a frame at each tick it is still held, `hold_frames` of them, and goes
// on after the tick in which the key that ended the hold came.
struct PcInput {
    std::uint64_t look;
    std::uint8_t character, scan; // as pc_type_key; both 0 for a break or a pause
    bool ctrl_break;
    bool pause = false;
    long hold_frames = 0; // for a pause
};

// What decides a run's frames, as the PC reports it to whoever records the run (run_file.h).
// Either function may be null.
struct PcRecorder {
    void (*seed)(std::int64_t calendar_s); // what calendar_time() gave, at its first call
    void (*input)(const PcInput& input);   // each key taken, each Ctrl+Break, as it happens,
                                           // and each Pause once its hold has ended
};

// A hold by Pause under way (not one a playback makes): sets `out` to its input as it would be
// reported if it ended now, for a run that ends while held. Async-signal-safe.
bool pc_holding(PcInput& out);

// Sets the recorder the PC reports to (null: none). It stays through pc_start.
void pc_record(const PcRecorder* recorder);

// A recorded run for the PC to play instead of the host's keys: calendar_time() gives `seed`
// and each input is typed at its look at the keyboard. Keys the host types are not given to
// the program, but ESC (character 27) ends it with status 0, as closing the window does.
// With `end`, the PC ends the program with status 0 once frame `frames` has shown for its
// tick and look `looks` has come, where the run ended (or, when `frames` is 0, at the first
// frame or wait for a key after the last input has been typed).
struct PcPlayback {
    std::int64_t seed;
    std::span<const PcInput> inputs; // in rising order of look
    long frames;
    std::uint64_t looks;
    bool end;
};

// Sets the run the PC plays (null: none; it and its inputs must outlive the run). It stays
// through pc_start, which starts it again from its beginning.
void pc_play(const PcPlayback* playback);

// Frames shown so far, counted from 1: the presents at the program's pauses, and those of
// wait_key after it has waited for a key (the headless host's frames, as its clock moves only
// in waits). Presents during a burst of keys are not frames.
long pc_frames();

// Looks at the keyboard so far (the count PcInput::look is in).
std::uint64_t pc_looks();
