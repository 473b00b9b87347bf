// The headless host: virtual clock, scripted keys, frames handed to the caller.
#include "platform/headless.h"

#include <cstdint>

namespace {

struct Headless {
    HeadlessSetup setup;
    std::int64_t now_us;
    long frames;
    std::size_t group; // next group to start typing
    std::size_t key;   // next key of the group being typed
    bool typing;
};

Headless hl;

// How a run ends when the program does not return: thrown from the host's functions, caught
// by headless_run().
struct RunEnd {
    int status;
};

void feed() {
    while (hl.group < hl.setup.groups.size()) {
        const ScriptGroup& g = hl.setup.groups[hl.group];
        if (!hl.typing) {
            if (g.frame > hl.frames) return;
            hl.typing = true;
            hl.key = 0;
        }
        // Ctrl+Break goes in however full the buffer is: the BIOS acts on it, not the buffer.
        for (; hl.key < g.keys.size(); ++hl.key) {
            const ScriptKey& k = g.keys[hl.key];
            if (k.ctrl_break)
                pc_type_break();
            else if (pc_keyboard_room() > 0)
                pc_type_key(k.character, k.scan);
            else
                break;
        }
        if (hl.key < g.keys.size()) return; // buffer full: the rest after the program reads
        hl.typing = false;
        ++hl.group;
    }
}

bool open_display() {
    return true;
}

void close_display() {
    if (hl.setup.on_close) hl.setup.on_close(hl.setup.context, hl.frames, pc_picture());
}

void present(Picture picture) {
    ++hl.frames;
    if (hl.setup.on_frame && !hl.setup.on_frame(hl.setup.context, hl.frames, picture))
        throw RunEnd{-1};
}

std::int64_t now_us() {
    return hl.now_us;
}

void wait_until(std::int64_t t) {
    if (t > hl.now_us) hl.now_us = t;
    feed();
}

std::int64_t calendar_us() {
    return hl.setup.calendar_s * 1000000;
}

void end_run(int status) {
    throw RunEnd{status};
}

} // namespace

void headless_setup(const HeadlessSetup& setup) {
    hl = Headless{};
    hl.setup = setup;
}

const Host headless_host = {open_display, close_display, present,     feed,
                            now_us,       wait_until,    calendar_us, end_run};

int headless_run(int (*program)(int, char**), const Host* host) {
    pc_start(host);
    try {
        return program(0, nullptr);
    } catch (const RunEnd& end) {
        return end.status;
    }
}
