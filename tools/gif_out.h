// gif_out.h: every frame of a recording as one animated GIF.
//
// Each frame carries a local colour table with the colour table of its moment, so colours are
// exact. The first frame is the whole picture; later frames cover only the figure's rectangle,
// since nothing outside it changes. Their pixel data is the same every time, so it is
// compressed once and the bytes reused: a frame costs little more than its colour table.
//
// Entries 63 to 65 are black under every setting of the oscillators, like the background, so
// the three outermost rings never change: later frames leave them out of their rectangle and
// fold them into entry 0, which fits the rest in a 64-entry table. Each frame is checked, and
// one whose colours say otherwise is written with the whole figure and a 128-entry table.
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct GifFileType;

class GifRecorder {
  public:
    // Writes to `file` (not closed here), each pixel scale x scale. `plain` compresses every
    // frame afresh, as straightforward use of giflib does: same bytes, much slower.
    GifRecorder(std::FILE* file, int scale, bool plain = false);
    ~GifRecorder();
    GifRecorder(const GifRecorder&) = delete;
    GifRecorder& operator=(const GifRecorder&) = delete;

    // Appends one frame, shown for one tick of the PC's clock (frames come one tick apart).
    void add_frame(Picture picture);

    // Ends the file. Returns false and sets `error` if anything failed to write.
    bool finish(std::string& error);

    long frames() const { return frames_; }

  private:
    // The part of later frames to cover, with its pixel data compressed once.
    struct Layer {
        bool ready = false;
        int left = 0, top = 0, width = 0, height = 0; // in output pixels
        int bits = 0;                                 // colour table size is 1 << bits
        std::vector<std::uint8_t> indices;
        std::vector<std::uint8_t> code; // LZW sub-blocks, without code size and terminator
    };
    void prepare(Layer& layer, const std::uint8_t* pixels, bool fold);
    bool put_frame(int left, int top, int width, int height, int bits, const std::uint8_t* colours,
                   const std::vector<std::uint8_t>& indices, const std::vector<std::uint8_t>* code);

    GifFileType* gif_ = nullptr;
    int scale_;
    bool plain_;
    bool failed_ = false;
    long frames_ = 0;
    std::uint8_t first_colours_[768] = {};
    bool fold_broken_ = false;
    Layer folded_, whole_;
};

// Hundredths of a second from frame 1 to the start of frame k + 1, rounded to nearest:
// frame k's delay is gif_time(k) - gif_time(k - 1), so the total never drifts.
long gif_time(long k);
