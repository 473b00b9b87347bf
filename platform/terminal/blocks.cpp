// The half-block picture: the terminal's cells fitted at 4:3, each half cell the average of
// the picture's pixels it covers, written as the fewest escapes that change what was drawn.
#include "platform/terminal/blocks.h"

#include "platform/draw/picture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

void TermCanvas::resize(int cols, int rows) {
    cols_ = cols, rows_ = rows;
    // Half cells are square. Fit 4:3 into cols x (2 * rows), and into 320 x 240: more half
    // cells than the picture has pixels across would show nothing more.
    int w = std::min(cols, 320), h = std::min(2 * rows, 240);
    if (w * 3 > h * 4)
        w = h * 4 / 3;
    else
        h = w * 3 / 4;
    h &= ~1;
    width_ = std::max(w, 1), height_ = std::max(h, 2);
    x0_ = (cols - width_) / 2, y0_ = (rows - height_ / 2) / 2;
    pixels_.clear();
    repaint_ = true;
}

void TermCanvas::set_colours(TermColours colours) {
    colours_ = colours;
    repaint_ = true;
}

namespace {

// Which source pixels, and how much of each, one output span covers: [j * n / m, (j+1) * n / m).
struct Cover {
    int first;
    std::vector<std::uint32_t> weights; // out of 65536 per source pixel from `first`
};

std::vector<Cover> covers(int n, int m) {
    std::vector<Cover> out(m);
    for (int j = 0; j < m; ++j) {
        // In units of 1/m source pixels: the span is [j * n, (j + 1) * n).
        long a = static_cast<long>(j) * n, b = a + n;
        out[j].first = static_cast<int>(a / m);
        for (long i = a / m; i * m < b; ++i) {
            long lo = std::max(a, i * m), hi = std::min(b, (i + 1) * m);
            out[j].weights.push_back(static_cast<std::uint32_t>((hi - lo) * 65536 / n));
        }
    }
    return out;
}

// 0 to 255 in decimal, for the colour codes.
struct Decimal {
    char text[3];
    std::uint8_t size;
};
constexpr auto decimals = [] {
    std::array<Decimal, 256> t{};
    for (int v = 0; v < 256; ++v) {
        Decimal& d = t[v];
        if (v >= 100) d.text[d.size++] = static_cast<char>('0' + v / 100);
        if (v >= 10) d.text[d.size++] = static_cast<char>('0' + v / 10 % 10);
        d.text[d.size++] = static_cast<char>('0' + v % 10);
    }
    return t;
}();

void append_decimal(std::string& out, std::uint32_t v) {
    out.append(decimals[v].text, decimals[v].size);
}

// The Linux console's default colours, in the order of SGR 30 to 37 and 90 to 97.
constexpr std::uint32_t console_palette[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

int distance(std::uint32_t a, std::uint32_t b) {
    int dr = static_cast<int>(a >> 16 & 0xFF) - static_cast<int>(b >> 16 & 0xFF);
    int dg = static_cast<int>(a >> 8 & 0xFF) - static_cast<int>(b >> 8 & 0xFF);
    int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
    return dr * dr + dg * dg + db * db;
}

} // namespace

std::uint8_t nearest_xterm256(std::uint32_t rgb) {
    static constexpr int cube[6] = {0, 95, 135, 175, 215, 255};
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    int r = level(rgb >> 16 & 0xFF), g = level(rgb >> 8 & 0xFF), b = level(rgb & 0xFF);
    std::uint32_t in_cube = static_cast<std::uint32_t>(cube[r] << 16 | cube[g] << 8 | cube[b]);
    int mean = static_cast<int>((rgb >> 16 & 0xFF) + (rgb >> 8 & 0xFF) + (rgb & 0xFF)) / 3;
    int grey = std::clamp((mean - 3) / 10, 0, 23), v = 8 + 10 * grey;
    std::uint32_t in_greys = static_cast<std::uint32_t>(v << 16 | v << 8 | v);
    if (distance(rgb, in_greys) < distance(rgb, in_cube))
        return static_cast<std::uint8_t>(232 + grey);
    return static_cast<std::uint8_t>(16 + 36 * r + 6 * g + b);
}

std::uint8_t nearest_console16(std::uint32_t rgb) {
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (distance(rgb, console_palette[i]) < distance(rgb, console_palette[best])) best = i;
    return static_cast<std::uint8_t>(best);
}

TermColours term_colours(const char* term, const char* colorterm, bool terminfo_direct) {
    std::string_view ct = colorterm ? colorterm : "";
    if (ct == "truecolor" || ct == "24bit" || terminfo_direct) return TermColours::direct;
    if (term && std::string_view(term).starts_with("linux")) return TermColours::console16;
    return TermColours::xterm256;
}

// The code a colour is drawn with: the colour itself in 24-bit, else its palette entry.
std::uint32_t TermCanvas::code(std::uint32_t rgb) const {
    switch (colours_) {
    case TermColours::xterm256: return nearest_xterm256(rgb);
    case TermColours::console16: return nearest_console16(rgb);
    case TermColours::direct: break;
    }
    return rgb;
}

void TermCanvas::sgr(std::string& out, bool background, std::uint32_t c) const {
    switch (colours_) {
    case TermColours::direct:
        out += background ? "\x1b[48;2;" : "\x1b[38;2;";
        append_decimal(out, c >> 16 & 0xFF), out += ';';
        append_decimal(out, c >> 8 & 0xFF), out += ';';
        append_decimal(out, c & 0xFF);
        break;
    case TermColours::xterm256:
        out += background ? "\x1b[48;5;" : "\x1b[38;5;";
        append_decimal(out, c);
        break;
    case TermColours::console16:
        // Bright foregrounds are 90 to 97; backgrounds are only ever the first 8.
        out += "\x1b[";
        out += background ? '4' : c >= 8 ? '9' : '3';
        out += static_cast<char>('0' + (c & 7));
        break;
    }
    out += 'm';
}

void TermCanvas::layout(const std::uint8_t* pixels) {
    pixels_.assign(pixels, pixels + 64000);
    std::vector<Cover> cx = covers(320, width_), cy = covers(200, height_);
    share_start_.assign(1, 0);
    shares_.clear();
    divide_.clear();
    std::uint32_t sum[256];
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            std::fill(std::begin(sum), std::end(sum), 0u);
            for (std::size_t r = 0; r < cy[y].weights.size(); ++r)
                for (std::size_t c = 0; c < cx[x].weights.size(); ++c) {
                    int sx = cx[x].first + static_cast<int>(c),
                        sy = cy[y].first + static_cast<int>(r);
                    if (sx >= 320 || sy >= 200) continue;
                    sum[pixels[sy * 320 + sx]] += static_cast<std::uint32_t>(
                        static_cast<std::uint64_t>(cx[x].weights[c]) * cy[y].weights[r] >> 16);
                }
            std::uint64_t total = 0;
            for (int i = 0; i < 256; ++i)
                if (sum[i])
                    shares_.push_back({sum[i], static_cast<std::uint32_t>(i)}), total += sum[i];
            std::size_t count = shares_.size() - share_start_.back();
            share_start_.push_back(static_cast<std::uint32_t>(shares_.size()));
            // What is divided stays below 2^25 (255 times the total weight, at most 2^16, plus
            // half of it): with 2^shift >= 2^25 * total, rounding the multiplier up is exact.
            Divide d{0, static_cast<std::uint16_t>(total / 2), 0};
            if (count > 1) {
                d.shift = static_cast<std::uint8_t>(25 + std::bit_width(total - 1));
                d.magic = static_cast<std::uint32_t>(((std::uint64_t{1} << d.shift) + total - 1) /
                                                     total); // at most 2^26 + 1
            }
            divide_.push_back(d);
        }
}

void TermCanvas::draw(Picture picture, std::string& out) {
    if (cols_ <= 0 || rows_ <= 0) return;
    if (pixels_.empty() || std::memcmp(pixels_.data(), picture.pixels, 64000) != 0) {
        layout(picture.pixels);
        repaint_ = true;
    }
    // Colour of each half cell: the weighted average of the palette colours it covers.
    std::uint32_t rgb[256], red[256], green[256], blue[256];
    colours_to_argb(picture.colours, rgb);
    for (int i = 0; i < 256; ++i)
        red[i] = rgb[i] >> 16 & 0xFF, green[i] = rgb[i] >> 8 & 0xFF, blue[i] = rgb[i] & 0xFF;
    halves_.resize(divide_.size());
    for (std::size_t at = 0; at < divide_.size(); ++at) {
        std::uint32_t first = share_start_[at], end = share_start_[at + 1];
        const Divide& d = divide_[at];
        if (!d.magic) {
            halves_[at] = first == end ? 0 : rgb[shares_[first].index] & 0xFFFFFF;
            continue;
        }
        std::uint64_t r = d.half, g = d.half, b = d.half; // rounded to nearest
        for (std::uint32_t s = first; s < end; ++s) {
            std::uint32_t i = shares_[s].index, k = shares_[s].weight;
            r += red[i] * k, g += green[i] * k, b += blue[i] * k;
        }
        halves_[at] =
            static_cast<std::uint32_t>((r * d.magic >> d.shift) << 16 |
                                       (g * d.magic >> d.shift) << 8 | (b * d.magic >> d.shift));
    }
    if (colours_ != TermColours::direct)
        for (std::uint32_t& c : halves_) c = code(c);
    auto half = [&](int x, int y) { return halves_[static_cast<std::size_t>(y) * width_ + x]; };
    // Where backgrounds are only the first 8 colours, a cell of two others takes the second's
    // darker twin; otherwise the block is turned over so that the background can be one.
    bool any_background = colours_ != TermColours::console16;
    auto background_ok = [&](std::uint32_t c) { return any_background || c < 8; };

    if (repaint_) {
        // Black everywhere first, bars included; then every cell of the picture is new.
        std::uint32_t black = code(0);
        out += "\x1b[0m";
        sgr(out, true, black);
        out += "\x1b[2J";
        drawn_.assign(static_cast<std::size_t>(width_) * height_, black);
        fg_ = -1, bg_ = black;
        repaint_ = false;
    }
    std::int64_t& fg = fg_;
    std::int64_t& bg = bg_;
    for (int row = 0; row < height_ / 2; ++row) {
        bool at_cursor = false;
        for (int x = 0; x < width_; ++x) {
            std::uint32_t top = half(x, 2 * row), bottom = half(x, 2 * row + 1);
            if (top != bottom && !background_ok(top) && !background_ok(bottom)) bottom -= 8;
            std::uint32_t* was = &drawn_[(static_cast<std::size_t>(row) * width_ + x) * 2];
            if (was[0] == top && was[1] == bottom) {
                at_cursor = false;
                continue;
            }
            was[0] = top, was[1] = bottom;
            if (!at_cursor) {
                char buf[16];
                out += "\x1b[";
                out.append(buf, std::to_chars(buf, buf + sizeof buf, y0_ + row + 1).ptr);
                out += ';';
                out.append(buf, std::to_chars(buf, buf + sizeof buf, x0_ + x + 1).ptr);
                out += 'H';
                at_cursor = true;
            }
            if (top == bottom) {
                // One colour: a space needs only the background, a full block only the
                // foreground.
                if (bg == top)
                    out += ' ';
                else if (fg == top)
                    out += "\xe2\x96\x88";
                else if (background_ok(top))
                    sgr(out, true, top), bg = top, out += ' ';
                else
                    sgr(out, false, top), fg = top, out += "\xe2\x96\x88";
                continue;
            }
            if (!background_ok(bottom)) {
                // Lower half block: the bottom in the foreground, the top behind it.
                if (fg != bottom) sgr(out, false, bottom), fg = bottom;
                if (bg != top) sgr(out, true, top), bg = top;
                out += "\xe2\x96\x84";
                continue;
            }
            if (fg != top) sgr(out, false, top), fg = top;
            if (bg != bottom) sgr(out, true, bottom), bg = bottom;
            out += "\xe2\x96\x80"; // upper half block: top in the foreground
        }
    }
}
