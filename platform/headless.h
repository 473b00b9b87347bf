// headless.h: a host with no display, for the recorder and the tests.
//
// The clock is virtual: it stands still while the program works and jumps to the end of each
// pause, so a run costs only the program's own work. Keys come from a script of groups, each
// typed at a given frame; frame k is the k-th present, made as the program enters its k-th
// pause. Set it up with headless_setup(), then run the program with headless_run().
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <span>

// A key as the BIOS holds it (character 0: extended), or Ctrl+Break.
struct ScriptKey {
    std::uint8_t character, scan;
    bool ctrl_break = false;
};

// Keys typed after frame `frame` is taken (0: before the program starts). They are fed to
// the keyboard buffer as it has room, so all of them are worked off before the next pause,
// however many there are.
struct ScriptGroup {
    long frame;
    std::span<const ScriptKey> keys;
};

struct HeadlessSetup {
    std::int64_t calendar_s;             // what calendar_time() gives at start
    std::span<const ScriptGroup> groups; // in rising order of frame
    // Called at each frame, before the clock moves, with its number from 1. Returns false to
    // end the run there.
    bool (*on_frame)(void* context, long frame, Picture picture);
    // Called when the display closes, with the picture as it stood: when the program switches
    // back to text mode, or when the PC ends it (Ctrl-C, Ctrl+Break).
    void (*on_close)(void* context, long frames_taken, Picture picture);
    void* context;
};

// Takes the setup (the spans must outlive the run) and resets the virtual clock.
void headless_setup(const HeadlessSetup& setup);

extern const Host headless_host;

// Boots the PC on `host` (the headless host, or a table that wraps its functions) and runs
// `program` to its end. Returns the program's status, the status the PC ended it with (130
// after Ctrl-C or Ctrl+Break), or -1 when on_frame ended the run.
int headless_run(int (*program)(int, char**), const Host* host = &headless_host);
