// Runs the real program on the headless host, in-process, for tests.
#pragma once

#include "demo/driver.h"
#include "platform/headless.h"
#include "platform/pc.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

struct Outcome {
    std::vector<std::array<std::uint8_t, 768>> colours; // per frame
    std::vector<std::int64_t> times_us;                 // virtual time of each frame
    long frames = 0;                                    // frames taken
    std::array<std::uint8_t, 64000> pixels{};           // as at the end
    int status = -1;     // main's result, the PC's (130 after a break), -1 if stopped
    bool closed = false; // the display was closed: text mode, or the PC ended it
};

// Runs until `frames` frames are taken or the program ends; `each_frame` (if set) runs at
// every frame, before the clock moves. Each frame's colours and time are kept if `keep`.
inline Outcome run_program(std::int64_t seed, std::vector<ScriptGroup> groups, long frames,
                           std::function<void(long)> each_frame = {}, bool keep = true) {
    struct Ctx {
        Outcome run;
        long frames;
        std::function<void(long)> each;
        bool keep;
    } ctx{Outcome{}, frames, std::move(each_frame), keep};
    auto on_frame = [](void* c, long frame, Picture p) {
        auto& x = *static_cast<Ctx*>(c);
        x.run.frames = frame;
        if (x.keep) {
            std::array<std::uint8_t, 768> col;
            std::copy(p.colours, p.colours + 768, col.begin());
            x.run.colours.push_back(col);
            x.run.times_us.push_back(headless_host.now_us());
        }
        if (x.each) x.each(frame);
        return frame != x.frames;
    };
    auto on_close = [](void* c, long, Picture) { static_cast<Ctx*>(c)->run.closed = true; };
    static std::vector<ScriptGroup> kept;
    kept = std::move(groups);
    headless_setup({seed, kept, on_frame, on_close, &ctx});
    ctx.run.status = headless_run(demo::main);
    std::copy(framebuffer, framebuffer + 64000, ctx.run.pixels.begin());
    return ctx.run;
}

// Palette entry k of a colour table, as {r, g, b}.
inline std::array<int, 3> entry(const std::array<std::uint8_t, 768>& c, int k) {
    return {c[k * 3], c[k * 3 + 1], c[k * 3 + 2]};
}
