#include "platform/term_host.h"
#include "platform/term_keys.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

std::vector<std::tuple<int, int, int>> decode(const std::vector<std::string>& pieces,
                                              bool then_timeout = true) {
    TermKeyDecoder d;
    std::vector<TermKey> out;
    for (const std::string& p : pieces) d.feed(p, out);
    if (then_timeout) d.timeout(out);
    std::vector<std::tuple<int, int, int>> r;
    for (TermKey k : out) r.emplace_back(k.kind, k.character, k.scan);
    return r;
}

constexpr int K = TermKey::key;

TEST(TerminalKeys, DecodeWhatTerminalsSend) {
    using T = std::vector<std::tuple<int, int, int>>;
    struct Case {
        std::vector<std::string> in;
        T want;
    } cases[] = {
        {{"qA~ "}, {{K, 'q', 0}, {K, 'A', 0}, {K, '~', 0}, {K, ' ', 0}}},
        {{"\r", "\t", "\x7f", "\x08"}, {{K, 13, 28}, {K, 9, 15}, {K, 8, 14}, {K, 8, 14}}},
        {{"\x01\x1a"}, {{K, 1, 30}, {TermKey::suspend, 0, 0}}},
        {{"\x03"}, {{TermKey::interrupt, 0, 0}}},
        // xterm and VT220 cursor and editing keys, normal and application mode
        {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, {{K, 0, 72}, {K, 0, 80}, {K, 0, 77}, {K, 0, 75}}},
        {{"\x1bOA\x1bOD\x1bOH\x1bOF"}, {{K, 0, 72}, {K, 0, 75}, {K, 0, 71}, {K, 0, 79}}},
        {{"\x1b[H\x1b[F\x1b[1~\x1b[4~"}, {{K, 0, 71}, {K, 0, 79}, {K, 0, 71}, {K, 0, 79}}},
        {{"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, {{K, 0, 82}, {K, 0, 83}, {K, 0, 73}, {K, 0, 81}}},
        {{"\x1b[1;5D\x1b[1;5C\x1b[5;5~"}, {{K, 0, 115}, {K, 0, 116}, {K, 0, 132}}},
        {{"\x1b[Z"}, {{K, 0, 15}}},
        // function keys: xterm SS3 and CSI, VT220, the Linux console
        {{"\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[23~\x1b[24~"},
         {{K, 0, 59}, {K, 0, 62}, {K, 0, 63}, {K, 0, 68}, {K, 0, 133}, {K, 0, 134}}},
        {{"\x1b[11~\x1b[[A\x1b[[E\x1b[1;2P"}, {{K, 0, 59}, {K, 0, 59}, {K, 0, 63}, {K, 0, 84}}},
        // Alt+letter and Alt+digit
        {{"\x1bq\x1bM\x1b" "1"}, {{K, 0, 16}, {K, 0, 50}, {K, 0, 120}}},
        // a lone ESC, and ESC ESC
        {{"\x1b"}, {{K, 27, 1}}},
        {{"\x1b\x1b[A"}, {{K, 27, 1}, {K, 0, 72}}},
        // sequences in pieces
        {{"\x1b", "[", "1", ";5", "A"}, {{K, 0, 141}}},
        {{"\x1b[2", "4~q"}, {{K, 0, 134}, {K, 'q', 0}}},
        // unknown, broken and foreign input is dropped whole
        {{"\x1b[200~x"}, {{K, 'x', 0}}},
        {{"\x1b[?1;2c\x1b[99X"}, {}},
        {{"\x1b[1;5", "\x1b[B"}, {{K, 0, 80}}},
        {{"\x1b[12"}, {}},
        {{"\xc3\xa9", "\xe2\x96", "\x80q\x80\xff"}, {{K, 'q', 0}}},
        {{"\x1b[" + std::string(100, '1') + "~z"}, {{K, 'z', 0}}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& p : c.in) shown += p + "|";
        EXPECT_EQ(decode(c.in), c.want) << shown;
    }
}

TEST(TerminalKeys, EscWaitsForWhatFollows) {
    TermKeyDecoder d;
    std::vector<TermKey> out;
    d.feed("\x1b", out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.pending());
    d.feed("[", out);
    d.timeout(out); // a sequence cut short is not the ESC key
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(d.pending());
}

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
    for (auto it = std::sregex_iterator(out.begin(), out.end(), colour); it != std::sregex_iterator();
         ++it) {
        int r = std::stoi((*it)[1]);
        if (it->position() < 20) continue; // the black clearing
        EXPECT_TRUE(r == 102 || r == 153) << r;
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

} // namespace
