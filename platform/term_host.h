// term_host.h: the PC in the terminal it was started from, for machines without a display.
//
// The picture is drawn with upper-half blocks in 24-bit colour, two picture rows per cell, on
// the alternate screen; keys are read in raw mode and decoded (term_keys.h). Every way out
// leaves the terminal as it was found.
#pragma once

#include "host.h"

#include <cstdint>
#include <string>
#include <vector>

extern const Host term_host;

// The picture on a grid of character cells, each taken as twice as tall as wide: fitted at
// 4:3 and centred, each half cell the average of the picture's pixels it covers. Remembers
// what it drew, so each frame writes only the cells that changed.
class TermCanvas {
  public:
    // A new terminal size: the next draw repaints everything.
    void resize(int cols, int rows);

    // Appends to `out` what turns the screen into this picture: cursor moves only where a run
    // of changed cells breaks, colours only when they differ from those in force.
    void draw(Picture picture, std::string& out);

  private:
    struct Share {
        std::uint8_t index;
        std::uint32_t weight; // out of 65536
    };
    void layout(const std::uint8_t* pixels);

    int cols_ = 0, rows_ = 0;
    int x0_ = 0, y0_ = 0, width_ = 0, height_ = 0; // picture area, in half cells
    bool repaint_ = true;
    std::vector<std::uint8_t> pixels_;       // the picture the shares were made for
    std::vector<std::uint32_t> share_start_; // per half cell, into shares_
    std::vector<Share> shares_;
    std::vector<std::uint32_t> drawn_; // per cell: top and bottom colour, as drawn
    std::int64_t fg_ = -1, bg_ = -1;   // the colours in force; -1: not known
};
