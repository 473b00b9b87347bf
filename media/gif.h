// media/gif.h: every frame of a recording as one animated GIF.
//
// Each frame carries a local colour table with the colours of its moment, so colours are
// exact. The first frame is the whole picture. Each later frame covers only the box of the
// palette entries whose colours changed since the frame before, and its table holds only
// their colours (entries of one colour may share an index); pixels of entries that did not
// change are transparent, so the screen keeps them. The program's rings are nested, and while a
// level is low its outer rings stay black from frame to frame, so the box shrinks with the
// levels. The figure never changes, so the same changes always give the same pixels: the pixel
// data of each is compressed once and the bytes reused, and a frame costs little more than its
// colour table. Images are interlaced, which the rings compress better in.
//
// New layers are compressed on other threads where the machine has more than one core, while
// the run goes on; frames are written in order as their layers are ready. The bytes are the
// same either way.
//
// A frame whose colours did not change at all is not written: the frame before is shown longer,
// its delay still ending on the hundredth where the unchanged frame's would have ended.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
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

    // Appends one frame, shown for one tick of the PC's clock (frames come one tick apart):
    // 320 x 200 palette indices and 256 colours of three 6-bit components. The pixels are
    // those of the first frame: only the colours change.
    void add_frame(const std::uint8_t* pixels, const std::uint8_t* colours);

    // Ends the file. Returns false and sets `error` if anything failed to write.
    bool finish(std::string& error);

    long frames() const { return frames_; }

  private:
    struct Box {
        int x0 = 320, y0 = 200, x1 = 0, y1 = 0; // half-open, in picture pixels
        auto operator<=>(const Box&) const = default;
    };
    // What a frame shows: its box and the table index of each palette entry in it (entries of
    // one colour share an index), or `not_in_box`.
    static constexpr std::uint8_t not_in_box = 0xFF;
    struct Key {
        Box box;
        std::array<std::uint8_t, 256> index;
        // Written out, as the WebAssembly build's C++ library has no <=> for arrays.
        bool operator<(const Key& o) const { return box != o.box ? box < o.box : index < o.index; }
    };
    // What one frame covers, with its pixel data compressed once.
    struct Layer {
        int left = 0, top = 0, width = 0, height = 0; // in output pixels
        int bits = 0;                                 // colour table size is 1 << bits
        int transparent = -1;                         // the index that keeps what was shown
        std::vector<std::uint8_t> entries;            // an entry of each index's colour
        std::vector<std::uint8_t> indices;            // kept only when compressing every frame
        std::vector<std::uint8_t> code; // LZW sub-blocks, without code size and terminator
        bool ready = true;              // `code` is done: false while another thread compresses it
        bool failed = false;            // the compression failed
        std::size_t counted = 0;        // what it adds to kept_bytes_
    };
    // The frame waiting to be written until its delay is known.
    struct Pending {
        Layer* layer = nullptr;
        std::uint8_t colours[768] = {};
        long first = 0, last = 0; // the frames it stands for, counted from 1
    };

    struct Workers; // the threads that compress, in gif.cpp

    Layer* layer_for(const std::uint8_t* colours, const bool* changed, Box box);
    bool put_frame(const Pending& frame);
    void flush();
    void write_ready(bool all); // the queued frames whose layers are ready; with `all`, all
    void write_out();

    GifFileType* gif_ = nullptr;
    std::FILE* file_;
    std::vector<std::uint8_t> out_; // written, not yet in the file
    int scale_;
    bool plain_;
    bool failed_ = false;
    long frames_ = 0;
    std::vector<std::uint8_t> pixels_;            // the picture, from the first frame
    std::uint8_t colours_[768] = {};              // the colours of the last frame added
    std::vector<std::uint8_t> shown_;             // the entries that appear in the picture
    Box boxes_[256];                              // where each entry appears
    std::map<Box, std::array<bool, 256>> in_box_; // the entries that appear in a box
    std::map<Key, Layer> layers_;
    std::size_t kept_bytes_ = 0; // the pixel data the layers hold
    Layer spare_;                // a frame's layer when too many are kept already
    Pending pending_;
    bool have_pending_ = false;
    std::deque<Pending> queue_;        // frames whose delays are known, in order, not yet put
    std::unique_ptr<Workers> workers_; // none on one core, or in WebAssembly
    bool one_thread_ = false;          // so found: no workers to start
};

// Hundredths of a second from frame 1 to the start of frame k + 1, rounded to nearest:
// frame k's delay is gif_time(k) - gif_time(k - 1), so the total never drifts.
long gif_time(long k);
