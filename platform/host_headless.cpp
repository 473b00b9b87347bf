// The headless host: virtual clock, scripted keys, frames handed to the caller.
#include "headless.h"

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

void feed() {
    while (hl.group < hl.setup.groups.size()) {
        const ScriptGroup& g = hl.setup.groups[hl.group];
        if (!hl.typing) {
            if (g.frame > hl.frames) return;
            hl.typing = true;
            hl.key = 0;
        }
        while (hl.key < g.keys.size() && pc_keyboard_room() > 0) {
            pc_type_key(g.keys[hl.key].character, g.keys[hl.key].scan);
            ++hl.key;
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
    if (hl.setup.on_frame) hl.setup.on_frame(hl.setup.context, hl.frames, picture);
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

} // namespace

void headless_setup(const HeadlessSetup& setup) {
    hl = Headless{};
    hl.setup = setup;
}

const Host headless_host = {open_display, close_display, present,    feed,
                            now_us,       wait_until,    calendar_us};
