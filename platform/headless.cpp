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

Headless headless;

// How a run ends when the program does not return: thrown from the host's functions, caught
// by headless_run().
struct RunEnd {
    int status;
};

void take_events() {
    while (headless.group < headless.setup.groups.size()) {
        const ScriptGroup& g = headless.setup.groups[headless.group];
        if (!headless.typing) {
            if (g.frame > headless.frames) return;
            headless.typing = true;
            headless.key = 0;
        }
        // Ctrl+Break goes in however full the buffer is: the BIOS acts on it, not the buffer.
        for (; headless.key < g.keys.size(); ++headless.key) {
            const ScriptKey& k = g.keys[headless.key];
            if (k.ctrl_break)
                pc_type_break();
            else if (pc_keyboard_room() > 0)
                pc_type_key(k.character, k.scan);
            else
                break;
        }
        if (headless.key < g.keys.size()) return; // buffer full: the rest after the program reads
        headless.typing = false;
        ++headless.group;
    }
}

bool open_display() {
    return true;
}

void close_display() {
    if (headless.setup.on_close)
        headless.setup.on_close(headless.setup.context, headless.frames, pc_picture());
}

void present(Picture picture) {
    ++headless.frames;
    if (headless.setup.on_frame &&
        !headless.setup.on_frame(headless.setup.context, headless.frames, picture))
        throw RunEnd{-1};
}

std::int64_t now_us() {
    return headless.now_us;
}

void wait_until(std::int64_t t) {
    if (t > headless.now_us) headless.now_us = t;
    take_events();
}

std::int64_t calendar_us() {
    return headless.setup.calendar_s * 1000000;
}

void end_run(int status) {
    throw RunEnd{status};
}

} // namespace

void headless_setup(const HeadlessSetup& setup) {
    headless = Headless{};
    headless.setup = setup;
}

const Host headless_host = {open_display, close_display, present,     take_events,
                            now_us,       wait_until,    calendar_us, end_run};

int headless_run(int (*program)(int, char**), const Host* host) {
    pc_start(host);
    try {
        return program(0, nullptr);
    } catch (const RunEnd& end) {
        return end.status;
    }
}
