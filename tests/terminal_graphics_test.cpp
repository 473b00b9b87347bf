// The terminal's pixels: its answers picked out of what it sends, the choice made from them,
// the kitty and sixel encoders against decoders of our own, and the picture drawn with them.
#include "app/options.h"
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"
#include "platform/pc.h"
#include "platform/terminal/answers.h"
#include "platform/terminal/blocks.h"
#include "platform/terminal/image.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/terminal.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <png.h>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// What one run of the filter leaves behind: the answers it recognised, and the bytes it passed on
// as typed keys, in the order they came.
struct Filtered {
    TermReport report;
    std::string keys;
};

// Feeds each piece as a separate read into one filter, so a sequence split between pieces tests
// the state kept from one feed to the next. The timeout comes once, after the last piece, and
// afterwards the filter may hold nothing, whether it released the held bytes or dropped them.
Filtered filter(const std::vector<std::string>& pieces, bool then_timeout = true) {
    TermAnswerFilter f;
    Filtered out;
    for (const std::string& p : pieces) f.feed(p, out.keys);
    if (then_timeout) f.timeout(out.keys);
    EXPECT_FALSE(f.pending());
    out.report = f.report();
    return out;
}

// The id 31 is part of the match: the table below sends the same OK under id 7 and expects it not
// to count as kitty support.
const std::string kitty_ok = "\x1b_Gi=31;OK\x1b\\";
// Sixel is the parameter 4 anywhere after the first one. The first names the terminal's class, so
// "?63;1;2;4..." has sixel while "?4;6" does not.
const std::string da1 = "\x1b[?62;22c", da1_sixel = "\x1b[?63;1;2;4;6;9;22c";

TEST(TerminalAnswers, PickedOutOfWhatTheTerminalSends) {
    // The sizes and the register count come last and default to 0, so a row that leaves them out
    // also demands that the filter reported none.
    struct Case {
        const char* what;
        std::vector<std::string> in;
        int da1;
        bool sixel, kitty, kitty_error;
        std::string keys;
        int cell_w = 0, cell_h = 0, registers = 0;
    } cases[] = {
        {"no answer", {}, 0, false, false, false, ""},
        {"DA1 only", {da1}, 1, false, false, false, ""},
        {"DA1 with sixel", {da1_sixel}, 1, true, false, false, ""},
        {"DA1 with 4 first is the class, not sixel", {"\x1b[?4;6c"}, 1, false, false, false, ""},
        {"kitty OK", {kitty_ok + da1}, 1, false, true, false, ""},
        {"kitty error", {"\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\" + da1}, 1, false, false, true, ""},
        {"kitty answer to another id", {"\x1b_Gi=7;OK\x1b\\" + da1}, 1, false, false, false, ""},
        {"cell size", {"\x1b[6;20;10t" + da1}, 1, false, false, false, "", 10, 20},
        {"a cell size no terminal has",
         {"\x1b[6;20;1000000000t" + da1},
         1,
         false,
         false,
         false,
         ""},
        {"colour registers", {"\x1b[?1;0;16S" + da1_sixel}, 1, true, false, false, "", 0, 0, 16},
        {"split across reads",
         {"\x1b", "_G", "i=31;O", "K\x1b", "\\\x1b[", "6;20;1", "0t\x1b[?6", "2;4c"},
         1,
         true,
         true,
         false,
         "",
         10,
         20},
        {"keys before, between and after",
         {"q\x1b[A" + kitty_ok + "w\x1b[6;5~", da1_sixel + "e\x1bOP"},
         1,
         true,
         true,
         false,
         "q\x1b[Aw\x1b[6;5~e\x1bOP"},
        {"a lone ESC typed before the answers",
         {"\x1b", kitty_ok + da1},
         1,
         false,
         true,
         false,
         "\x1b"},
        {"ESC ESC and Alt keys",
         {"\x1b\x1b[B\x1bq\x1b_x"},
         0,
         false,
         false,
         false,
         "\x1b\x1b[B\x1bq\x1b_x"},
        {"a sequence cut short goes on", {"\x1b[1;5"}, 0, false, false, false, "\x1b[1;5"},
        {"an answer cut short is held", {"a\x1b_Gi=31;O"}, 0, false, false, false, "a"},
        {"an ESC inside an answer ends it",
         {"\x1b_Gi=31;OK\x1b[Bz"},
         0,
         false,
         false,
         false,
         "\x1b[Bz"},
        {"unknown CSI answers are keys' business",
         {"\x1b[?1;2$y"},
         0,
         false,
         false,
         false,
         "\x1b[?1;2$y"},
        {"two DA1 answers", {da1_sixel, da1}, 2, true, false, false, ""},
        {"UTF-8 passes", {"\xc3\xa9"}, 0, false, false, false, "\xc3\xa9"},
    };
    // Each case gets a fresh filter through filter(), so nothing reported for one row can satisfy
    // the next.
    for (const Case& c : cases) {
        Filtered f = filter(c.in);
        EXPECT_EQ(f.report.da1, c.da1) << c.what;
        EXPECT_EQ(f.report.sixel, c.sixel) << c.what;
        EXPECT_EQ(f.report.kitty, c.kitty) << c.what;
        EXPECT_EQ(f.report.kitty_error, c.kitty_error) << c.what;
        EXPECT_EQ(f.keys, c.keys) << c.what;
        EXPECT_EQ(f.report.cell_width, c.cell_w) << c.what;
        EXPECT_EQ(f.report.cell_height, c.cell_h) << c.what;
        EXPECT_EQ(f.report.colour_registers, c.registers) << c.what;
    }
}

// Looks at the filter between feeds, which the table above cannot do: ordinary bytes must leave at
// once, and an ESC waits only until the next byte shows what it begins.
TEST(TerminalAnswers, HoldsOnlyWhatMayBeAnAnswer) {
    TermAnswerFilter f;
    std::string keys;
    f.feed("ab\x1b", keys);
    EXPECT_EQ(keys, "ab");
    EXPECT_TRUE(f.pending());
    f.feed("[A", keys);
    // "[A" makes the held ESC an Up key, so both parts come out together and in order. Losing or
    // delaying the ESC would turn the key into plain text.
    EXPECT_EQ(keys, "ab\x1b[A");
    EXPECT_FALSE(f.pending());
    // An answer longer than any asked for is taken out whole, and what follows it is keys.
    f.feed("\x1b_Gi=31;" + std::string(100000, 'x'), keys);
    // The answer has no terminator yet, but it is past any useful length, so the filter no longer
    // counts as pending and a caller need not run its timeout.
    EXPECT_FALSE(f.pending());
    f.feed("q\x1b\\z", keys);
    EXPECT_EQ(keys, "ab\x1b[Az");
    // An answer to id 31 that is not OK counts as an error, even one too long to be a real
    // message.
    EXPECT_TRUE(f.report().kitty_error);
}

// What the program gets from `pieces`, each followed by a pause as long as the lone-ESC time,
// as the host reads them: the filter first, then the key decoder.
std::vector<TermKey> typed_after_pauses(const std::vector<std::string>& pieces,
                                        TermReport* report = nullptr) {
    // Both objects outlive the loop, since a sequence begun in one piece may end in a later one.
    TermAnswerFilter f;
    TermKeyDecoder d;
    std::vector<TermKey> keys;
    for (const std::string& p : pieces) {
        std::string bytes;
        f.feed(p, bytes);
        // The timeout comes after every piece here, not just at the end as in filter(). A partial
        // answer must therefore survive a timeout without leaking its bytes as keys, and still be
        // completed by the next piece.
        if (f.pending()) f.timeout(bytes);
        d.feed(bytes, keys);
        // The decoder's timeout follows the filter's: an ESC released by the filter has to reach
        // the decoder first, and only then can the pause turn it into an Esc key.
        if (d.pending()) d.timeout(keys);
    }
    if (report) *report = f.report();
    return keys;
}

// Each row is a list of reads with a pause after each. Keys are given as character and PC scan
// code, so {27, 1} is Esc and {'f', 33} is F; an empty list means that the program sees nothing at
// all.
TEST(TerminalAnswers, AnAnswerInPiecesOrTooLongNeverReachesTheProgram) {
    // Long enough to go past the filter's limit before the pause. The "qqq" in the next piece is
    // then still the answer's tail and must not be typed into the program.
    const std::string long_kitty = "\x1b_Gi=31;" + std::string(3000, 'q');
    struct Case {
        const char* what;
        std::vector<std::string> in;
        std::vector<std::pair<int, int>> keys; // character, scan
        bool cell = false;                     // the answers told a cell of 10 x 20
    } cases[] = {
        {"the cell size", {"\x1b[6;2", "0;10t"}, {}, true},
        {"the cell size after its CSI", {"\x1b[", "6;20;10t"}, {}, true},
        {"DA1", {"\x1b[?62;", "4c"}, {}},
        {"kitty's answer in its message", {"\x1b_Gi=31;O", "K\x1b\\"}, {}},
        {"kitty's answer before G", {"\x1b_", "Gi=31;OK\x1b\\"}, {}},
        {"kitty's answer before its terminator's end", {"\x1b_Gi=31;OK\x1b", "\\"}, {}},
        {"a long kitty answer, then a key", {long_kitty, "qqq\x1b\\", "f"}, {{'f', 33}}},
        {"a late answer after a key", {"f", "\x1b[6;20;10t" + da1}, {{'f', 33}}, true},
        {"a lone ESC", {"\x1b"}, {{27, 1}}},
        {"ESC while an answer's start is held", {"\x1b[6;2", "\x1b"}, {{27, 1}}},
        {"ESC after an APC string cut short", {"\x1b_Gi=31;O", "\x1b", "\x1b"}, {{27, 1}}},
        {"a key's sequence cut by a pause is dropped", {"\x1b[1;5", "q"}, {{'q', 16}}},
    };
    for (const Case& c : cases) {
        TermReport report;
        std::vector<std::pair<int, int>> got;
        for (const TermKey& k : typed_after_pauses(c.in, &report))
            got.emplace_back(k.character, k.scan);
        EXPECT_EQ(got, c.keys) << c.what;
        // The size is checked just for rows that promise one. It shows that an answer cut by a
        // pause is not merely hidden from the program but still understood.
        if (c.cell) {
            EXPECT_EQ(report.cell_width, 10) << c.what;
            EXPECT_EQ(report.cell_height, 20) << c.what;
        }
    }
}

// The table fixes the order of the decision. A known forced name wins over everything, even inside
// a multiplexer or with no pixel size; otherwise a multiplexer or a missing pixel size means
// blocks; then kitty goes before sixel, and blocks remain when neither answered.
TEST(TerminalAnswers, TheChoiceBestFirst) {
    using enum TermGraphics;
    TermReport none, sixel_only, kitty_only, both;
    sixel_only.sixel = true;
    kitty_only.kitty = true;
    both.sixel = both.kitty = true;
    // The rows refer to the reports above instead of copying them, so those have to be filled in
    // before the loop and live as long as the table.
    struct Case {
        const char* forced;
        bool multiplexer;
        const TermReport& report;
        bool pixels;
        TermGraphics want;
    } cases[] = {
        {nullptr, false, none, true, blocks},         {nullptr, false, sixel_only, true, sixel},
        {nullptr, false, kitty_only, true, kitty},    {nullptr, false, both, true, kitty},
        {"auto", false, both, true, kitty},           {nullptr, false, both, false, blocks},
        {nullptr, true, both, true, blocks},          {"kitty", true, none, false, kitty},
        {"sixel", false, kitty_only, true, sixel},    {"blocks", false, both, true, blocks},
        {"nonsense", false, sixel_only, true, sixel},
    };
    for (const Case& c : cases)
        EXPECT_EQ(term_graphics(c.forced, c.multiplexer, c.report, c.pixels), c.want)
            << (c.forced ? c.forced : "-") << " " << c.multiplexer << " " << c.pixels;
    // The three values have the form of TERM, TMUX and STY. Any one of them is enough to tell a
    // multiplexer, while null and the empty string both count as not set.
    EXPECT_TRUE(term_in_multiplexer("xterm", "/tmp/tmux-0/default,1,0", nullptr));
    EXPECT_TRUE(term_in_multiplexer("xterm", nullptr, "1234.pts-0"));
    EXPECT_TRUE(term_in_multiplexer("screen-256color", nullptr, nullptr));
    EXPECT_TRUE(term_in_multiplexer("tmux-256color", "", ""));
    EXPECT_FALSE(term_in_multiplexer("xterm-kitty", "", nullptr));
    EXPECT_FALSE(term_in_multiplexer(nullptr, nullptr, nullptr));
}

TEST(TerminalAnswers, ForcedFromTheCommandLine) {
    // Rows cover both spellings of a value, shortened option names and repetition, where the last
    // one wins: "kitty" followed by "auto" ends as null, just as if no option had been given.
    struct Case {
        std::vector<std::string> args;
        const char* want; // null: auto
        bool terminal = false;
    } cases[] = {
        {{}, nullptr},
        {{"--terminal-graphics", "kitty"}, "kitty"},
        {{"--terminal-graphics=sixel", "-t"}, "sixel", true},
        {{"--terminal-g", "blocks"}, "blocks"},
        {{"--terminal-graphics", "kitty", "--terminal-graphics", "auto"}, nullptr},
        {{"--term"}, nullptr, true}, // --terminal, as before the graphics came beside it
        {{"--termina"}, nullptr, true},
    };
    for (const Case& c : cases) {
        // The pointers lead into the strings of the case, which outlive the parse and the checks
        // on its result. The casts are there because argv has non-const characters.
        std::vector<char*> argv{const_cast<char*>("ringflow")};
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        std::string error;
        auto l = parse_command_line(static_cast<int>(argv.size()), argv.data(), error);
        ASSERT_TRUE(l) << error;
        // Compares the text and not the pointers, with "-" standing for null so that a failure can
        // print either side.
        EXPECT_EQ(l->host.terminal_graphics ? std::string(l->host.terminal_graphics) : "-",
                  c.want ? c.want : "-");
        EXPECT_EQ(l->terminal, c.terminal);
    }
    std::string error;
    char* bad[] = {const_cast<char*>("ringflow"), const_cast<char*>("--terminal-graphics"),
                   const_cast<char*>("iterm")};
    // An unknown name is refused here, with the exact message, while term_graphics() above treats
    // one as if nothing had been forced.
    EXPECT_FALSE(parse_command_line(3, bad, error));
    EXPECT_EQ(error, "--terminal-graphics \"iterm\" is not kitty, sixel, blocks or auto");
}

// --- Decoders of our own ---------------------------------------------------------------------

std::vector<std::uint8_t> base64_decode(std::string_view s) {
    // Gives the digit's six-bit value, or -1 for a character outside the alphabet, which the loop
    // below reports as a failure.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int n = 0;
    // Collects six bits a digit and gives out a byte as soon as eight are there; n counts the bits
    // not yet given out. For "Zg==", Z is 25 and g is 32, so bits is 1632 with n = 12; 1632 >> 4
    // is 102, the letter f, and the four bits left over are dropped at the '='.
    for (char c : s) {
        if (c == '=') break;
        int v = value(c);
        EXPECT_GE(v, 0) << c;
        bits = bits << 6 | static_cast<std::uint32_t>(v), n += 6;
        if (n >= 8) n -= 8, out.push_back(static_cast<std::uint8_t>(bits >> n));
    }
    return out;
}

std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& in, std::size_t size) {
    // One byte more than expected, so that a stream that is too long shows up: one extra byte
    // makes the result longer than the image it is compared with, and more than that makes
    // uncompress fail.
    std::vector<std::uint8_t> out(size + 1);
    uLongf n = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &n, in.data(), static_cast<uLong>(in.size())), Z_OK);
    out.resize(n);
    return out;
}

// One kitty image, as the commands that sent it say.
struct KittyImage {
    std::map<std::string, std::string> keys; // of the first command
    std::vector<std::uint8_t> rgb;
    std::size_t commands = 0;
};

// The images transmitted in `s`, each reassembled from its pieces.
std::vector<KittyImage> kitty_images(const std::string& s) {
    std::vector<KittyImage> out;
    // The base64 digits of the image being received. They are joined across its commands and
    // decoded once, so a piece need not end on a whole group of four digits.
    std::string data;
    // True from an image's first command until the one with m=0. While it is true, further
    // commands add to the same image.
    bool open = false;
    for (std::size_t at = 0; (at = s.find("\x1b_G", at)) != s.npos;) {
        std::size_t end = s.find("\x1b\\", at);
        std::string body = s.substr(at + 3, end - at - 3);
        at = end;
        // A command without data has no semicolon; semi is then npos and the substr below takes
        // the whole body as its keys.
        std::size_t semi = body.find(';');
        std::map<std::string, std::string> keys;
        std::string control = body.substr(0, semi);
        // Splits "a=T,m=1" at its commas: k goes from 0 to 4, and then to 8, one past the size of
        // 7, which ends the loop. The last pair has no comma after it, so the end of the text
        // stands in for one.
        for (std::size_t k = 0; k <= control.size();) {
            std::size_t comma = control.find(',', k);
            if (comma == control.npos) comma = control.size();
            std::string kv = control.substr(k, comma - k);
            keys[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
            k = comma + 1;
        }
        // Deletes carry no pixels. Let through, one would open an image that no m=0 ever closes,
        // or add to the command count of the one being received.
        if (keys.count("a") && keys["a"] == "d") continue;
        EXPECT_LE(body.size() - semi - 1, 4096u); // pieces of at most 4096 digits
        // Just the first command's keys describe the image. Those of later pieces are read for
        // their m and then forgotten.
        if (!open) out.push_back({keys, {}, 0}), data.clear(), open = true;
        data += body.substr(semi + 1);
        ++out.back().commands;
        // A missing m reads as an empty string, not as 0, so the encoder has to mark its last
        // piece outright even when there is just one. Otherwise the image stays open and the check
        // at the end fails.
        if (keys["m"] == "0") {
            KittyImage& img = out.back();
            std::vector<std::uint8_t> bytes = base64_decode(data);
            if (img.keys["f"] == "100") {
                // A PNG: read by libpng, its size from its header.
                png_image png{};
                // libpng wants the structure zeroed and its version set before reading begins.
                png.version = PNG_IMAGE_VERSION;
                EXPECT_TRUE(png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()));
                // Asks for three bytes a pixel whatever the file stores, so a palette PNG comes
                // out in the same layout as the raw RGB images and the tests can compare both in
                // one way.
                png.format = PNG_FORMAT_RGB;
                img.rgb.resize(PNG_IMAGE_SIZE(png));
                EXPECT_TRUE(png_image_finish_read(&png, nullptr, img.rgb.data(), 0, nullptr));
                // Put where a raw image has its size, so callers read s and v without asking which
                // format was sent.
                img.keys["s"] = std::to_string(png.width),
                img.keys["v"] = std::to_string(png.height);
                png_image_free(&png);
            } else {
                // Raw pixels carry no size of their own; the s and v keys and three bytes a pixel
                // give the length to expect.
                std::size_t size = std::stoul(img.keys["s"]) * std::stoul(img.keys["v"]) * 3;
                img.rgb = inflate_all(bytes, size);
            }
            open = false;
        }
    }
    // Text that stops in the middle of an image is a failure, not a shorter list.
    EXPECT_FALSE(open);
    return out;
}

// One sixel image: its raster size, its registers' colours (in percents) and its pixels, each
// a register number or -1 where no sixel set it.
struct SixelImage {
    int width = 0, height = 0;
    std::map<int, std::array<int, 3>> colours;
    std::vector<int> pixels;
    bool overlap = false; // some pixel was set twice
};

// Decodes the first image in the text, from its first 'q' to its first terminator. Callers cut
// away what comes before the image, since a q or a terminator there would be taken for the image's
// own.
SixelImage sixel_decode(const std::string& s) {
    SixelImage img;
    std::size_t q = s.find('q'), end = s.find("\x1b\\");
    std::string body = s.substr(q + 1, end - q - 1);
    std::smatch m;
    std::regex raster("^\"1;1;(\\d+);(\\d+)");
    EXPECT_TRUE(std::regex_search(body, m, raster));
    img.width = std::stoi(m[1]), img.height = std::stoi(m[2]);
    // -1 is no register number, so a pixel that was never set differs from one set to register 0.
    img.pixels.assign(static_cast<std::size_t>(img.width) * img.height, -1);
    std::size_t at = m.length(0);
    int x = 0, band = 0, reg = 0;
    // Reads digits from `at` on and stops at the first character that is not one, leaving it for
    // the caller; with no digits it gives 0.
    auto number = [&]() {
        int v = 0;
        while (at < body.size() && std::isdigit(static_cast<unsigned char>(body[at])))
            v = v * 10 + (body[at++] - '0');
        return v;
    };
    while (at < body.size()) {
        char c = body[at++];
        if (c == '#') {
            reg = number();
            // "#5" alone selects register 5, while "#5;2;r;g;b" gives it a colour too. Each ++at
            // in the loop below steps over the semicolon before a number.
            if (at < body.size() && body[at] == ';') {
                ++at;
                EXPECT_EQ(number(), 2); // RGB
                std::array<int, 3> rgb{};
                for (int& v : rgb) ++at, v = number();
                img.colours[reg] = rgb;
            }
            continue;
        }
        // Back to the left edge of the same band, so that another register can fill in the pixels
        // which the last one left open.
        if (c == '$') {
            x = 0;
            continue;
        }
        // Down to the next band, six pixels lower.
        if (c == '-') {
            x = 0, ++band;
            continue;
        }
        int repeat = 1;
        if (c == '!') repeat = number(), c = body[at++];
        // Each character from '?' to '~' is a column of six pixels, the lowest bit on top. 'B'
        // minus '?' is 3, bits 0 and 1, so in band 2 it sets rows 12 and 13.
        EXPECT_TRUE(c >= '?' && c <= '~') << int(c);
        for (int r = 0; r < repeat; ++r, ++x)
            for (int k = 0; k < 6; ++k)
                if ((c - '?') >> k & 1) {
                    int y = band * 6 + k;
                    // The last band may reach below the image, but no bit may be set there. Such a
                    // pixel fails the test and is then skipped, to stay inside the vector.
                    EXPECT_TRUE(x < img.width && y < img.height) << x << "," << y;
                    if (x >= img.width || y >= img.height) continue;
                    int& p = img.pixels[static_cast<std::size_t>(y) * img.width + x];
                    // Counts even when both times the register was the same: the encoder is held
                    // to sending each pixel once.
                    if (p >= 0) img.overlap = true;
                    p = reg;
                }
    }
    return img;
}

// --- The encoders ----------------------------------------------------------------------------

TEST(TerminalEncoders, Base64AsTheStandardHasIt) {
    // The inputs leave one, two or no bytes over after the groups of three. The last one reaches
    // the digit '/' and has a zero byte, so its length must be given.
    struct Case {
        std::string in, out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const Case& c : cases) {
        // Starts with a character of its own to show that the encoder appends and does not replace
        // what is there.
        std::string out = "x";
        append_base64(out, reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size());
        EXPECT_EQ(out, "x" + c.out);
    }
}

TEST(TerminalEncoders, KittyImageDecodesToItsPixels) {
    // One Deflater serves all the sizes, so each image also checks that nothing of the one before
    // is left in its stream.
    Deflater z;
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{640, 480}}) {
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
        // A fixed seed gives the same noise in each run. Noise hardly compresses, so the 921600
        // bytes of the largest image must take more than one command, which the last check relies
        // on.
        unsigned seed = 12345;
        for (auto& v : rgb)
            seed = seed * 1103515245 + 12345, v = static_cast<std::uint8_t>(seed >> 16);
        std::string out;
        // The image gets id 77 and is shifted 3 pixels right and 0 down within its cell. A shift
        // of zero is left out of the command, hence no Y below.
        kitty_image(out, rgb.data(), w, h, 77, 3, 0, z);
        std::vector<KittyImage> imgs = kitty_images(out);
        ASSERT_EQ(imgs.size(), 1u);
        EXPECT_EQ(imgs[0].rgb, rgb) << w << "x" << h;
        auto& k = imgs[0].keys;
        EXPECT_EQ(k["a"], "T");
        EXPECT_EQ(k["f"], "24");
        EXPECT_EQ(k["o"], "z");
        EXPECT_EQ(k["i"], "77");
        EXPECT_EQ(k["X"], "3");
        EXPECT_EQ(k.count("Y"), 0u);
        EXPECT_EQ(k["q"], "2"); // no answers to read
        EXPECT_EQ(k["C"], "1"); // the cursor stays
        if (w == 640) {
            EXPECT_GT(imgs[0].commands, 1u);
        }
    }
}

TEST(TerminalEncoders, SixelDecodesToItsRegistersEachPixelOnce) {
    // The encoder's working memory, handed on from size to size, so bits left by a smaller image
    // would show up in the next one.
    std::vector<std::uint8_t> masks;
    // Heights around the six rows of a band: 1 is less than one, 6 exactly one, 7 one and a row,
    // and 241 is forty bands and a row.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 6}, std::pair{13, 7}, std::pair{300, 241}}) {
        std::vector<std::uint8_t> regs(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                regs[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(
                    std::max(std::abs(x - w / 2), std::abs(y - h / 2)) % 70);
        std::uint32_t rgb[256];
        for (int r = 0; r < 256; ++r) rgb[r] = static_cast<std::uint32_t>(r * 0x010305 & 0xFFFFFF);
        std::string out;
        sixel_image(out, regs.data(), w, h, rgb, 70, masks);
        SixelImage img = sixel_decode(out);
        EXPECT_EQ(img.width, w);
        EXPECT_EQ(img.height, h);
        EXPECT_FALSE(img.overlap);
        // Every entry is a register from 0 to 69, so comparing with it also proves that no pixel
        // was left at -1.
        std::vector<int> want(regs.begin(), regs.end());
        EXPECT_EQ(img.pixels, want) << w << "x" << h;
        // All 70 colours are sent even when few are used: the 1 x 1 image has a single pixel and
        // still defines every register.
        ASSERT_EQ(img.colours.size(), 70u);
        for (auto& [r, c] : img.colours) {
            EXPECT_EQ(c[0], sixel_percent(static_cast<int>(rgb[r] >> 16 & 0xFF)));
            EXPECT_EQ(c[2], sixel_percent(static_cast<int>(rgb[r] & 0xFF)));
        }
    }
}

TEST(TerminalEncoders, SixelPercentIsWithinTwoOf255) {
    // What a terminal makes of a percent again, rounded either way, is within 2/255.
    for (int dac = 0; dac < 64; ++dac) {
        int v = dac_to_8bit(static_cast<std::uint8_t>(dac)), p = sixel_percent(v);
        // The nearest percent is off by at most half a percent, 1.275 of 255. Cutting the fraction
        // off adds less than 1, so the difference stays below 2.275, and as a whole number it is
        // at most 2.
        EXPECT_LE(std::abs(p * 255 / 100 - v), 2) << dac;
        EXPECT_LE(std::abs((p * 255 + 50) / 100 - v), 2) << dac;
        EXPECT_LE(std::abs(p - v * 100.0 / 255), 0.5) << dac; // the nearest
    }
}

// --- The picture ---------------------------------------------------------------------------

// A picture like the program's: a square of rings around the centre, index by distance.
struct Figure {
    // 320 x 200 indices, and 256 colours of three levels each.
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64000, 0),
                              colours = std::vector<std::uint8_t>(768, 0);
    Figure() {
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                // The larger of the two distances makes the rings square. Distances 0 to 64 become
                // indices 1 to 65, lighting columns 96 to 224 and rows 36 to 164; the rest stays
                // index 0, which shade() never changes from black.
                int d = std::max(std::abs(x - 160), std::abs(y - 100));
                if (d < 65) pixels[y * 320 + x] = static_cast<std::uint8_t>(d + 1);
            }
        shade(0);
    }
    // Recolours all the rings without touching a pixel, as a palette change does. Levels wrap at
    // 64 and each channel climbs at its own rate: index 10 at step 5 gets 15, 25 and 35.
    void shade(int step) {
        for (int i = 1; i <= 65; ++i)
            for (int c = 0; c < 3; ++c)
                colours[i * 3 + c] = static_cast<std::uint8_t>((i * (c + 1) + step) % 64);
    }
    // Hands out pointers and no copy, so the figure has to outlive the picture.
    Picture picture() const { return {pixels.data(), colours.data()}; }
    std::array<int, 3> rgb(int x, int y) const {
        const std::uint8_t* c = &colours[pixels[y * 320 + x] * 3];
        return {dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2])};
    }
};

// Where the cursor was put before the image: row and column from 0.
std::pair<int, int> cursor_before(const std::string& out, std::size_t image_at) {
    // The last CSI before the image must be the cursor move and must touch the image, as the whole
    // text between has to match. Terminals count from 1, so 1 is taken off both numbers.
    std::size_t at = out.rfind("\x1b[", image_at);
    std::smatch m;
    std::string s = out.substr(at, image_at - at);
    std::regex move("^\x1b\\[(\\d+);(\\d+)H$");
    EXPECT_TRUE(std::regex_match(s, m, move)) << s;
    return {std::stoi(m[1]) - 1, std::stoi(m[2]) - 1};
}

TEST(TerminalImage, KittyExactAtEveryPixelAndOnlyWhenChanged) {
    // 800 x 480: the picture 640 x 480, blended only between rows, at most 256 colours: a PNG.
    // 800 x 494: 658 x 494, blended both ways, more colours than a palette holds: RGB.
    for (auto [rows, height, format] : {std::tuple{24, 480, "100"}, std::tuple{26, 494, "24"}}) {
        Figure f;
        TermImage image;
        image.set_graphics(TermGraphics::kitty);
        // 80 columns over 800 pixels make cells 10 wide; 480 over 24 rows or 494 over 26 makes
        // them 20 or 19 high.
        image.resize(80, rows, 800, height);
        std::string out;
        image.draw(f.picture(), out);
        // The first draw starts from a known screen: attributes reset, black background, screen
        // cleared with it, and all images of the terminal deleted.
        EXPECT_TRUE(out.starts_with("\x1b[0m\x1b[48;5;16m\x1b[2J\x1b_Ga=d,d=A,q=2\x1b\\"));
        std::vector<KittyImage> imgs = kitty_images(out);
        ASSERT_EQ(imgs.size(), 1u);
        EXPECT_EQ(imgs[0].keys["f"], format);
        // The lit square, source 96..224 x 36..164, where the scaler puts it.
        Layout l = fit_4_3(800, height);
        // The end coordinates are one past the last lit pixel, so 96 to 224 is written as 96 and
        // 225.
        Rect lit = output_rect(l, {96, 36, 225, 165});
        int w = std::stoi(imgs[0].keys["s"]), h = std::stoi(imgs[0].keys["v"]);
        EXPECT_EQ(w, lit.x1 - lit.x0);
        EXPECT_EQ(h, lit.y1 - lit.y0);
        auto [row, col] = cursor_before(out, out.find("\x1b_Ga=T"));
        int x_off = imgs[0].keys.count("X") ? std::stoi(imgs[0].keys["X"]) : 0;
        int y_off = imgs[0].keys.count("Y") ? std::stoi(imgs[0].keys["Y"]) : 0;
        // The cursor can be put on whole cells only; the X and Y keys give the remaining pixels.
        // Cell times cell size plus offset must hit the square's corner exactly, with the offset
        // smaller than a cell.
        EXPECT_EQ(col * 10 + x_off, lit.x0);
        EXPECT_EQ(row * (height / rows) + y_off, lit.y0);
        EXPECT_LT(x_off, 10);
        EXPECT_LT(y_off, height / rows);
        // Every output pixel is the window's sharp scaler's, exactly.
        std::vector<std::uint32_t> window(800 * static_cast<std::size_t>(height)), scratch,
            colours(256);
        colours_to_argb(f.colours.data(), colours.data());
        draw_scaled(l, f.pixels.data(), colours.data(), lit,
                    reinterpret_cast<std::uint8_t*>(window.data()), 800 * 4, scratch);
        // Differences are counted and checked once, as a check per pixel could print hundreds of
        // thousands of failures.
        int differ = 0;
        for (int y = lit.y0; y < lit.y1; ++y)
            for (int x = lit.x0; x < lit.x1; ++x) {
                // The sent image starts at the lit square's corner and the window at the screen's,
                // so the square's origin is taken off for the one and not for the other. The mask
                // below leaves the window's alpha byte out.
                const std::uint8_t* p = &imgs[0].rgb[((y - lit.y0) * w + (x - lit.x0)) * 3];
                differ += (std::uint32_t{p[0]} << 16 | p[1] << 8 | p[2]) !=
                          (window[static_cast<std::size_t>(y) * 800 + x] & 0xFFFFFF);
            }
        EXPECT_EQ(differ, 0) << format;
        if (rows == 26) continue;
        // The same picture again: nothing. New colours: a new image, then the old one deleted.
        out.clear();
        image.draw(f.picture(), out);
        EXPECT_EQ(out, "");
        f.shade(5);
        image.draw(f.picture(), out);
        imgs = kitty_images(out);
        ASSERT_EQ(imgs.size(), 1u);
        std::string first_id = std::to_string(0x52460001), second_id = std::to_string(0x52460002);
        EXPECT_EQ(imgs[0].keys["i"], second_id);
        EXPECT_TRUE(out.ends_with("\x1b_Ga=d,d=I,q=2,i=" + first_id + "\x1b\\"));
        // The new image goes out before the old one is deleted, so there is no moment without a
        // picture in between.
        EXPECT_LT(out.find("a=T"), out.find("a=d"));
        // All dark: only the delete.
        std::fill(f.colours.begin(), f.colours.end(), 0);
        out.clear();
        image.draw(f.picture(), out);
        EXPECT_EQ(out, "\x1b_Ga=d,d=I,q=2,i=" + second_id + "\x1b\\");
    }
}

TEST(TerminalImage, SixelFromACellCornerBlackOverWhatWentDark) {
    Figure f;
    TermImage image;
    image.set_graphics(TermGraphics::sixel);
    image.resize(80, 26, 800, 494); // 658 x 494 from x = 71: blends both ways
    std::string out;
    image.draw(f.picture(), out);
    std::size_t at = out.find("\x1bP");
    ASSERT_NE(at, out.npos);
    auto [row, col] = cursor_before(out, at);
    SixelImage img = sixel_decode(out.substr(at));
    EXPECT_FALSE(img.overlap);
    Layout l = fit_4_3(800, 494);
    // 71 becomes 70, the corner of column 7. The expected layout has to move in the same way, or
    // each pixel below would be compared with its neighbour.
    l.x -= l.x % 10, l.y -= l.y % 19; // the picture from the corner of the cell it centres in
    Rect lit = output_rect(l, {96, 36, 225, 165});
    // A sixel image starts at the cursor's cell, so it begins at the corner of the cell with the
    // lit square's first pixel and may hold some black before it. Its right and lower edges still
    // end exactly with the square.
    EXPECT_EQ(col, lit.x0 / 10);
    EXPECT_EQ(row, lit.y0 / 19);
    EXPECT_EQ(col * 10 + img.width, lit.x1);
    EXPECT_EQ(row * 19 + img.height, lit.y1);
    // Each pixel the nearer of the two the scaler blends, in its register's colour; the bars
    // to the left of the picture black.
    int checked = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // Turns an image pixel into a place in the picture. The picture is as high as the
            // window and starts at row 0, so no y has to be taken off.
            int sx = col * 10 + x - l.x, sy = row * 19 + y;
            int reg = img.pixels[static_cast<std::size_t>(y) * img.width + x];
            ASSERT_GE(reg, 0) << x << "," << y;
            std::array<int, 3> got = img.colours[reg], want{0, 0, 0};
            if (sx >= 0) {
                // The weight w leans towards b: below 128 source pixel a is the nearer one, from
                // 128 on b is. Sixel registers cannot hold every blend, so the nearer colour is
                // taken whole.
                const Tap &tx = l.columns[sx], &ty = l.rows[sy];
                auto c = f.rgb(tx.w < 128 ? tx.a : tx.b, ty.w < 128 ? ty.a : ty.b);
                for (int k = 0; k < 3; ++k) want[k] = sixel_percent(c[k]);
            }
            ASSERT_EQ(got, want) << x << "," << y;
            ++checked;
        }
    EXPECT_EQ(checked, img.width * img.height);
    // Dark but for the disc: the same area again, black around the disc.
    for (std::size_t i = 6; i < 768; ++i) f.colours[i] = 0;
    out.clear();
    image.draw(f.picture(), out);
    SixelImage dark = sixel_decode(out.substr(out.find("\x1bP")));
    // Sixels stay on the screen until painted over, so the image must cover what was lit before
    // and not just what is lit now.
    EXPECT_EQ(dark.width, img.width);
    EXPECT_EQ(dark.height, img.height);
    // Only a cursor move comes before it: a later draw does not clear the screen again.
    EXPECT_EQ(out.substr(0, out.find("\x1bP")),
              "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H");
    int lit_pixels = 0;
    for (int p : dark.pixels) lit_pixels += dark.colours[p] != std::array<int, 3>{0, 0, 0};
    EXPECT_GT(lit_pixels, 0);
    EXPECT_LT(lit_pixels, 100);
    // Then the disc's area alone.
    out.clear();
    // Changes the red of the centre from 1 to 9. The draw before left just the disc lit, so the
    // area to send has shrunk to it; the limits below leave room for the part of a cell before it.
    f.colours[3] = 9;
    image.draw(f.picture(), out);
    SixelImage disc = sixel_decode(out.substr(out.find("\x1bP")));
    EXPECT_LT(disc.width, 30);
    EXPECT_LT(disc.height, 40);
}

TEST(TerminalImage, BoundedWhateverSizeIsClaimed) {
    // Many cells, or one huge cell: at most 2560 x 1920 pixels sent, where the picture's
    // centre falls in whole cells.
    struct Case {
        // The last two numbers are the cell in which the centre of the screen falls.
        TermGraphics graphics;
        int cols, rows, width, height, row, col;
    } cases[] = {
        {TermGraphics::kitty, 65535, 65535, 65535 * 10, 65535 * 20, 65535 / 2, 65535 / 2},
        {TermGraphics::sixel, 65535, 65535, 65535 * 10, 65535 * 20, 65535 / 2, 65535 / 2},
        {TermGraphics::kitty, 1, 1, 65535, 65535, 0, 0},
        {TermGraphics::sixel, 1, 1, 65535, 65535, 0, 0},
    };
    for (const Case& c : cases) {
        Figure f;
        TermImage image;
        image.set_graphics(c.graphics);
        image.resize(c.cols, c.rows, c.width, c.height);
        std::string out;
        image.draw(f.picture(), out);
        bool kitty = c.graphics == TermGraphics::kitty;
        std::size_t at = out.find(kitty ? "\x1b_Ga=T" : "\x1bP");
        ASSERT_NE(at, out.npos) << c.cols;
        int w = 0, h = 0;
        if (kitty) {
            std::vector<KittyImage> imgs = kitty_images(out);
            ASSERT_EQ(imgs.size(), 1u);
            w = std::stoi(imgs[0].keys["s"]), h = std::stoi(imgs[0].keys["v"]);
        } else {
            SixelImage img = sixel_decode(out.substr(at));
            w = img.width, h = img.height;
        }
        EXPECT_GT(w, 0) << kitty << " " << c.cols;
        EXPECT_LE(w, 2560) << kitty << " " << c.cols;
        EXPECT_LE(h, 1920) << kitty << " " << c.cols;
        auto [row, col] = cursor_before(out, at);
        // The image is at most 2560 x 1920 around the centre, so it starts no more than 1280
        // pixels or 128 columns to the left and 960 pixels or 48 rows above, within the
        // tolerances.
        EXPECT_NEAR(row, c.row, 100) << kitty << " " << c.cols;
        EXPECT_NEAR(col, c.col, 200) << kitty << " " << c.cols;
    }
}

// --- The host ------------------------------------------------------------------------------

// In a child: the host on the pty `slave`; ends with 42 if the PC got q, Up and w in order.
[[noreturn]] void on_the_pty(int slave) {
    // The host talks to standard input and output, so the pty takes their place. The environment
    // is fixed next, or a test run inside tmux or with graphics forced would choose differently.
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("TMUX");
    unsetenv("STY");
    unsetenv("RINGFLOW_TERMINAL_GRAPHICS");
    pc_start(&term_host);
    if (!term_host.open_display()) std::_Exit(1);
    term_host.take_events();
    // Up arrives as two values, 0 and then its scan code 72, so three keys fill four places. A key
    // that never came stays -1, and asking key_waiting() first keeps wait_key() from blocking for
    // it.
    int keys[4] = {-1, -1, -1, -1};
    for (int& k : keys)
        if (key_waiting()) k = wait_key();
    bool ok = keys[0] == 'q' && keys[1] == 0 && keys[2] == 72 && keys[3] == 'w' && !key_waiting();
    // Leaving the display comes before the exit, as the parent checks what the host sends on its
    // way out. The exit codes tell a display that did not open (1) from wrong keys (2).
    term_host.close_display();
    std::_Exit(ok ? 42 : 2);
}

// The terminal host on a pty whose other end has already sent `answers`, in a child process:
// its status tells what the PC got.
TEST(TerminalHost, KeysTypedBeforeTheAnswersReachThePc) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Rows, columns, then width and height in pixels: cells of 10 x 20, the same size as the
    // answer below gives.
    winsize ws{24, 80, 800, 480};
    ioctl(slave, TIOCSWINSZ, &ws);
    // Typed ahead: q, Up, then the answers (kitty's among them), then w.
    std::string typed = "q\x1b[A" + kitty_ok + "\x1b[6;20;10t" + da1_sixel + "w";
    // Written before the child starts, so the host finds keys and answers waiting together and
    // must sort them out itself.
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // Runs the host in a child process and waits for its end. The master is read only afterwards,
    // so all that the child sends has to fit into what the pty can hold.
    EXPECT_EXIT(on_the_pty(slave), testing::ExitedWithCode(42), "");
    // The slave is still open here, so a blocking read would wait for ever once the output ran
    // out. Without blocking, the read fails then and the loop ends.
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string sent;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) sent.append(buf, n);
    // Asked once; kitty chosen, so no register query; its images deleted on the way out.
    EXPECT_TRUE(sent.find(term_queries) != sent.npos);
    EXPECT_EQ(sent.find(term_register_query), sent.npos);
    // The way out in order: images deleted, attributes reset, line wrap and cursor switched on
    // again, and the main screen brought back last.
    EXPECT_TRUE(sent.ends_with("\x1b_Ga=d,d=A,q=2\x1b\\\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l"))
        << sent.substr(sent.size() > 80 ? sent.size() - 80 : 0);
    close(slave);
    close(master);
}

// In a child: the host on the pty `slave` shows one lit frame, then leaves.
[[noreturn]] void one_frame_on_the_pty(int slave) {
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("TMUX");
    unsetenv("STY");
    unsetenv("RINGFLOW_TERMINAL_GRAPHICS");
    pc_start(&term_host);
    if (!term_host.open_display()) std::_Exit(1);
    // Starts from the PC's own picture and then points it at pixels and colours made here. Both
    // vectors live until the process ends, so they outlast present().
    Picture p = pc_picture();
    std::vector<std::uint8_t> pixels(64000, 0), colours(768, 0);
    // A square of 40 x 40 in the middle, in colour 1, gives the host something to erase when it
    // leaves.
    for (int y = 80; y < 120; ++y) std::fill_n(&pixels[y * 320 + 140], 40, 1);
    colours[3] = 255;
    p.pixels = pixels.data(), p.colours = colours.data();
    term_host.present(p);
    term_host.close_display();
    std::_Exit(42);
}

TEST(TerminalHost, LeavingSixelErasesThePictureBeforeTheScreenAndColoursGoBack) {
    // A terminal that shows pixels on a screen it keeps apart from the main one may still show
    // them after it: the picture is erased on the alternate screen first, then the colour
    // registers and the main screen are put back, with nothing drawn after.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // 960 over 120 columns and 765 over 45 rows give cells of 8 x 17, as the first answer says.
    winsize ws{45, 120, 960, 765};
    ioctl(slave, TIOCSWINSZ, &ws);
    // A VT340's answers: sixel, 16 colour registers.
    std::string answers = "\x1b[6;17;8t" + da1_sixel + "\x1b[?1;0;16S" + da1_sixel;
    ASSERT_EQ(write(master, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    EXPECT_EXIT(one_frame_on_the_pty(slave), testing::ExitedWithCode(42), "");
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string sent;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) sent.append(buf, n);
    // The last image sent and the last switch back to the main screen; the searches below start at
    // that image, so the clearing done when the display opened is not mistaken for the erase.
    std::size_t image = sent.rfind("\x1bP"), back = sent.rfind("\x1b[?1049l");
    ASSERT_NE(image, sent.npos);
    ASSERT_NE(back, sent.npos);
    std::size_t erased = sent.find("\x1b[2J", image), registers = sent.find("\x1b[?1;2;0S", image);
    // A sequence that was not found is npos, the largest value, so a missing erase or register
    // reset fails one of these two comparisons.
    EXPECT_LT(erased, registers);
    EXPECT_LT(registers, back);
    EXPECT_EQ(sent.find("\x1bP", erased), sent.npos); // no image after the erase
    // The switch back is 8 bytes long, so this says that it is the very end of the output.
    EXPECT_EQ(back + 8, sent.size());
    close(slave);
    close(master);
}

} // namespace
