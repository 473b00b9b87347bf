// terminal/blocks.h: the picture drawn in a terminal's character cells with half blocks, two
// picture rows per cell, in the colours the terminal has (24-bit, xterm's 256 or the Linux
// console's 16). For the terminal host (terminal.cpp), which writes what it makes.
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <string>
#include <vector>

// The colours a terminal can show.
enum class TermColours {
    direct,    // 24-bit: SGR 38;2 and 48;2
    xterm256,  // xterm's palette: the 6 x 6 x 6 cube and 24 greys, SGR 38;5 and 48;5
    console16, // the Linux console's 16 colours; its backgrounds only the first 8
};

// Which colours to use: 24-bit where COLORTERM is "truecolor" or "24bit" or terminfo says so
// (`terminfo_direct`: its RGB or Tc flag), 16 on the Linux console (TERM=linux...), else
// xterm's 256. Called by the host when it opens the display.
TermColours term_colours(const char* term, const char* colorterm, bool terminfo_direct);

// True when terminfo's entry for TERM has the RGB or Tc flag (terminal/terminfo.cpp).
bool terminfo_direct_colour();

// The nearest entry of xterm's 256-colour palette (16 to 255: the cube and the greys, not
// the 16 that terminals theme) to a 0xRRGGBB colour, and of the Linux console's 16.
std::uint8_t nearest_xterm256(std::uint32_t rgb);
std::uint8_t nearest_console16(std::uint32_t rgb);

// The picture on a grid of character cells, each taken as twice as tall as wide: fitted at
// 4:3 and centred, each half cell the average of the picture's pixels it covers. Remembers
// what it drew, so each frame writes only the cells that changed.
class TermCanvas {
  public:
    // A new terminal size: the next draw repaints everything. The picture takes at most
    // 320 x 120 cells (one half cell a pixel across), centred, whatever size is claimed, so
    // work and memory stay bounded.
    void resize(int cols, int rows);

    // The colours to draw in (24-bit by default): the next draw repaints everything.
    void set_colours(TermColours colours);

    // Appends to `out` what turns the screen into this picture: cursor moves only where a run
    // of changed cells breaks, colours only when they differ from those in force.
    void draw(Picture picture, std::string& out);

  private:
    struct Share {
        std::uint32_t weight : 24; // out of 65536
        std::uint32_t index : 8;
    };
    void layout(const std::uint8_t* pixels);
    std::uint32_t code(std::uint32_t rgb) const;
    void sgr(std::string& out, bool background, std::uint32_t code) const;

    int cols_ = 0, rows_ = 0;
    int x0_ = 0, y0_ = 0, width_ = 0, height_ = 0; // picture area, in half cells
    bool repaint_ = true;
    std::vector<std::uint8_t> pixels_;       // the picture the shares were made for
    std::vector<std::uint32_t> share_start_; // per half cell, into shares_
    std::vector<Share> shares_;
    // Per half cell, division by its total weight as a multiply and a shift (exact for the
    // sums it divides); magic 0: one share, its colour as it is.
    struct Divide {
        std::uint32_t magic;
        std::uint16_t half; // half the total weight, for rounding
        std::uint8_t shift;
    };
    std::vector<Divide> divide_;
    std::vector<std::uint32_t> halves_; // per half cell, this frame: its colour code
    TermColours colours_ = TermColours::direct;
    std::vector<std::uint32_t> drawn_; // per cell: top and bottom colour code, as drawn
    std::int64_t fg_ = -1, bg_ = -1;   // the colour codes in force; -1: not known
};
