// The line of text in the black bars: where it goes for each window, its glyphs, what it fills.
#include "platform/draw/bar_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Edges are half-open, so a rectangle that shares an edge with `in` still counts as inside.
bool inside(Rect r, Rect in) {
    return r.x0 >= in.x0 && r.y0 >= in.y0 && r.x1 <= in.x1 && r.y1 <= in.y1;
}

// The comparisons are strict: rectangles that only touch do not overlap. At 1920x1080 the picture
// starts at x 240, so a box ending at x1 = 240 is still wholly on the bar.
bool overlaps(Rect a, Rect b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

TEST(BarText, OnTheBarsWhereTheyAreWideEnoughElseAtTheFoot) {
    const std::string name = "Saved ringflow-20261225-105508.png";
    struct Case {
        int w, h;
        // True where the bars can hold the text. 1280x1024 leaves 32 rows above and below a
        // 1280x960 picture; 1600x1200 and 1440x1080 are exactly 4:3 and have no bars; those of
        // 320x200 are under 30 pixels wide, so the text must cover the picture.
        bool on_bars;
    } cases[] = {{1920, 1080, true},  {2560, 1080, true},  {1280, 1024, true},
                 {1600, 1200, false}, {1440, 1080, false}, {320, 200, false}};
    for (const Case& k : cases) {
        Layout l = fit_4_3(k.w, k.h);
        Rect window{0, 0, k.w, k.h}, picture{l.x, l.y, l.x + l.width, l.y + l.height};
        BarText t = bar_text(l, k.w, k.h, name);
        // Fatal, because front() and back() below need at least one rectangle.
        ASSERT_FALSE(t.white.empty()) << k.w << "x" << k.h;
        EXPECT_TRUE(inside(t.box, window)) << k.w << "x" << k.h;
        EXPECT_EQ(overlaps(t.box, picture), !k.on_bars) << k.w << "x" << k.h;
        for (const Rect& r : t.white) EXPECT_TRUE(inside(r, t.box));
        // The file's name on one line: its letters share one row of glyphs.
        int first = t.white.front().y0, last = t.white.back().y0;
        EXPECT_GT(last, first) << "two lines: Saved, then the name";
    }
    EXPECT_TRUE(bar_text(fit_4_3(1920, 1080), 1920, 1080, "").white.empty());
    EXPECT_TRUE(bar_text(fit_4_3(4, 4), 4, 4, name).white.empty()) << "no room: nothing";
}

TEST(BarText, EveryCharacterOfAsciiItsOwnGlyphLowerCaseAsItIs) {
    std::string chars;
    // The space is left out, since it lights no cell and the check for an empty shape would fail.
    for (char c = '!'; c <= '~'; ++c) chars += c;
    Layout l = fit_4_3(1920, 1080);
    // Offsets are taken from the box's corner, so glyphs compare by form and not by where the text
    // lands in the window.
    auto shape = [&](std::string_view c) {
        BarText t = bar_text(l, 1920, 1080, c);
        std::vector<int> cells;
        for (const Rect& r : t.white)
            cells.insert(cells.end(), {r.x0 - t.box.x0, r.y0 - t.box.y0, r.x1 - r.x0, r.y1 - r.y0});
        return cells;
    };
    std::map<std::vector<int>, char> seen;
    for (char c : chars) {
        // emplace keeps the earlier entry when the shape is already there, so `at->second` names
        // the character it collides with.
        auto [at, fresh] = seen.emplace(shape(std::string(1, c)), c);
        EXPECT_TRUE(fresh) << c << " looks like " << at->second;
        EXPECT_FALSE(at->first.empty()) << c;
    }
    EXPECT_NE(shape("saved ringflow"), shape("SAVED RINGFLOW"));
    // The first two bytes are one UTF-8 character and give one '?'; the control byte gives the
    // other.
    EXPECT_EQ(shape("\xc3\xa9\x01"), shape("??")) << "what the font lacks is a '?'";
    // The lower case's descenders reach below the capitals' foot, its x-height not above it.
    auto lowest = [&](std::string_view c) {
        int most = 0;
        for (const Rect& r : bar_text(l, 1920, 1080, c).white) most = std::max(most, r.y1);
        return most;
    };
    EXPECT_GT(lowest("Eg"), lowest("EE"));
    EXPECT_EQ(lowest("Ea"), lowest("EE"));
}

TEST(BarText, FillsItsBoxAndNothingElse) {
    int w = 1920, h = 1080;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h, 0x12345678);
    Canvas c{reinterpret_cast<std::uint8_t*>(pixels.data()), w * 4, w, h};
    BarText t = bar_text(fit_4_3(w, h), w, h, "Not saved: No space left on device");
    Rect drawn = fill_bar_text(c, t, 0xFF000000, 0xFFFFFFFF);
    EXPECT_TRUE(drawn.x0 == t.box.x0 && drawn.y1 == t.box.y1);
    long white = 0, area = 0;
    for (const Rect& r : t.white) area += long{r.x1 - r.x0} * (r.y1 - r.y0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t p = pixels[static_cast<std::size_t>(y) * w + x];
            // The pixel as a 1 x 1 rectangle, to use the same half-open test.
            bool in = inside({x, y, x + 1, y + 1}, t.box);
            if (!in) {
                ASSERT_EQ(p, 0x12345678u) << x << "," << y;
            } else {
                ASSERT_TRUE(p == 0xFF000000u || p == 0xFFFFFFFFu) << x << "," << y;
            }
            white += p == 0xFFFFFFFFu;
        }
    // A pixel covered by two rectangles would count twice in `area` but once in `white`: two 2 x 2
    // cells sharing one pixel give 8 against 7.
    EXPECT_EQ(white, area) << "lit cells do not overlap";
}

} // namespace
