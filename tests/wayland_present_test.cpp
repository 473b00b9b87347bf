#include "platform/wayland/present.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool same(Rect a, Rect b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

TEST(WaylandBuffers, UnionIgnoresEmptyRectangles) {
    Rect none{0, 0, 0, 0}, a{10, 20, 30, 40}, b{5, 25, 15, 60};
    EXPECT_TRUE(same(rect_union(none, a), a));
    EXPECT_TRUE(same(rect_union(a, none), a));
    EXPECT_TRUE(same(rect_union(a, b), Rect{5, 20, 30, 60}));
    EXPECT_TRUE(same(rect_union(Rect{50, 50, 50, 90}, a), a)); // zero width counts as empty
}

// A run of frames: at each, the compositor releases some buffers, then a frame is asked for.
// A buffer handed out is drawn (it lacks nothing more) and given to the compositor.
TEST(WaylandBuffers, EachBufferIsGivenWhatItMissedWhileTheOtherWasShown) {
    const Rect none{0, 0, 0, 0};
    struct Step {
        bool release[2];
        int width, height;
        Rect changed;
        int slot;   // expected, -1: both with the compositor
        Rect stale; // what the slot handed out lacks
    } steps[] = {
        // Two fresh buffers, each made whole.
        {{false, false}, 640, 480, {0, 0, 640, 480}, 0, {0, 0, 640, 480}},
        {{false, false}, 640, 480, {100, 100, 200, 200}, 1, {0, 0, 640, 480}},
        // The first back: it missed the second's frame and this one's change.
        {{true, false}, 640, 480, {300, 300, 310, 310}, 0, {100, 100, 310, 310}},
        // Both with the compositor: skipped, and nothing of it lost.
        {{false, false}, 640, 480, {0, 0, 50, 50}, -1, none},
        {{false, true}, 640, 480, {600, 400, 610, 410}, 1, {0, 0, 610, 410}},
        // Nothing changed: a free buffer still lacks what the other showed.
        {{true, false}, 640, 480, none, 0, {0, 0, 610, 410}},
        // Resized: the free buffer is made anew at the new size, whole.
        {{false, true}, 800, 600, {0, 0, 800, 600}, 1, {0, 0, 800, 600}},
        // The one of the old size is the only free one: made anew as well.
        {{true, false}, 800, 600, {10, 10, 20, 20}, 0, {0, 0, 800, 600}},
        {{true, true}, 800, 600, {10, 10, 20, 20}, 1, {10, 10, 20, 20}},
    };
    BufferSlot slots[2] = {};
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        for (int i = 0; i < 2; ++i)
            if (s.release[i]) slots[i].busy = false;
        int got = pick_slot(slots, s.width, s.height, s.changed);
        ASSERT_EQ(got, s.slot);
        if (got < 0) continue;
        EXPECT_EQ(slots[got].width, s.width);
        EXPECT_EQ(slots[got].height, s.height);
        EXPECT_TRUE(same(slots[got].stale, s.stale))
            << slots[got].stale.x0 << "," << slots[got].stale.y0 << " " << slots[got].stale.x1
            << "," << slots[got].stale.y1;
        slots[got].stale = none;
        slots[got].busy = true;
    }
}

// wl_shm describes a pool's bytes and a buffer's rows as 32-bit signed numbers: the scale falls
// back until the buffer fits, and nothing overflows on the way.
TEST(WaylandBuffers, ScaleFallsBackUntilTheBufferFitsInWlShmSizes) {
    struct Case {
        int width, height, scale, expected;
    } cases[] = {
        {960, 720, 1, 1},
        {960, 720, 2, 2},
        {16384, 16384, 1, 1}, // 1 GiB
        {16384, 16384, 2, 1}, // 4 GiB at 2
        {16384, 16384, 3, 1}, // 9 GiB at 3
        {11585, 11585, 2, 2}, // just under 2 GiB at 2
        {11586, 11586, 2, 1}, // just over
        {23170, 23170, 1, 1}, // the largest square at 1
        {23171, 23171, 1, 0}, // none
        {536870911, 1, 1, 1}, // the longest row: 2^31 - 4 bytes
        {536870912, 1, 1, 0}, // a row of 2^31 bytes
        {2147483647, 2147483647, 1, 0},
        {320, 200, 2147483647, 91}, // a compositor's absurd scale: the largest that fits
        {0, 200, 1, 0},
        {320, -1, 1, 0},
        {320, 200, 0, 1}, // no scale given: 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.scale));
        EXPECT_EQ(buffer_scale(c.width, c.height, c.scale), c.expected);
    }
}

TEST(WaylandBuffers, PrefersTheFreeBufferOfTheSizeAsked) {
    BufferSlot slots[2] = {{false, 320, 200, {0, 0, 0, 0}}, {false, 640, 400, {0, 0, 0, 0}}};
    EXPECT_EQ(pick_slot(slots, 640, 400, {1, 1, 2, 2}), 1);
    EXPECT_EQ(slots[0].width, 320); // the other left as it was
    EXPECT_TRUE(same(slots[1].stale, Rect{1, 1, 2, 2}));
}

} // namespace
