// The bars' text: a font of our own, each glyph 5 x 8 cells, scaled by whole numbers.
#include "platform/draw/bar_text.h"

#include <algorithm>
#include <string>

namespace {

// Printable ASCII, from the space to '~': eight rows of five cells each, '#' lit, separated by
// spaces. Capitals and digits stand on the first seven rows; the lower case has its x-height
// in rows 3 to 7 and its descenders in the eighth.
constexpr int glyph_width = 5, glyph_rows = 8;
constexpr int pitch = glyph_width + 1, line_pitch = glyph_rows + 1; // cells, with the gaps
// clang-format off
constexpr const char* font[95] = {
    "..... ..... ..... ..... ..... ..... ..... .....", //  
    "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.. .....", // !
    ".#.#. .#.#. ..... ..... ..... ..... ..... .....", // "
    ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#. .....", // #
    "..#.. .#### #.#.. .###. ..#.# ####. ..#.. .....", // $
    "##... ##..# ...#. ..#.. .#... #..## ...## .....", // %
    ".##.. #..#. #.#.. .#... #.#.# #..#. .##.# .....", // &
    "..#.. ..#.. ..... ..... ..... ..... ..... .....", // '
    "...#. ..#.. .#... .#... .#... ..#.. ...#. .....", // (
    ".#... ..#.. ...#. ...#. ...#. ..#.. .#... .....", // )
    "..... ..#.. #.#.# .###. #.#.# ..#.. ..... .....", // *
    "..... ..#.. ..#.. ##### ..#.. ..#.. ..... .....", // +
    "..... ..... ..... ..... ..... ..#.. ..#.. .#...", // ,
    "..... ..... ..... ##### ..... ..... ..... .....", // -
    "..... ..... ..... ..... ..... ..... ..#.. .....", // .
    "....# ....# ...#. ..#.. .#... #.... #.... .....", // /
    ".###. #...# #..## #.#.# ##..# #...# .###. .....", // 0
    "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###. .....", // 1
    ".###. #...# ....# ...#. ..#.. .#... ##### .....", // 2
    "##### ...#. ..#.. ...#. ....# #...# .###. .....", // 3
    "...#. ..##. .#.#. #..#. ##### ...#. ...#. .....", // 4
    "##### #.... ####. ....# ....# #...# .###. .....", // 5
    "..##. .#... #.... ####. #...# #...# .###. .....", // 6
    "##### ....# ...#. ..#.. .#... .#... .#... .....", // 7
    ".###. #...# #...# .###. #...# #...# .###. .....", // 8
    ".###. #...# #...# .#### ....# ...#. .##.. .....", // 9
    "..... ..... ..#.. ..... ..... ..#.. ..... .....", // :
    "..... ..... ..#.. ..... ..... ..#.. ..#.. .#...", // ;
    "...#. ..#.. .#... #.... .#... ..#.. ...#. .....", // <
    "..... ..... ##### ..... ##### ..... ..... .....", // =
    ".#... ..#.. ...#. ....# ...#. ..#.. .#... .....", // >
    ".###. #...# ....# ...#. ..#.. ..... ..#.. .....", // ?
    ".###. #...# #.### #.#.# #.### #.... .###. .....", // @
    ".###. #...# #...# ##### #...# #...# #...# .....", // A
    "####. #...# #...# ####. #...# #...# ####. .....", // B
    ".###. #...# #.... #.... #.... #...# .###. .....", // C
    "###.. #..#. #...# #...# #...# #..#. ###.. .....", // D
    "##### #.... #.... ####. #.... #.... ##### .....", // E
    "##### #.... #.... ####. #.... #.... #.... .....", // F
    ".###. #...# #.... #.### #...# #...# .#### .....", // G
    "#...# #...# #...# ##### #...# #...# #...# .....", // H
    ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###. .....", // I
    "..### ...#. ...#. ...#. ...#. #..#. .##.. .....", // J
    "#...# #..#. #.#.. ##... #.#.. #..#. #...# .....", // K
    "#.... #.... #.... #.... #.... #.... ##### .....", // L
    "#...# ##.## #.#.# #.#.# #...# #...# #...# .....", // M
    "#...# #...# ##..# #.#.# #..## #...# #...# .....", // N
    ".###. #...# #...# #...# #...# #...# .###. .....", // O
    "####. #...# #...# ####. #.... #.... #.... .....", // P
    ".###. #...# #...# #...# #.#.# #..#. .##.# .....", // Q
    "####. #...# #...# ####. #.#.. #..#. #...# .....", // R
    ".#### #.... #.... .###. ....# ....# ####. .....", // S
    "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. .....", // T
    "#...# #...# #...# #...# #...# #...# .###. .....", // U
    "#...# #...# #...# #...# #...# .#.#. ..#.. .....", // V
    "#...# #...# #...# #.#.# #.#.# #.#.# .#.#. .....", // W
    "#...# #...# .#.#. ..#.. .#.#. #...# #...# .....", // X
    "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.. .....", // Y
    "##### ....# ...#. ..#.. .#... #.... ##### .....", // Z
    ".###. .#... .#... .#... .#... .#... .###. .....", // [
    "#.... #.... .#... ..#.. ...#. ....# ....# .....", // backslash
    ".###. ...#. ...#. ...#. ...#. ...#. .###. .....", // ]
    "..#.. .#.#. #...# ..... ..... ..... ..... .....", // ^
    "..... ..... ..... ..... ..... ..... ..... #####", // _
    ".#... ..#.. ..... ..... ..... ..... ..... .....", // `
    "..... ..... .###. ....# .#### #...# .#### .....", // a
    "#.... #.... ####. #...# #...# #...# ####. .....", // b
    "..... ..... .###. #.... #.... #.... .###. .....", // c
    "....# ....# .#### #...# #...# #...# .#### .....", // d
    "..... ..... .###. #...# ##### #.... .###. .....", // e
    "..##. .#... ####. .#... .#... .#... .#... .....", // f
    "..... ..... .#### #...# #...# .#### ....# .###.", // g
    "#.... #.... ####. #...# #...# #...# #...# .....", // h
    "..#.. ..... .##.. ..#.. ..#.. ..#.. .###. .....", // i
    "...#. ..... ..##. ...#. ...#. ...#. ...#. .##..", // j
    "#.... #.... #..#. #.#.. ##... #.#.. #..#. .....", // k
    ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###. .....", // l
    "..... ..... ##.#. #.#.# #.#.# #.#.# #.#.# .....", // m
    "..... ..... ####. #...# #...# #...# #...# .....", // n
    "..... ..... .###. #...# #...# #...# .###. .....", // o
    "..... ..... ####. #...# #...# ####. #.... #....", // p
    "..... ..... .#### #...# #...# .#### ....# ....#", // q
    "..... ..... #.##. ##..# #.... #.... #.... .....", // r
    "..... ..... .#### #.... .###. ....# ####. .....", // s
    ".#... .#... ####. .#... .#... .#..# ..##. .....", // t
    "..... ..... #...# #...# #...# #..## .##.# .....", // u
    "..... ..... #...# #...# #...# .#.#. ..#.. .....", // v
    "..... ..... #...# #...# #.#.# #.#.# .#.#. .....", // w
    "..... ..... #...# .#.#. ..#.. .#.#. #...# .....", // x
    "..... ..... #...# #...# #...# .#### ....# .###.", // y
    "..... ..... ##### ...#. ..#.. .#... ##### .....", // z
    "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#. .....", // {
    "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. .....", // |
    ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#... .....", // }
    "..... ..... .#... #.#.# ...#. ..... ..... .....", // ~
};
// clang-format on

// The rows of `c`'s glyph; '?' for a character the font lacks.
const char* glyph(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 32 && u <= 126 ? font[u - 32] : font['?' - 32];
}

// One of the text's lines in lines of at most `columns` characters: as it is where it fits,
// else broken at spaces; a word longer than a line is broken where the line ends.
void wrap_line(std::string_view text, std::size_t columns, std::vector<std::string>& lines) {
    if (text.size() <= columns) {
        if (!text.empty()) lines.emplace_back(text);
        return;
    }
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.find(' ', at), text.size());
        std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (!line.empty() && line.size() + 1 + word.size() <= columns) {
            line += ' ';
            line += word;
            continue;
        }
        if (!line.empty()) lines.push_back(line), line.clear();
        while (word.size() > columns) {
            lines.emplace_back(word.substr(0, columns));
            word.remove_prefix(columns);
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
}

// The text's lines (ended by '\n') in lines of at most `columns` characters.
std::vector<std::string> wrap(std::string_view text, std::size_t columns) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        wrap_line(text.substr(at, end - at), columns, lines);
        at = end + 1;
    }
    return lines;
}

// The text laid out in `area`, lines at its foot, at the largest scale up to `most` where
// each line holds `fewest` characters at least and all lines fit; false where none does.
bool lay_out(Rect area, std::string_view text, int most, std::size_t fewest, BarText& out) {
    for (int s = std::max(most, 1); s >= 1; --s) {
        int margin = 2 * s, w = area.x1 - area.x0 - 2 * margin, h = area.y1 - area.y0 - 2 * margin;
        if (w < glyph_width * s || h < glyph_rows * s) continue;
        std::size_t columns = static_cast<std::size_t>((w + s) / (pitch * s));
        if (columns < fewest) continue;
        std::vector<std::string> lines = wrap(text, columns);
        int tall = static_cast<int>(lines.size()) * line_pitch * s - s;
        if (lines.empty() || tall > h) continue;
        std::size_t widest = 0;
        for (const std::string& l : lines) widest = std::max(widest, l.size());
        int x0 = area.x0 + margin, y0 = area.y1 - margin - tall;
        out.box = {x0 - margin, y0 - margin, x0 + static_cast<int>(widest) * pitch * s - s + margin,
                   area.y1};
        out.white.clear();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            int y = y0 + static_cast<int>(i) * line_pitch * s;
            for (std::size_t j = 0; j < lines[i].size(); ++j) {
                const char* rows = glyph(lines[i][j]);
                int x = x0 + static_cast<int>(j) * pitch * s;
                for (int r = 0; r < glyph_rows; ++r)
                    for (int c = 0; c < glyph_width; ++c) {
                        if (rows[r * pitch + c] != '#') continue;
                        // A run of lit cells in a row is one rectangle.
                        int run = 1;
                        while (c + run < glyph_width && rows[r * pitch + c + run] == '#') ++run;
                        out.white.push_back(
                            {x + c * s, y + r * s, x + (c + run) * s, y + (r + 1) * s});
                        c += run - 1;
                    }
            }
        }
        return true;
    }
    return false;
}

} // namespace

BarText bar_text(const Layout& layout, int width, int height, std::string_view utf8) {
    BarText out{{0, 0, 0, 0}, {}};
    // One character a letter: each UTF-8 sequence one '?'.
    std::string chars;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            chars += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    std::string_view text = chars;
    if (text.empty() || width <= 0 || height <= 0) return out;
    // A line of nine cells: a twentieth of the height or less.
    int most = std::max(1, height / (20 * line_pitch));
    Rect left{0, 0, layout.x, height};
    Rect bottom{0, layout.y + layout.height, width, height};
    Rect bar = layout.x >= height - layout.y - layout.height ? left : bottom;
    // In a bar only where the longest word, a file's name, keeps to one line; a text of
    // several lines, where each of its lines does.
    std::size_t longest = 0;
    std::string_view breaks = text.find('\n') == std::string_view::npos ? " " : "\n";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find_first_of(breaks, at), text.size());
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    if (lay_out(bar, text, most, longest, out)) return out;
    if (lay_out({0, 0, width, height}, text, most, 1, out)) return out;
    return BarText{{0, 0, 0, 0}, {}};
}

Rect fill_bar_text(const Canvas& canvas, const BarText& text, std::uint32_t black,
                   std::uint32_t white) {
    auto fill = [&](Rect r, std::uint32_t colour) {
        r = clip_rect(r, canvas.width, canvas.height);
        for (int y = r.y0; y < r.y1; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(
                canvas.pixels + static_cast<std::ptrdiff_t>(y) * canvas.pitch);
            std::fill(row + r.x0, row + r.x1, colour);
        }
    };
    Rect box = clip_rect(text.box, canvas.width, canvas.height);
    if (box.empty()) return box;
    fill(box, black);
    for (const Rect& r : text.white) fill(r, white);
    return box;
}

Rect fill_bar_line(const Canvas& canvas, const Layout& layout, std::string_view line,
                   std::uint32_t black, std::uint32_t white) {
    if (line.empty()) return {0, 0, 0, 0};
    return fill_bar_text(canvas, bar_text(layout, canvas.width, canvas.height, line), black, white);
}
