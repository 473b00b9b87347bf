// gif_out.h: every frame of a recording as one animated GIF.
//
// Each frame carries a local colour table with the colour table of its moment, so colours are
// exact. The first frame is the whole picture; later frames cover only the figure's bounding
// rectangle, since nothing outside it changes. Their pixel data is the same every time, so it
// is compressed once and the bytes reused: a frame costs little more than its colour table.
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
    struct Encoded {
        int bits = 0;                    // colour table size is 1 << bits
        std::vector<std::uint8_t> data;  // LZW sub-blocks, without code size and terminator
    };
    void put_frame(int left, int top, int width, int height, int bits,
                   const std::uint8_t* colours, const std::vector<std::uint8_t>& indices,
                   const Encoded* cached);
    std::vector<std::uint8_t> scaled(int left, int top, int width, int height,
                                     const std::uint8_t* pixels, bool fold_black) const;

    GifFileType* gif_ = nullptr;
    int scale_;
    bool plain_;
    bool failed_ = false;
    long frames_ = 0;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0; // the figure's rectangle, in pixels
    int max_index_ = 0;                                // largest index within it
    std::vector<std::uint8_t> folded_, unfolded_;      // its indices, ready to compress
    Encoded folded_code_, unfolded_code_;
};

// Hundredths of a second from frame 1 to the start of frame k + 1, rounded to nearest:
// frame k's delay is gif_time(k) - gif_time(k - 1), so the total never drifts.
long gif_time(long k);
