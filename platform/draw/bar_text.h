// draw/bar_text.h: a short line of text in the window's black bars, for what a host cannot put
// in a title (in fullscreen there is none), in a 5 x 8 font of our own of printable ASCII.
#pragma once

#include "platform/draw/canvas.h"
#include "platform/draw/scale.h"

#include <span>
#include <string_view>
#include <vector>

// What to fill, in window coordinates: `box` black first, then `white`.
struct BarText {
    Rect box;
    std::vector<Rect> white;
};

// `utf8` laid out for a window of `width` x `height` whose picture lies at `layout`: in the
// widest bar (the left one, or the bottom one), its lines (ended by '\n') kept where they fit
// and else broken at spaces, as large as fits up to a twentieth of the height a line; where no
// bar is wide enough, across the foot of the window over the picture, on its black box. Letters are
// shown as they are; characters the font lacks (a UTF-8 sequence counting as one) as '?'. Empty for
// empty text or a window too small for it.
BarText bar_text(const Layout& layout, int width, int height, std::string_view utf8);

// Fills `text` into a canvas of 32-bit pixels: the box `black`, the letters `white`.
// Returns the rectangle touched.
Rect fill_bar_text(const Canvas& canvas, const BarText& text, std::uint32_t black,
                   std::uint32_t white);

// The line a live host shows on its bars (live_bar_line, live.h) over a canvas whose picture
// lies at `layout`: bar_text for the canvas's size, filled. Returns the rectangle touched, empty
// for an empty line.
Rect fill_bar_line(const Canvas& canvas, const Layout& layout, std::string_view line,
                   std::uint32_t black, std::uint32_t white);
