#include "platform/draw/canvas.h"
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Right and bottom edges are exclusive: the single pixel at 300,150 is {300, 150, 301, 151}.
bool same(Rect a, Rect b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// A picture with index 1 in a 3 x 2 block and index 2 at one pixel, the rest 0.
struct Fixture {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64000, 0);
    std::vector<std::uint8_t> colours = std::vector<std::uint8_t>(768, 0);
    Fixture() {
        for (int y = 50; y < 52; ++y)
            for (int x = 10; x < 13; ++x) pixels[y * 320 + x] = 1;
        pixels[150 * 320 + 300] = 2;
    }
    // Points into the fixture's own vectors, so the fixture must outlive it, and an edit to them
    // is seen by the next take_picture.
    Picture picture() const { return {pixels.data(), colours.data()}; }
};

TEST(Canvas, ChangedRectangleIsWhereTheChangedColoursAre) {
    Fixture f;
    auto shown = std::make_unique<ShownPicture>();
    EXPECT_TRUE(same(take_picture(*shown, f.picture()), {0, 0, 320, 200})) << "first: all";
    EXPECT_TRUE(take_picture(*shown, f.picture()).empty()) << "nothing changed";
    f.colours[1 * 3 + 2] = 63;
    EXPECT_TRUE(same(take_picture(*shown, f.picture()), {10, 50, 13, 52})) << "index 1's block";
    f.colours[1 * 3] = 5, f.colours[2 * 3 + 1] = 7;
    EXPECT_TRUE(same(take_picture(*shown, f.picture()), {10, 50, 301, 151})) << "both";
    f.colours[200 * 3] = 9; // shown nowhere
    EXPECT_TRUE(take_picture(*shown, f.picture()).empty()) << "an index not in the picture";
    // One changed pixel is enough to report the whole picture; only colour changes are narrowed to
    // a rectangle.
    f.pixels[0] = 2;
    EXPECT_TRUE(same(take_picture(*shown, f.picture()), {0, 0, 320, 200})) << "pixels: all";
    f.colours[2 * 3] = 1;
    EXPECT_TRUE(same(take_picture(*shown, f.picture()), {0, 0, 301, 151}))
        << "index 2 now also at the corner";
    // An empty rectangle adds nothing to a union; counting its corner would give {0, 0, 3, 4}.
    EXPECT_TRUE(same(rect_union({0, 0, 0, 0}, {1, 2, 3, 4}), {1, 2, 3, 4}));
    EXPECT_TRUE(same(rect_union({5, 5, 6, 6}, {1, 2, 3, 4}), {1, 2, 6, 6}));
}

TEST(Canvas, RelayoutPaintsTheBarsAndLaterDrawsOnlyWhatChanged) {
    Fixture f;
    auto shown = std::make_unique<ShownPicture>();
    take_picture(*shown, f.picture());
    const int w = 700, h = 480; // the picture 640 x 480 at x 30: bars of 30 either side
    const std::uint32_t garbage = 0x12345678u, black = 0xFF000000u;
    std::vector<std::uint32_t> image(w * h, garbage), scratch;
    Canvas c{reinterpret_cast<std::uint8_t*>(image.data()), w * 4, w, h};
    std::uint32_t colours[256] = {black, 0xFFFFFFFFu, 0xFF00FF00u};
    Layout layout;
    // The source rectangle is empty, yet relayout draws everything.
    Rect drawn = draw_picture(c, *shown, colours, black, layout, true, {0, 0, 0, 0}, scratch);
    EXPECT_TRUE(same(drawn, {0, 0, w, h}));
    EXPECT_EQ(layout.x, 30);
    for (int y = 0; y < h; ++y)
        for (int x : {0, 29, 670, 699}) ASSERT_EQ(image[y * w + x], black) << x << "," << y;
    for (std::uint32_t v : image) ASSERT_NE(v, garbage); // all of it drawn
    // Column 52 and row 121 lie inside the block, where neighbouring source pixels are index 1
    // too, so blending still gives pure white.
    EXPECT_EQ(image[static_cast<int>(50.5 * 2.4) * w + 30 + 11 * 2], 0xFFFFFFFFu);

    // Afterwards only the rectangle the change reads is drawn and reported.
    std::fill(image.begin(), image.end(), garbage);
    Rect src{10, 50, 13, 52};
    drawn = draw_picture(c, *shown, colours, black, layout, false, src, scratch);
    Rect want = output_rect(layout, src);
    EXPECT_TRUE(same(drawn, want));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool inside = x >= want.x0 && x < want.x1 && y >= want.y0 && y < want.y1;
            // Checks both ways: no pixel inside is left out, and none outside is touched.
            ASSERT_EQ(image[y * w + x] != garbage, inside) << x << "," << y;
        }
}

// wl_shm's formats are little-endian whatever the processor: blue, green, red, alpha in memory.
TEST(Canvas, LittleEndianPixelsAreBlueGreenRedAlphaInMemory) {
    std::uint8_t colours[768] = {};
    colours[3] = 63, colours[4] = 32, colours[5] = 1; // entry 1
    std::uint32_t out[256];
    colours_to_little_argb(colours, out);
    std::uint8_t bytes[8];
    std::memcpy(bytes, out, sizeof bytes);
    const std::uint8_t want[8] = {0, 0, 0, 0xFF, 0x04, 0x82, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes, want, sizeof want), 0);
    std::uint32_t pixel = little_endian_pixel(0x11223344u);
    std::memcpy(bytes, &pixel, 4);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[3], 0x11);
}

TEST(Canvas, ColoursInTheWindowsPixelFormat) {
    std::uint8_t colours[768] = {};
    // Widened to 8 bits by repeating the top bits below: 63 gives 0xFF, 32 gives 0x82 and 1 gives
    // 0x04.
    colours[3] = 63, colours[4] = 32, colours[5] = 1; // entry 1
    struct Case {
        std::uint32_t masks[3];
        std::uint32_t black, one;
    } cases[] = {
        // 8 bits each, alpha above: the common case.
        {{0xFF0000, 0xFF00, 0xFF}, 0xFF000000u, 0xFFFF8204u},
        // The other way round.
        {{0xFF, 0xFF00, 0xFF0000}, 0xFF000000u, 0xFF0482FFu},
        // 10 bits each (depth 30): the 8 bits widened as 6 became 8, 2 bits of alpha.
        {{0x3FF00000, 0xFFC00, 0x3FF},
         0xC0000000u,
         0xC0000000u | 0x3FFu << 20 | 0x20Au << 10 | 0x010u},
        // 5-6-5 in the low half: narrowed, the rest set.
        {{0xF800, 0x7E0, 0x1F}, 0xFFFF0000u, 0xFFFF0000u | 0x1Fu << 11 | 0x20u << 5 | 0x0u},
    };
    for (const Case& c : cases) {
        std::uint32_t out[256];
        colours_to_format(colours, c.masks, out);
        // Entry 0 has no colour, so only the bits outside the three masks are set.
        EXPECT_EQ(out[0], c.black) << std::hex << c.masks[0];
        EXPECT_EQ(out[1], c.one) << std::hex << c.masks[0];
    }
}

TEST(Canvas, AZeroedBufferNeedsOnlyThePixelsThatAreNotBlack) {
    // Index 5 (red) in a block; index 7 black, in it and far outside; index 9 red but unused.
    std::vector<std::uint8_t> pixels(64000, 0);
    for (int y = 50; y < 60; ++y)
        for (int x = 100; x < 121; ++x) pixels[y * 320 + x] = (x == 110) ? 7 : 5;
    pixels[190 * 320 + 5] = 7;
    std::uint8_t palette[768] = {};
    palette[5 * 3] = 63, palette[9 * 3] = 40;
    static ShownPicture shown; // large: not on the stack
    shown.valid = false;
    take_picture(shown, {pixels.data(), palette});
    Rect lit = lit_rect(shown);
    EXPECT_EQ(std::vector<int>({lit.x0, lit.y0, lit.x1, lit.y1}),
              std::vector<int>({100, 50, 121, 60}));

    // Drawn whole, or only where it is lit into a black buffer: the same picture.
    std::uint32_t colours[256];
    colours_to_argb(palette, colours);
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1000, 600}}) {
        Layout l = fit_4_3(w, h);
        std::vector<std::uint32_t> whole(static_cast<std::size_t>(w) * h, 0), part = whole, scratch;
        draw_scaled(l, pixels.data(), colours, output_rect(l, {0, 0, 320, 200}),
                    reinterpret_cast<std::uint8_t*>(whole.data()), w * 4, scratch);
        draw_scaled(l, pixels.data(), colours, output_rect(l, lit),
                    reinterpret_cast<std::uint8_t*>(part.data()), w * 4, scratch);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < whole.size(); ++i)
            differ += (whole[i] & 0xFFFFFF) != (part[i] & 0xFFFFFF);
        EXPECT_EQ(differ, 0u) << w << "x" << h;
    }

    // All black: nothing to draw.
    std::uint8_t dark[768] = {};
    take_picture(shown, {pixels.data(), dark});
    EXPECT_TRUE(lit_rect(shown).empty());
}

} // namespace
