// The terminal's pixels: the kitty and sixel encoders against decoders of our own, and the
// picture drawn with them.
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"
#include "platform/pc.h"
#include "platform/terminal/image.h"
#include "png_read.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// --- Decoders of our own ---------------------------------------------------------------------

std::vector<std::uint8_t> base64_decode(std::string_view s) {
    // Turns a digit back into its 6-bit value: letters give 0 to 51, figures 52 to 61, then + and
    // /. Anything else gives -1, which the expectation in the loop reports.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::vector<std::uint8_t> out;
    // Holds the digits read so far, with the last n bits still waiting to go out. Older bits may
    // stay above them, as the cast to a byte drops them.
    std::uint32_t bits = 0;
    int n = 0;
    for (char c : s) {
        // Padding ends the data, and leftover bits that don't fill a byte are dropped. "Zg=="
        // gives 25 and 32, so bits is 25 * 64 + 32 = 1632 with n = 12. Taking 8 leaves n = 4, and
        // 1632 >> 4 is 102, the letter f.
        if (c == '=') break;
        int v = value(c);
        EXPECT_GE(v, 0) << c;
        bits = bits << 6 | static_cast<std::uint32_t>(v), n += 6;
        if (n >= 8) n -= 8, out.push_back(static_cast<std::uint8_t>(bits >> n));
    }
    return out;
}

std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& in, std::size_t size) {
    // One byte more than expected, so that a stream a byte too long comes back longer and fails
    // the caller's comparison. A longer one still does not fit, and uncompress reports that.
    std::vector<std::uint8_t> out(size + 1);
    // Goes in as the room in the buffer and comes out as the number of bytes written, which the
    // resize below relies on.
    uLongf n = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &n, in.data(), static_cast<uLong>(in.size())), Z_OK);
    out.resize(n);
    return out;
}

// One kitty image, as the commands that sent it say.
struct KittyImage {
    // For a PNG, kitty_images adds the s and v read from its header, so that tests find the size
    // under the same keys for both formats.
    std::map<std::string, std::string> keys; // of the first command
    // Three bytes a pixel, row after row without padding, already decompressed.
    std::vector<std::uint8_t> rgb;
    // How many pieces the image came in, the first one included.
    std::size_t commands = 0;
};

// The images transmitted in `s`, each reassembled from its pieces.
std::vector<KittyImage> kitty_images(const std::string& s) {
    std::vector<KittyImage> out;
    std::string data;
    // True from an image's first piece until the piece with m=0. It tells a first command, whose
    // keys describe the image, from one that only carries more data.
    bool open = false;
    for (std::size_t at = 0; (at = s.find("\x1b_G", at)) != s.npos;) {
        // If the terminator is missing, the body is the rest of the string and the search ends
        // there. An image left unfinished that way shows up in the check on open after the loop.
        std::size_t end = s.find("\x1b\\", at);
        std::string body = s.substr(at + 3, end - at - 3);
        at = end;
        std::size_t semi = body.find(';');
        std::map<std::string, std::string> keys;
        std::string control = body.substr(0, semi);
        // Splits "a=T,f=24" at the commas. The last pair has no comma after it, so its end is set
        // to the string's size, which also takes k past the loop's limit.
        for (std::size_t k = 0; k <= control.size();) {
            std::size_t comma = control.find(',', k);
            if (comma == control.npos) comma = control.size();
            std::string kv = control.substr(k, comma - k);
            keys[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
            k = comma + 1;
        }
        // Deletes carry no pixels and must not open an image or count as a piece. Looking with
        // count first keeps an empty "a" from being added to the keys of pieces that have none.
        if (keys.count("a") && keys["a"] == "d") continue;
        EXPECT_LE(body.size() - semi - 1, 4096u); // pieces of at most 4096 digits
        // The keys are copied here, before keys["m"] below can add an empty entry, so the image
        // keeps just what its first command said.
        if (!open) out.push_back({keys, {}, 0}), data.clear(), open = true;
        data += body.substr(semi + 1);
        ++out.back().commands;
        // The last piece has to say m=0, even when it is the only one. The base64 digits are
        // joined before decoding, so pieces need not be decodable one by one.
        if (keys["m"] == "0") {
            KittyImage& img = out.back();
            std::vector<std::uint8_t> bytes = base64_decode(data);
            if (img.keys["f"] == "100") {
                // A PNG: read by libpng, its size from its header.
                std::optional<PngPixels> png = read_png_as(bytes, PNG_FORMAT_RGB);
                EXPECT_TRUE(png);
                if (png) {
                    img.rgb = png->bytes;
                    img.keys["s"] = std::to_string(png->width);
                    img.keys["v"] = std::to_string(png->height);
                }
            } else {
                // Raw RGB has no header, so the first command's s and v give the size to expect: 7
                // x 3 pixels are 63 bytes.
                std::size_t size = std::stoul(img.keys["s"]) * std::stoul(img.keys["v"]) * 3;
                img.rgb = inflate_all(bytes, size);
            }
            open = false;
        }
    }
    EXPECT_FALSE(open);
    return out;
}

// One sixel image: its raster size, its registers' colours (in percents) and its pixels, each
// a register number or -1 where no sixel set it.
struct SixelImage {
    int width = 0, height = 0;
    std::map<int, std::array<int, 3>> colours;
    // Row after row, width entries to a row. The -1 lets a test tell a pixel left out from one
    // drawn in register 0.
    std::vector<int> pixels;
    // Kept apart because pixels holds just the last register written, which would hide an earlier
    // one.
    bool overlap = false; // some pixel was set twice
};

SixelImage sixel_decode(const std::string& s) {
    SixelImage img;
    // Takes the first q and the first terminator in the string, so `s` has to begin at the picture
    // or hold nothing before it with either in it. Callers with other output ahead cut it off
    // first.
    std::size_t q = s.find('q'), end = s.find("\x1b\\");
    std::string body = s.substr(q + 1, end - q - 1);
    std::smatch m;
    std::regex raster("^\"1;1;(\\d+);(\\d+)");
    EXPECT_TRUE(std::regex_search(body, m, raster));
    img.width = std::stoi(m[1]), img.height = std::stoi(m[2]);
    img.pixels.assign(static_cast<std::size_t>(img.width) * img.height, -1);
    std::size_t at = m.length(0);
    // The decoder's state: the column, the band of six rows, and the register that the sixels are
    // drawn in until another is chosen.
    int x = 0, band = 0, reg = 0;
    // Reads decimal digits from `at` and leaves it on the first character that isn't one. With no
    // digits there it gives 0.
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
            // "#5" only chooses register 5, while "#5;2;100;0;0" chooses it and sets its colour
            // too, here to full red.
            if (at < body.size() && body[at] == ';') {
                ++at;
                EXPECT_EQ(number(), 2); // RGB
                std::array<int, 3> rgb{};
                // Steps over the semicolon before each number, as number() stops on it.
                for (int& v : rgb) ++at, v = number();
                img.colours[reg] = rgb;
            }
            continue;
        }
        // Back to the left in the same band, which is how several registers come to share six
        // rows.
        if (c == '$') {
            x = 0;
            continue;
        }
        if (c == '-') {
            x = 0, ++band;
            continue;
        }
        int repeat = 1;
        // "!8~" stands for eight ~ in a row: the count comes first, then the sixel to repeat.
        if (c == '!') repeat = number(), c = body[at++];
        // A sixel is its six bits added to '?', so '?' sets nothing and '~', 63 above it, sets all
        // six pixels of its column.
        EXPECT_TRUE(c >= '?' && c <= '~') << int(c);
        for (int r = 0; r < repeat; ++r, ++x)
            for (int k = 0; k < 6; ++k)
                if ((c - '?') >> k & 1) {
                    // The lowest bit is the topmost pixel: bit 3 in band 2 is row 15.
                    int y = band * 6 + k;
                    EXPECT_TRUE(x < img.width && y < img.height) << x << "," << y;
                    // The expectation above does not stop the test, so a pixel outside the picture
                    // is skipped here before it can index past the vector. In a picture 7 rows
                    // high, band 1 may set bit 0 alone.
                    if (x >= img.width || y >= img.height) continue;
                    int& p = img.pixels[static_cast<std::size_t>(y) * img.width + x];
                    if (p >= 0) img.overlap = true;
                    p = reg;
                }
    }
    return img;
}

// --- The encoders ----------------------------------------------------------------------------

TEST(TerminalEncoders, Base64AsTheStandardHasIt) {
    // The inputs cover both lengths of padding and none. The last has its length given because it
    // ends in a zero byte, and its bits, 63, 63, 56 and 0, reach the end of the alphabet.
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
        // Starts with something in it, to show that the encoder appends and leaves what was there.
        std::string out = "x";
        append_base64(out, reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size());
        EXPECT_EQ(out, "x" + c.out);
    }
}

TEST(TerminalEncoders, KittyImageDecodesToItsPixels) {
    // Shared by the three sizes, so anything left over from one image would spoil the next.
    Deflater z;
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{640, 480}}) {
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
        // A fixed seed gives the same noise on each run. Noise hardly compresses, so the largest
        // image, 921600 bytes, cannot fit in one piece of 4096 digits.
        unsigned seed = 12345;
        for (auto& v : rgb)
            seed = seed * 1103515245 + 12345, v = static_cast<std::uint8_t>(seed >> 16);
        std::string out;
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
        // The offset down was passed as 0, and a zero offset is left out, unlike the 3 across.
        // This asks with count, since k["Y"] would create the key.
        EXPECT_EQ(k.count("Y"), 0u);
        EXPECT_EQ(k["q"], "2"); // no answers to read
        EXPECT_EQ(k["C"], "1"); // the cursor stays
        if (w == 640) {
            EXPECT_GT(imgs[0].commands, 1u);
        }
    }
}

TEST(TerminalEncoders, SixelDecodesToItsRegistersEachPixelOnce) {
    // Handed to the encoder again for each size, so the test also covers what an earlier picture
    // left in it.
    std::vector<std::uint8_t> masks;
    // Heights 1, 7 and 241 are not multiples of six, so their last band is only partly filled: 241
    // is 40 bands and one row.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 6}, std::pair{13, 7}, std::pair{300, 241}}) {
        std::vector<std::uint8_t> regs(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                regs[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(
                    std::max(std::abs(x - w / 2), std::abs(y - h / 2)) % 70);
        std::uint32_t rgb[256];
        // Gives red r, and green and blue about three and five times that, carries aside, so that
        // swapped channels show. The mask matters from r = 254, where the product no longer fits
        // in 24 bits.
        for (int r = 0; r < 256; ++r) rgb[r] = static_cast<std::uint32_t>(r * 0x010305 & 0xFFFFFF);
        std::string out;
        sixel_image(out, regs.data(), w, h, rgb, 70, masks);
        SixelImage img = sixel_decode(out);
        EXPECT_EQ(img.width, w);
        EXPECT_EQ(img.height, h);
        EXPECT_FALSE(img.overlap);
        std::vector<int> want(regs.begin(), regs.end());
        // Equal to the registers that went in, so no pixel may be left at -1 either.
        EXPECT_EQ(img.pixels, want) << w << "x" << h;
        // All 70 registers are defined even where the picture does not use them: the 1 x 1 one has
        // only register 0.
        ASSERT_EQ(img.colours.size(), 70u);
        for (auto& [r, c] : img.colours) {
            EXPECT_EQ(c[0], sixel_percent(static_cast<int>(rgb[r] >> 16 & 0xFF)));
            EXPECT_EQ(c[2], sixel_percent(static_cast<int>(rgb[r] & 0xFF)));
        }
    }
}

TEST(TerminalEncoders, TmuxPassthroughWrapsKittysCommandsAndTheirCursorMoves) {
    struct Case {
        const char* what;
        std::string in;
        // Where the pane lies in the outer terminal, in cells, added to the column and the row.
        // With left 2 and top 1, the move to 3;4 is repeated inside the wrapper as 4;6, while the
        // one outside stays as it was. A second command straight after the first gets the same
        // move again. Inside the wrapper each ESC is doubled.
        int left, top;
        std::string want;
    } cases[] = {
        {"nothing to wrap", "ab\x1b[2J\x1b[3;4Hcd", 0, 0, "ab\x1b[2J\x1b[3;4Hcd"},
        {"a command, and its cursor move in the pane's place",
         "ab\x1b[3;4H\x1b_Ga=T;QQ\x1b\\\x1b_Ga=d\x1b\\cd", 2, 1,
         "ab\x1b[3;4H\x1bPtmux;\x1b\x1b[4;6H\x1b\x1b_Ga=T;QQ\x1b\x1b\\\x1b\\"
         "\x1bPtmux;\x1b\x1b[4;6H\x1b\x1b_Ga=d\x1b\x1b\\\x1b\\cd"},
        {"no cursor move: only the command", "\x1b[0m\x1b_Ga=d,d=A\x1b\\", 5, 5,
         "\x1b[0m\x1bPtmux;\x1b\x1b_Ga=d,d=A\x1b\x1b\\\x1b\\"},
        {"cut short", "\x1b_Ga=T", 0, 0, "\x1bPtmux;\x1b\x1b_Ga=T\x1b\\"},
    };
    for (const Case& c : cases) {
        std::string out = "x";
        tmux_passthrough(c.in, out, c.left, c.top);
        EXPECT_EQ(out, "x" + c.want) << c.what;
    }
}

TEST(TerminalEncoders, WhetherWhatWasWrittenEndsInsideAString) {
    struct Case {
        const char* what;
        std::string out;
        // Whether a terminal given this much would still be waiting for a string's end. A CSI
        // sequence is no such string. A doubled ESC belongs to the contents, so the backslash
        // after it ends nothing, and a lone ESC at the very end has not ended the string yet.
        bool inside;
    } cases[] = {
        {"text and controls", "ab\x1b[2J\x1b[3;4Hcd\x1b\\", false},
        {"a sixel picture cut short", "\x1b[1;1H\x1bP0;1;0q\"1;1;8;8#0;2;0;0;0", true},
        {"a whole picture, then text cut short", "\x1bP0;1;0q#0!8~\x1b\\\x1b[24;1H   ", false},
        {"kitty's command ended, the next cut", "\x1b_Ga=T;QQ\x1b\\\x1b_Ga=T,m=1;AA", true},
        {"cut between ESC and \\", "\x1b_Ga=d\x1b", true},
        {"a title ended by BEL", "\x1b]2;ringflow\a\x1b[0m", false},
        {"a title cut short", "\x1b]2;ring", true},
        {"BEL does not end a DCS", "\x1bPq\a#0", true},
        {"tmux's passthrough: the ST inside, doubled", "\x1bPtmux;\x1b\x1b_Ga=T\x1b\x1b\\", true},
        {"tmux's passthrough, whole", "\x1bPtmux;\x1b\x1b_Ga=T\x1b\x1b\\\x1b\\ab", false},
        {"a PM", "\x1b^note", true},
    };
    for (const Case& c : cases) EXPECT_EQ(ends_inside_string(c.out), c.inside) << c.what;
}

TEST(TerminalEncoders, SixelPercentIsWithinTwoOf255) {
    // What a terminal makes of a percent again, rounded either way, is within 2/255.
    for (int dac = 0; dac < 64; ++dac) {
        // For example, 40 becomes 162, which is 63.5 percent and so 64. Turned back, that is
        // 163.2, or 163 whether cut off or rounded.
        int v = dac_to_8bit(static_cast<std::uint8_t>(dac)), p = sixel_percent(v);
        EXPECT_LE(std::abs(p * 255 / 100 - v), 2) << dac;
        EXPECT_LE(std::abs((p * 255 + 50) / 100 - v), 2) << dac;
        EXPECT_LE(std::abs(p - v * 100.0 / 255), 0.5) << dac; // the nearest
    }
}

// --- The picture ---------------------------------------------------------------------------

// A picture like the program's: a square of rings around the centre, index by distance.
struct Figure {
    // 320 x 200 indices, and 256 entries of red, green and blue from 0 to 63.
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64000, 0),
                              colours = std::vector<std::uint8_t>(768, 0);
    Figure() {
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                // The larger of the two distances makes the rings square. Index 1 is the single
                // pixel at the centre and index 65 the outermost ring, so the square covers x 96
                // to 224 and y 36 to 164. Outside it the index stays 0, which is black.
                int d = std::max(std::abs(x - 160), std::abs(y - 100));
                if (d < 65) pixels[y * 320 + x] = static_cast<std::uint8_t>(d + 1);
            }
        shade(0);
    }
    void shade(int step) {
        // Entry 0 is left black. At step 0, entry 64 comes out black as well, but entry 65 is 1,
        // 2, 3, so the lit area still reaches the outermost ring, as the tests' rectangles need.
        for (int i = 1; i <= 65; ++i)
            for (int c = 0; c < 3; ++c)
                colours[i * 3 + c] = static_cast<std::uint8_t>((i * (c + 1) + step) % 64);
    }
    Picture picture() const { return {pixels.data(), colours.data()}; }
    std::array<int, 3> rgb(int x, int y) const {
        const std::uint8_t* c = &colours[pixels[y * 320 + x] * 3];
        return {dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2])};
    }
};

// Where the cursor was put before the image: row and column from 0.
std::pair<int, int> cursor_before(const std::string& out, std::size_t image_at) {
    // Searching backwards finds the last CSI before the image. The image's own start, ESC _ or ESC
    // P, cannot match.
    std::size_t at = out.rfind("\x1b[", image_at);
    std::smatch m;
    std::string s = out.substr(at, image_at - at);
    // Anchored at both ends, so the move must stand directly before the image with nothing between
    // them.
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
        // Cells are 10 pixels wide, and 480 / 24 = 20 or 494 / 26 = 19 high.
        image.resize(80, rows, 800, height);
        std::string out;
        image.draw(f.picture(), out);
        EXPECT_TRUE(out.starts_with("\x1b[0m\x1b[48;5;16m\x1b[2J\x1b_Ga=d,d=A,q=2\x1b\\"));
        std::vector<KittyImage> imgs = kitty_images(out);
        ASSERT_EQ(imgs.size(), 1u);
        EXPECT_EQ(imgs[0].keys["f"], format);
        // The lit square, source 96..224 x 36..164, where the scaler puts it.
        Layout l = fit_4_3(800, height);
        // The right and bottom edges are exclusive: 225 and 165 are one past the last lit column
        // and row.
        Rect lit = output_rect(l, {96, 36, 225, 165});
        int w = std::stoi(imgs[0].keys["s"]), h = std::stoi(imgs[0].keys["v"]);
        EXPECT_EQ(w, lit.x1 - lit.x0);
        EXPECT_EQ(h, lit.y1 - lit.y0);
        auto [row, col] = cursor_before(out, out.find("\x1b_Ga=T"));
        // The cursor can only name a cell, so X and Y give the pixels left over inside it: a left
        // edge at 272 would be column 27 and X=2. A zero offset has no key, hence the count before
        // reading.
        int x_off = imgs[0].keys.count("X") ? std::stoi(imgs[0].keys["X"]) : 0;
        int y_off = imgs[0].keys.count("Y") ? std::stoi(imgs[0].keys["Y"]) : 0;
        EXPECT_EQ(col * 10 + x_off, lit.x0);
        EXPECT_EQ(row * (height / rows) + y_off, lit.y0);
        EXPECT_LT(x_off, 10);
        EXPECT_LT(y_off, height / rows);
        // Every output pixel is the window's sharp scaler's, exactly.
        std::vector<std::uint32_t> window(800 * static_cast<std::size_t>(height)), scratch,
            colours(256);
        colours_to_argb(f.colours.data(), colours.data());
        // Draws just the lit part, at its place in a window 800 pixels wide, while the image sent
        // holds the lit part alone. The loop below therefore indexes the two differently.
        draw_scaled(l, f.pixels.data(), colours.data(), lit,
                    reinterpret_cast<std::uint8_t*>(window.data()), 800 * 4, scratch);
        int differ = 0;
        for (int y = lit.y0; y < lit.y1; ++y)
            for (int x = lit.x0; x < lit.x1; ++x) {
                const std::uint8_t* p = &imgs[0].rgb[((y - lit.y0) * w + (x - lit.x0)) * 3];
                // Compares colour only, leaving out the window's top byte. Differences are counted
                // so that a failure gives one message and not one for each pixel.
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
        // `out` needs no clearing first, as the draw before left it empty.
        image.draw(f.picture(), out);
        imgs = kitty_images(out);
        ASSERT_EQ(imgs.size(), 1u);
        std::string first_id = std::to_string(0x52460001), second_id = std::to_string(0x52460002);
        EXPECT_EQ(imgs[0].keys["i"], second_id);
        EXPECT_TRUE(out.ends_with("\x1b_Ga=d,d=I,q=2,i=" + first_id + "\x1b\\"));
        // Sending the new image before deleting the old keeps a picture on the screen throughout.
        EXPECT_LT(out.find("a=T"), out.find("a=d"));
        // All dark: only the delete.
        std::fill(f.colours.begin(), f.colours.end(), 0);
        out.clear();
        image.draw(f.picture(), out);
        EXPECT_EQ(out, "\x1b_Ga=d,d=I,q=2,i=" + second_id + "\x1b\\");
    }
}

TEST(TerminalImage, SixelCentredInWholeCellsBlackOverWhatWentDark) {
    Figure f;
    TermImage image;
    image.set_graphics(TermGraphics::sixel);
    image.resize(80, 26, 800, 494); // 658 x 494 from x = 71: blends both ways
    std::string out;
    image.draw(f.picture(), out);
    std::size_t at = out.find("\x1bP");
    ASSERT_NE(at, out.npos);
    auto [row, col] = cursor_before(out, at);
    // Cut at the picture's start, because sixel_decode goes by the first q it meets.
    SixelImage img = sixel_decode(out.substr(at));
    EXPECT_FALSE(img.overlap);
    Layout l = fit_4_3(800, 494); // the picture centred, not at a cell's corner
    Rect lit = output_rect(l, {96, 36, 225, 165});
    EXPECT_EQ(col, lit.x0 / 10);
    EXPECT_EQ(row, lit.y0 / 19);
    // Whole cells: to the end of the cell the lit part ends in.
    EXPECT_EQ(col * 10 + img.width, (lit.x1 + 9) / 10 * 10);
    EXPECT_EQ(row * 19 + img.height, (lit.y1 + 18) / 19 * 19);
    // Each pixel the nearer of the two the scaler blends, in its register's colour; what lies
    // beyond the picture black.
    int checked = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // Position within the scaled picture. It may fall outside when the cells reach past
            // the picture's edge, and black is expected there.
            int sx = col * 10 + x - l.x, sy = row * 19 + y - l.y;
            int reg = img.pixels[static_cast<std::size_t>(y) * img.width + x];
            ASSERT_GE(reg, 0) << x << "," << y;
            std::array<int, 3> got = img.colours[reg], want{0, 0, 0};
            if (sx >= 0 && sx < l.width && sy >= 0 && sy < l.height) {
                const Tap &tx = l.columns[sx], &ty = l.rows[sy];
                // Here w counts towards b: below 128 the nearer source pixel is a, from 128 on it
                // is b. Sixel output picks one of the two instead of blending, which keeps it to
                // the palette's colours.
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
    // The size must match the first image's, or rings that went dark would stay on the screen.
    EXPECT_EQ(dark.width, img.width);
    EXPECT_EQ(dark.height, img.height);
    // Nothing but the cursor move comes before the picture: the screen is cleared on the first
    // draw and not again.
    EXPECT_EQ(out.substr(0, out.find("\x1bP")),
              "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H");
    int lit_pixels = 0;
    for (int p : dark.pixels) lit_pixels += dark.colours[p] != std::array<int, 3>{0, 0, 0};
    EXPECT_GT(lit_pixels, 0);
    // One source pixel is enlarged about 2.06 times across and 2.47 down, so a handful of pixels
    // are lit.
    EXPECT_LT(lit_pixels, 100);
    // Then the disc's area alone.
    out.clear();
    // Changes the red of the centre pixel alone. What was lit before is now that pixel too, so the
    // area shrinks to the cells around it: under 30 by 40 pixels is at most two cells of 10 x 19
    // each way.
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
        TermGraphics graphics;
        // The last two are the cell where the centre should lie, counted from 0.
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
        // The image's corner is compared with the centre's cell, so the margin has to cover half
        // an image: 1920 pixels are 96 rows of 20, and 2560 are 256 columns of 10, which puts the
        // corner some 48 rows and 128 columns away.
        EXPECT_NEAR(row, c.row, 100) << kitty << " " << c.cols;
        EXPECT_NEAR(col, c.col, 200) << kitty << " " << c.cols;
    }
}

} // namespace
