// The terminal's half-block picture: fitted in the cells, only what changed written, and the
// colours the terminal has.
#include "platform/terminal/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(TerminalCanvas, FitsAtFourToThreeAndWritesOnlyChanges) {
    std::vector<std::uint8_t> pixels(64000, 0), colours(768, 0);
    for (int y = 50; y < 150; ++y)
        for (int x = 100; x < 220; ++x) pixels[y * 320 + x] = 1;
    colours[3] = 63, colours[4] = 0, colours[5] = 0; // entry 1 red
    TermCanvas c;
    c.resize(80, 24);
    std::string first;
    c.draw({pixels.data(), colours.data()}, first);
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos); // black all over first
    // 80 x 24 cells are 80 x 48 half cells: the picture is 64 x 48 from column 9, and its
    // red block (x 100 to 219 of 320) starts 20 half cells in: at column 29.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, std::regex("\x1b\\[(\\d+);(\\d+)H")));
    EXPECT_EQ(std::stoi(m[2]), 29);
    std::string again;
    c.draw({pixels.data(), colours.data()}, again);
    EXPECT_EQ(again, ""); // nothing changed, nothing written

    colours[3] = 40; // a darker red
    std::string change;
    c.draw({pixels.data(), colours.data()}, change);
    EXPECT_FALSE(change.empty());
    EXPECT_EQ(change.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(change.find(";162;0;0m"), std::string::npos); // 40 -> 162
    EXPECT_LT(change.size(), first.size());
    // Whole rows of one colour: one cursor move per row, one colour for the lot.
    auto count = [&](const char* pattern) {
        std::regex re(pattern);
        return std::distance(std::sregex_iterator(change.begin(), change.end(), re),
                             std::sregex_iterator());
    };
    std::ptrdiff_t moves = count("\x1b\\[\\d+;\\d+H");
    EXPECT_LE(moves, 24);
    std::ptrdiff_t colours_set = count("\x1b\\[[34]8;2;");
    EXPECT_LE(colours_set, 6); // the edges blend, the inside is one colour
}

// A terminal that understands what the canvas writes: cursor moves, colours (24-bit, 256
// and 16: held as the codes they were given by), the clear, and the four characters it
// draws with.
struct Replay {
    int cols, rows;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cells; // top, bottom
    std::uint32_t fg = 0xFFFFFF, bg = 0;
    int x = 0, y = 0;
    Replay(int c, int r) : cols(c), rows(r), cells(static_cast<std::size_t>(c) * r, {7, 7}) {}
    void apply(const std::string& s) {
        for (std::size_t i = 0; i < s.size();) {
            if (s[i] == '\x1b') {
                std::size_t end = s.find_first_of("HmJ", i);
                std::string body = s.substr(i + 2, end - i - 2);
                std::vector<int> p;
                for (std::size_t a = 0; a <= body.size();) {
                    std::size_t b = body.find(';', a);
                    if (b == std::string::npos) b = body.size();
                    p.push_back(b > a ? std::stoi(body.substr(a, b - a)) : 0);
                    a = b + 1;
                }
                if (s[end] == 'H') y = p[0] - 1, x = p[1] - 1;
                if (s[end] == 'J') std::fill(cells.begin(), cells.end(), std::pair{bg, bg});
                for (std::size_t j = 0; s[end] == 'm' && j < p.size(); ++j)
                    if ((p[j] == 38 || p[j] == 48) && j + 4 < p.size() && p[j + 1] == 2) {
                        std::uint32_t c =
                            static_cast<std::uint32_t>(p[j + 2] << 16 | p[j + 3] << 8 | p[j + 4]);
                        (p[j] == 38 ? fg : bg) = c;
                        j += 4;
                    } else if ((p[j] == 38 || p[j] == 48) && j + 2 < p.size() && p[j + 1] == 5) {
                        (p[j] == 38 ? fg : bg) = static_cast<std::uint32_t>(p[j + 2]);
                        j += 2;
                    } else if (p[j] >= 30 && p[j] <= 37) {
                        fg = static_cast<std::uint32_t>(p[j] - 30);
                    } else if (p[j] >= 90 && p[j] <= 97) {
                        fg = static_cast<std::uint32_t>(p[j] - 90 + 8);
                    } else if (p[j] >= 40 && p[j] <= 47) {
                        bg = static_cast<std::uint32_t>(p[j] - 40);
                    } else if (p[j] != 0) {
                        ADD_FAILURE() << "unexpected colour code " << p[j];
                    }
                i = end + 1;
                continue;
            }
            auto& cell = cells[static_cast<std::size_t>(y) * cols + x++];
            if (s.compare(i, 3, "\xe2\x96\x80") == 0)
                cell = {fg, bg}, i += 3;
            else if (s.compare(i, 3, "\xe2\x96\x84") == 0)
                cell = {bg, fg}, i += 3;
            else if (s.compare(i, 3, "\xe2\x96\x88") == 0)
                cell = {fg, fg}, i += 3;
            else if (s[i] == ' ')
                cell = {bg, bg}, ++i;
            else
                ADD_FAILURE() << "unexpected byte " << int(s[i]), ++i;
        }
    }
};

TEST(TerminalCanvas, ChangesOnlyEverAddUpToTheWholePicture) {
    // Frames drawn one after another, diffed, must leave the screen as a fresh draw of the
    // last one does, in each kind of colour; and where a half cell covers one pixel, it
    // shows that pixel's colour, or the nearest the terminal has (on the Linux console, a
    // bottom half that is not one of the 8 backgrounds takes its darker twin only where the
    // top is not one of them either).
    std::vector<std::uint8_t> pixels(64000, 0);
    for (int i = 0; i < 64000; ++i)
        pixels[i] = static_cast<std::uint8_t>((i % 320 / 7 + i / 320 / 5) % 6);
    for (TermColours mode : {TermColours::direct, TermColours::xterm256, TermColours::console16})
        for (auto [cols, rows] :
             {std::pair{320, 120}, std::pair{80, 24}, std::pair{200, 60}, std::pair{1, 1},
              std::pair{3, 1}, std::pair{2, 9}, std::pair{500, 300}}) {
            auto code = [mode](std::uint32_t rgb) -> std::uint32_t {
                return mode == TermColours::direct     ? rgb
                       : mode == TermColours::xterm256 ? nearest_xterm256(rgb)
                                                       : nearest_console16(rgb);
            };
            TermCanvas live;
            live.resize(cols, rows);
            live.set_colours(mode);
            Replay screen(cols, rows);
            std::vector<std::uint8_t> colours(768, 0);
            for (int frame = 0; frame < 12; ++frame) {
                for (int k = 1; k < 6; ++k)
                    for (int c = 0; c < 3; ++c)
                        colours[k * 3 + c] =
                            static_cast<std::uint8_t>((k * 11 + c * 7 + frame * (k % 3)) % 64);
                std::string out;
                live.draw({pixels.data(), colours.data()}, out);
                screen.apply(out);
            }
            TermCanvas fresh;
            fresh.resize(cols, rows);
            fresh.set_colours(mode);
            Replay whole(cols, rows);
            std::string out;
            fresh.draw({pixels.data(), colours.data()}, out);
            whole.apply(out);
            EXPECT_TRUE(screen.cells == whole.cells)
                << cols << "x" << rows << " mode " << int(mode);
            if (cols == 320) {
                // Row 60 shows picture rows 100 and 101, one cell a pixel.
                auto at = [&](int x, int y) {
                    const std::uint8_t* c = &colours[pixels[y * 320 + x] * 3];
                    return code(std::uint32_t{dac_to_8bit(c[0])} << 16 |
                                std::uint32_t{dac_to_8bit(c[1])} << 8 | dac_to_8bit(c[2]));
                };
                for (int x = 0; x < 320; ++x) {
                    std::uint32_t top = at(x, 100), bottom = at(x, 101);
                    if (mode == TermColours::console16 && top >= 8 && bottom >= 8 && top != bottom)
                        bottom -= 8;
                    ASSERT_EQ(screen.cells[60 * 320 + x], std::pair(top, bottom)) << x;
                }
            }
        }
}

TEST(TerminalCanvas, SmallTerminalsAverageThePixelsACellCovers) {
    // Alternating black and white columns: at 80 columns each half cell covers five columns,
    // so it shows their mix (two or three whites of five), never pure black or white.
    std::vector<std::uint8_t> pixels(64000, 0), colours(768, 0);
    for (int i = 0; i < 64000; ++i) pixels[i] = (i % 320) % 2;
    colours[3] = colours[4] = colours[5] = 63;
    TermCanvas c;
    c.resize(80, 24);
    std::string out;
    c.draw({pixels.data(), colours.data()}, out);
    std::regex colour("\x1b\\[[34]8;2;(\\d+);(\\d+);(\\d+)m");
    int seen = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), colour);
         it != std::sregex_iterator(); ++it) {
        int r = std::stoi((*it)[1]);
        if (it->position() < 20) continue; // the black clearing
        EXPECT_TRUE(r == 102 || r == 153) << r;
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

TEST(TerminalColours, NearestOfWhatTheTerminalHas) {
    struct Case {
        std::uint32_t rgb;
        int xterm, console;
    } cases[] = {
        {0x000000, 16, 0},  {0xFFFFFF, 231, 15}, {0xFF0000, 196, 1},  {0x0000FF, 21, 4},
        {0x5F87AF, 67, 7},  {0x808080, 244, 7},  {0x121212, 233, 0},  {0x303030, 236, 8},
        {0xAA5500, 130, 3}, {0x00AAAA, 37, 6},   {0x55FF55, 83, 10},  {0x2F2F2F, 236, 8},
        {0x30FF00, 82, 10}, {0xFFFF55, 227, 11}, {0xEEEEEE, 255, 15}, {0x0A0A0A, 232, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearest_xterm256(c.rgb), c.xterm) << std::hex << c.rgb;
        EXPECT_EQ(nearest_console16(c.rgb), c.console) << std::hex << c.rgb;
    }
}

TEST(TerminalColours, ChosenFromTheEnvironment) {
    using enum TermColours;
    struct Case {
        const char *term, *colorterm;
        bool terminfo_direct;
        TermColours want;
    } cases[] = {
        {"xterm-256color", "truecolor", false, direct},
        {"xterm-256color", "24bit", false, direct},
        {"xterm-256color", nullptr, true, direct},
        {"xterm-256color", nullptr, false, xterm256},
        {"xterm-256color", "yes", false, xterm256},
        {"screen", "", false, xterm256},
        {"linux", nullptr, false, console16},
        {"linux-16color", nullptr, false, console16},
        {"linux", "truecolor", false, direct},
    };
    for (const Case& c : cases)
        EXPECT_EQ(term_colours(c.term, c.colorterm, c.terminfo_direct), c.want)
            << c.term << " " << (c.colorterm ? c.colorterm : "-") << " " << c.terminfo_direct;
}

} // namespace
