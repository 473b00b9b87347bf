#include "platform/terminal/image.h"

#include "media/png.h"
#include "platform/draw/picture.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <zlib.h>

// --- Encoding -----------------------------------------------------------------------------

struct Deflater::State {
    z_stream z{};
};

Deflater::Deflater() : z_(std::make_unique<State>()) {
    // Level 1: the picture's long runs and repeated rows compress nearly as well as at any
    // level, at a fraction of the time.
    if (deflateInit(&z_->z, 1) != Z_OK) throw std::bad_alloc();
}

Deflater::~Deflater() {
    deflateEnd(&z_->z);
}

const std::vector<std::uint8_t>& Deflater::compress(const std::uint8_t* data, std::size_t size) {
    z_stream& z = z_->z;
    deflateReset(&z);
    out_.resize(deflateBound(&z, static_cast<uLong>(size)));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out_.data();
    z.avail_out = static_cast<uInt>(out_.size());
    deflate(&z, Z_FINISH); // the bound leaves room for all of it
    out_.resize(out_.size() - z.avail_out);
    return out_;
}

void append_base64(std::string& out, const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t at = out.size();
    out.resize(at + (size + 2) / 3 * 4);
    char* d = out.data() + at;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, d += 4) {
        std::uint32_t v =
            std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        d[0] = digits[v >> 18], d[1] = digits[v >> 12 & 63], d[2] = digits[v >> 6 & 63],
        d[3] = digits[v & 63];
    }
    if (i < size) {
        std::uint32_t v = std::uint32_t{data[i]} << 16 | (i + 1 < size ? data[i + 1] << 8 : 0);
        d[0] = digits[v >> 18], d[1] = digits[v >> 12 & 63];
        d[2] = i + 1 < size ? digits[v >> 6 & 63] : '=';
        d[3] = '=';
    }
}

namespace {

void append_number(std::string& out, long v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void move_to(std::string& out, int row, int col) {
    out += "\x1b[";
    append_number(out, row + 1);
    out += ';';
    append_number(out, col + 1);
    out += 'H';
}

// One image sent as kitty's graphics protocol asks: in pieces of at most 4096 base64 digits
// (3072 bytes), the first with the keys `format` names and where it is placed.
void kitty_send(std::string& out, std::string_view format, const std::vector<std::uint8_t>& data,
                std::uint32_t id, int x_offset, int y_offset) {
    constexpr std::size_t piece = 3072;
    for (std::size_t at = 0; at < data.size() || at == 0; at += piece) {
        bool last = at + piece >= data.size();
        out += "\x1b_G";
        if (at == 0) {
            out += format;
            out += ",i=";
            append_number(out, id);
            out += ",p=1";
            if (x_offset) out += ",X=", append_number(out, x_offset);
            if (y_offset) out += ",Y=", append_number(out, y_offset);
            out += ',';
        }
        out += last ? "m=0;" : "m=1;";
        append_base64(out, data.data() + at, std::min(piece, data.size() - at));
        out += "\x1b\\";
    }
}

} // namespace

void kitty_image(std::string& out, const std::uint8_t* rgb, int width, int height, std::uint32_t id,
                 int x_offset, int y_offset, Deflater& z) {
    std::string format = "a=T,f=24,o=z,q=2,C=1,s=";
    append_number(format, width);
    format += ",v=";
    append_number(format, height);
    kitty_send(out, format, z.compress(rgb, static_cast<std::size_t>(width) * height * 3), id,
               x_offset, y_offset);
}

bool indexed_png(std::vector<std::uint8_t>& out, const std::uint8_t* indices, int width, int height,
                 const std::uint32_t* palette, int count) {
    std::uint8_t plte[768];
    for (int i = 0; i < count; ++i) {
        plte[i * 3] = static_cast<std::uint8_t>(palette[i] >> 16);
        plte[i * 3 + 1] = static_cast<std::uint8_t>(palette[i] >> 8);
        plte[i * 3 + 2] = static_cast<std::uint8_t>(palette[i]);
    }
    // Each row less the one above: rows the scaler repeats, and most of the rest, are zeros.
    // Of the compression levels, 3 gives the most for the time (see bench/).
    PngFormat format{width, height, PngColour::indexed, {plte, static_cast<std::size_t>(count) * 3},
                     3,     true};
    auto row = [&](int y, std::uint8_t*) { return indices + static_cast<std::size_t>(y) * width; };
    std::string error;
    return png_write(out, format, row, error);
}

void kitty_png(std::string& out, const std::vector<std::uint8_t>& png, std::uint32_t id,
               int x_offset, int y_offset) {
    kitty_send(out, "a=T,f=100,q=2,C=1", png, id, x_offset, y_offset);
}

void tmux_passthrough(std::string_view in, std::string& out, int left, int top) {
    out.reserve(out.size() + in.size() + in.size() / 64 + 16);
    int row = 0, col = 0; // the cursor move that goes with the strings; 0: none
    for (std::size_t at = 0; at < in.size();) {
        std::size_t start = in.find("\x1b_", at);
        if (start == in.npos) start = in.size();
        if (start > at) {
            // A cursor move right before it, ESC [ row ; column H, goes with it and with the
            // strings right after it; anything else before it, none.
            row = col = 0;
            std::size_t p = start;
            if (start < in.size() && in[start - 1] == 'H') {
                p = start - 1;
                while (p > at && ((in[p - 1] >= '0' && in[p - 1] <= '9') || in[p - 1] == ';')) --p;
            }
            std::string_view params = in.substr(p, start - 1 - p);
            std::size_t semi = params.find(';');
            if (p < start && p >= at + 2 && in.substr(p - 2, 2) == "\x1b[" && semi != params.npos) {
                const char* mid = params.data() + semi;
                const char* last = params.data() + params.size();
                if (std::from_chars(params.data(), mid, row).ptr != mid ||
                    std::from_chars(mid + 1, last, col).ptr != last)
                    row = col = 0;
            }
            out.append(in.substr(at, start - at)); // the move too, for tmux's own cursor
        }
        if (start == in.size()) break;
        std::size_t end = in.find("\x1b\\", start + 2);
        end = end == in.npos ? in.size() : end + 2;
        out += "\x1bPtmux;";
        if (row > 0 && col > 0) {
            out += "\x1b\x1b[";
            append_number(out, row + top);
            out += ';';
            append_number(out, col + left);
            out += 'H';
        }
        for (char c : in.substr(start, end - start)) {
            if (c == '\x1b') out += c;
            out += c;
        }
        out += "\x1b\\";
        at = end;
    }
}

bool ends_inside_string(std::string_view out) {
    char inside = 0; // the string's introducer after ESC: P, _, ] or ^
    for (std::size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        if (inside == ']' && c == '\a') {
            inside = 0;
        } else if (c == '\x1b') {
            if (i + 1 == out.size()) return inside != 0; // its next byte not read yet
            char next = out[++i];
            if (next == '\\')
                inside = 0;
            else if (!inside && (next == 'P' || next == '_' || next == ']' || next == '^'))
                inside = next;
        }
    }
    return inside != 0;
}

void kitty_delete(std::string& out, std::uint32_t id) {
    out += "\x1b_Ga=d,d=I,q=2,i=";
    append_number(out, id);
    out += "\x1b\\";
}

void sixel_image(std::string& out, const std::uint8_t* registers, int width, int height,
                 const std::uint32_t* rgb, int count, std::vector<std::uint8_t>& masks) {
    // P2 = 1: pixels no sixel sets stay as they are. Raster attributes: square pixels, the size.
    out += "\x1bP0;1;0q\"1;1;";
    append_number(out, width);
    out += ';';
    append_number(out, height);
    for (int r = 0; r < count; ++r) {
        out += '#';
        append_number(out, r);
        out += ";2;";
        append_number(out, sixel_percent(static_cast<int>(rgb[r] >> 16 & 0xFF)));
        out += ';';
        append_number(out, sixel_percent(static_cast<int>(rgb[r] >> 8 & 0xFF)));
        out += ';';
        append_number(out, sixel_percent(static_cast<int>(rgb[r] & 0xFF)));
    }
    // Each band of six rows is drawn in passes across its width: at each column the pass
    // draws one of the colours the column has there (lowest register first), switching
    // colours as it goes, so a column of one colour, as the rings' sides are, costs one
    // pass; a column the pass has nothing for is skipped.
    const std::size_t w = static_cast<std::size_t>(width);
    masks.resize(w * 13);
    std::uint8_t* col_regs = masks.data();          // per column, up to 6 registers
    std::uint8_t* col_masks = masks.data() + w * 6; // and the rows each sets
    std::uint8_t* col_count = masks.data() + w * 12;
    int current = -1; // the colour selected
    auto run = [&](char c, int length) {
        if (length > 3) {
            out += '!';
            append_number(out, length);
            out += c;
        } else {
            out.append(static_cast<std::size_t>(length), c);
        }
    };
    for (int band = 0; band < height; band += 6) {
        int rows = std::min(6, height - band), passes = 0;
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* r = col_regs + x * 6;
            std::uint8_t* m = col_masks + x * 6;
            int n = 0;
            for (int k = 0; k < rows; ++k) {
                std::uint8_t reg = registers[static_cast<std::size_t>(band + k) * w + x];
                int i = 0;
                while (i < n && r[i] != reg) ++i;
                if (i == n) {
                    // In order of register: a new one goes where it belongs.
                    while (i > 0 && r[i - 1] > reg) r[i] = r[i - 1], m[i] = m[i - 1], --i;
                    r[i] = reg, m[i] = 0, ++n;
                }
                m[i] |= static_cast<std::uint8_t>(1 << k);
            }
            col_count[x] = static_cast<std::uint8_t>(n);
            passes = std::max(passes, n);
        }
        if (band) out += '-';
        for (int p = 0; p < passes; ++p) {
            if (p) out += '$';
            int skipped = 0; // columns passed over, written only if something follows
            for (std::size_t x = 0; x < w;) {
                if (col_count[x] <= p) {
                    ++skipped, ++x;
                    continue;
                }
                std::uint8_t reg = col_regs[x * 6 + p], m = col_masks[x * 6 + p];
                std::size_t end = x + 1;
                while (end < w && col_count[end] > p && col_regs[end * 6 + p] == reg &&
                       col_masks[end * 6 + p] == m)
                    ++end;
                if (skipped) run('?', skipped), skipped = 0;
                if (reg != current) {
                    out += '#';
                    append_number(out, reg);
                    current = reg;
                }
                run(static_cast<char>('?' + m), static_cast<int>(end - x));
                x = end;
            }
        }
    }
    out += "\x1b\\";
}

// --- The picture --------------------------------------------------------------------------

namespace {

// Kitty's image ids: two, taken in turn, so that the last frame stays until the next one is
// placed over it.
constexpr std::uint32_t kitty_ids[2] = {0x52460001, 0x52460002};

// Black cells everywhere: attributes off, the background the cube's black, the screen erased.
constexpr char clear_screen[] = "\x1b[0m\x1b[48;5;16m\x1b[2J";

} // namespace

TermImage::TermImage() : shown_(std::make_unique<ShownPicture>()) {}

void TermImage::set_graphics(TermGraphics graphics) {
    graphics_ = graphics;
    repaint_ = true;
}

void TermImage::resize(int cols, int rows, int width, int height) {
    cols_ = std::max(cols, 1), rows_ = std::max(rows, 1);
    // Whole cells: what a terminal counts in its pixel size beyond them is its border.
    cell_w_ = std::max(width / cols_, 1), cell_h_ = std::max(height / rows_, 1);
    width_ = cell_w_ * cols_, height_ = cell_h_ * rows_;
    // Bounded: the largest 4:3 area, then at most 2560 x 1920 of it, centred.
    layout_ = fit_4_3(width_, height_);
    px_ = layout_.x, py_ = layout_.y;
    if (layout_.width > 2560) {
        layout_ = fit_4_3(2560, 1920);
        px_ = (width_ - 2560) / 2, py_ = (height_ - 1920) / 2;
    }
    layout_.x = layout_.y = 0;
    nearest_x_.resize(layout_.columns.size());
    for (std::size_t i = 0; i < nearest_x_.size(); ++i) {
        const Tap& t = layout_.columns[i];
        nearest_x_[i] = t.w < 128 ? t.a : t.b;
    }
    nearest_y_.resize(layout_.rows.size());
    for (std::size_t i = 0; i < nearest_y_.size(); ++i) {
        const Tap& t = layout_.rows[i];
        nearest_y_[i] = t.w < 128 ? t.a : t.b;
    }
    repaint_ = true;
}

void TermImage::draw(Picture picture, std::string& out) {
    if (layout_.width <= 0 || layout_.height <= 0) return;
    bool repaint = repaint_;
    if (repaint) {
        out += clear_screen;
        if (graphics_ == TermGraphics::kitty) out += "\x1b_Ga=d,d=A,q=2\x1b\\";
        image_ = 0;
        drawn_ = {0, 0, 0, 0};
        shown_->valid = false;
        repaint_ = false;
    }
    Rect changed = take_picture(*shown_, picture);
    if (changed.empty() && !repaint) return;
    Rect lit = output_rect(layout_, lit_rect(*shown_));
    if (graphics_ == TermGraphics::kitty)
        draw_kitty(picture, lit, out);
    else
        draw_sixel(lit, out);
}

void TermImage::draw_kitty(Picture picture, Rect lit, std::string& out) {
    std::uint32_t previous = image_;
    image_ = 0;
    if (!lit.empty()) {
        std::uint32_t colours[256];
        colours_to_argb(picture.colours, colours);
        int w = lit.x1 - lit.x0, h = lit.y1 - lit.y0;
        argb_.resize(static_cast<std::size_t>(layout_.width) * layout_.height);
        int pitch = layout_.width * 4;
        draw_scaled(layout_, shown_->pixels, colours, lit,
                    reinterpret_cast<std::uint8_t*>(argb_.data()), pitch, scratch_);
        int x = px_ + lit.x0, y = py_ + lit.y0;
        image_ = previous == kitty_ids[0] ? kitty_ids[1] : kitty_ids[0];
        move_to(out, y / cell_h_, x / cell_w_);
        // At most 256 colours (the scaler's blends among them): an indexed PNG, a third of
        // the data and rows that filter to zeros; else RGB.
        if (index_colours(lit) &&
            indexed_png(png_, rgb_.data(), w, h, palette_.data(), palette_size_)) {
            kitty_png(out, png_, image_, x % cell_w_, y % cell_h_);
        } else {
            pack_rgb(lit);
            kitty_image(out, rgb_.data(), w, h, image_, x % cell_w_, y % cell_h_, z_);
        }
    }
    if (previous) kitty_delete(out, previous);
}

void TermImage::pack_rgb(Rect r) {
    rgb_.resize(static_cast<std::size_t>(r.x1 - r.x0) * (r.y1 - r.y0) * 3);
    std::uint8_t* d = rgb_.data();
    for (int y = r.y0; y < r.y1; ++y) {
        const std::uint32_t* s = argb_.data() + static_cast<std::size_t>(y) * layout_.width;
        for (int x = r.x0; x < r.x1; ++x, d += 3) {
            std::uint32_t v = s[x];
            d[0] = static_cast<std::uint8_t>(v >> 16), d[1] = static_cast<std::uint8_t>(v >> 8),
            d[2] = static_cast<std::uint8_t>(v);
        }
    }
}

bool TermImage::index_colours(Rect r) {
    // An open-addressed table of the colours seen, and the last one, as runs are long.
    constexpr std::uint32_t empty = 0xFFFFFFFF, slots = 1024;
    std::array<std::uint32_t, slots> keys;
    std::array<std::uint8_t, slots> values;
    keys.fill(empty);
    palette_size_ = 0;
    rgb_.resize(static_cast<std::size_t>(r.x1 - r.x0) * (r.y1 - r.y0));
    std::uint8_t* d = rgb_.data();
    std::uint32_t last = empty;
    std::uint8_t last_index = 0;
    const std::size_t n = static_cast<std::size_t>(r.x1 - r.x0);
    for (int y = r.y0; y < r.y1; ++y) {
        const std::uint32_t* s = argb_.data() + static_cast<std::size_t>(y) * layout_.width;
        const Tap &t = layout_.rows[static_cast<std::size_t>(y)],
                  &above = layout_.rows[y > 0 ? y - 1 : 0];
        if (y > r.y0 && t.a == above.a && t.b == above.b && t.w == above.w) {
            std::memcpy(d, d - n, n); // a row the scaler repeated
            d += n;
            continue;
        }
        for (int x = r.x0; x < r.x1; ++x) {
            std::uint32_t v = s[x] & 0xFFFFFF;
            if (v != last) {
                std::uint32_t at = (v * 2654435761u) >> 22;
                while (keys[at] != empty && keys[at] != v) at = (at + 1) & (slots - 1);
                if (keys[at] == empty) {
                    if (palette_size_ == 256) return false;
                    keys[at] = v, values[at] = static_cast<std::uint8_t>(palette_size_);
                    palette_[static_cast<std::size_t>(palette_size_++)] = v;
                }
                last = v, last_index = values[at];
            }
            *d++ = last_index;
        }
    }
    return true;
}

void TermImage::draw_sixel(Rect lit, std::string& out) {
    // A sixel image starts at a cell's corner: from the cell the lit part begins in to the end
    // of the cell it ends in, black beyond the picture (a terminal shows its own background in
    // what a cell's image leaves out), and over what was drawn before, so that what went dark
    // is drawn black. The picture sits centred; only where a cell is claimed so large that
    // black to its edges would be more than the picture (beyond big_cell) does the picture
    // start at a cell's corner and the image end with it.
    constexpr int big_cell = 256;
    const bool wide = cell_w_ > big_cell, tall = cell_h_ > big_cell;
    const int px = wide ? px_ - px_ % cell_w_ : px_, py = tall ? py_ - py_ % cell_h_ : py_;
    auto up = [](int v, int cell) { return (v + cell - 1) / cell * cell; };
    Rect now{0, 0, 0, 0};
    if (!lit.empty()) {
        now = {px + lit.x0, py + lit.y0, px + lit.x1, py + lit.y1};
        now.x0 -= now.x0 % cell_w_, now.y0 -= now.y0 % cell_h_;
        if (!wide) now.x1 = std::min(up(now.x1, cell_w_), width_);
        if (!tall) now.y1 = std::min(up(now.y1, cell_h_), height_);
    }
    Rect area = rect_union(now, drawn_);
    drawn_ = now;
    if (area.empty()) return;
    int w = area.x1 - area.x0, h = area.y1 - area.y0;

    // Registers: one for each colour the area shows as sixel says it (whole percents), in
    // order of first sight, black for the bars beside the picture among them; palette
    // entries of the same colour, as the dark rings are, share one.
    int reg[257];
    std::fill(std::begin(reg), std::end(reg), -1);
    std::uint32_t colours[256], rgb[256], said[256];
    colours_to_argb(shown_->colours, colours);
    auto percents = [](std::uint32_t c) {
        return static_cast<std::uint32_t>(sixel_percent(static_cast<int>(c >> 16 & 0xFF)) << 16 |
                                          sixel_percent(static_cast<int>(c >> 8 & 0xFF)) << 8 |
                                          sixel_percent(static_cast<int>(c & 0xFF)));
    };
    int count = 0;
    registers_.resize(static_cast<std::size_t>(w) * h);
    std::uint8_t* d = registers_.data();
    for (int y = area.y0; y < area.y1; ++y) {
        int sy = y - py;
        bool row_in = sy >= 0 && sy < layout_.height;
        if (y > area.y0 && row_in && sy > 0 && nearest_y_[sy] == nearest_y_[sy - 1]) {
            std::memcpy(d, d - w, static_cast<std::size_t>(w)); // the same source row again
            d += w;
            continue;
        }
        const std::uint8_t* src = row_in ? shown_->pixels + nearest_y_[sy] * 320 : nullptr;
        for (int x = area.x0; x < area.x1; ++x) {
            int sx = x - px;
            int index = row_in && sx >= 0 && sx < layout_.width ? src[nearest_x_[sx]] : 256;
            if (reg[index] < 0) {
                std::uint32_t c = index == 256 ? 0 : colours[index] & 0xFFFFFF;
                std::uint32_t p = percents(c);
                int r = static_cast<int>(std::find(said, said + count, p) - said);
                if (r == count && count == 256) r = 0; // all 256 entries and the bars: no room
                if (r == count) said[count] = p, rgb[count++] = c;
                reg[index] = r;
            }
            *d++ = static_cast<std::uint8_t>(reg[index]);
        }
    }
    move_to(out, area.y0 / cell_h_, area.x0 / cell_w_);
    sixel_image(out, registers_.data(), w, h, rgb, count, masks_);
}
