// terminal/image.h: the picture as real pixels, in terminals that show them: kitty's graphics
// protocol (zlib-compressed RGB, exact) and sixel (colour registers in whole percents).
#pragma once

#include "platform/draw/canvas.h"
#include "platform/host.h"
#include "platform/terminal/answers.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A zlib stream kept from frame to frame, so that each frame's compression allocates nothing.
class Deflater {
  public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // `data` compressed as one zlib stream (RFC 1950), into a buffer kept until the next call.
    const std::vector<std::uint8_t>& compress(const std::uint8_t* data, std::size_t size);

  private:
    struct State;
    std::unique_ptr<State> z_;
    std::vector<std::uint8_t> out_;
};

// Appends `data` in base64 (RFC 4648, padded).
void append_base64(std::string& out, const std::uint8_t* data, std::size_t size);

// Appends the kitty graphics commands that send `rgb` (width x height pixels, 3 bytes each)
// compressed, as image `id`, and place it at the cursor shifted by `x_offset`, `y_offset`
// pixels (less than a cell), the cursor left where it is and no answer asked for.
void kitty_image(std::string& out, const std::uint8_t* rgb, int width, int height, std::uint32_t id,
                 int x_offset, int y_offset, Deflater& z);

// Writes an indexed PNG of width x height pixels into `out`: one palette index a pixel in
// `indices`, `count` (1 to 256) 0xRRGGBB colours in `palette`. False if it could not be written.
bool indexed_png(std::vector<std::uint8_t>& out, const std::uint8_t* indices, int width, int height,
                 const std::uint32_t* palette, int count);

// Appends the kitty graphics commands that send the PNG `png` as image `id` and place it as
// kitty_image() does.
void kitty_png(std::string& out, const std::vector<std::uint8_t>& png, std::uint32_t id,
               int x_offset, int y_offset);

// Appends `in` to `out` with each APC string in it (kitty's commands: ESC _ ... ESC \) in
// tmux's passthrough form (ESC P tmux; the string with its ESCs doubled, ESC \), which tmux
// sends on to the terminal it runs in where `allow-passthrough` is on. A cursor move (CSI
// row ; column H) right before a string goes with it, and with each string right after it
// (an image's later pieces), moved by the pane's place in that terminal (`left`, `top`
// cells): tmux moves that terminal's cursor to its own before each, not to the pane's.
void tmux_passthrough(std::string_view in, std::string& out, int left, int top);

// Whether a terminal that has read `out`, from a point outside any string, is left inside one
// (a DCS such as a sixel picture or tmux's passthrough, an APC such as kitty's, an OSC, a PM),
// which only ST (ESC \), or BEL for an OSC, ends. An ESC inside a string goes with the byte
// after it, as tmux's passthrough doubles them.
bool ends_inside_string(std::string_view out);

// Appends the kitty command that deletes image `id` and frees its data.
void kitty_delete(std::string& out, std::uint32_t id);

// Appends a sixel image of width x height pixels at the cursor, one colour register number
// per pixel in `registers` (0 to count - 1) and the 0xRRGGBB colour of each register in
// `rgb`, said in whole percents, the nearest to each component. `masks` is working space.
void sixel_image(std::string& out, const std::uint8_t* registers, int width, int height,
                 const std::uint32_t* rgb, int count, std::vector<std::uint8_t>& masks);

// A sixel colour component in whole percents, the nearest to an 8-bit one.
constexpr int sixel_percent(int v) {
    return (v * 100 + 127) / 255;
}

// The picture drawn in pixels on a terminal's grid of cells: fitted at 4:3 and centred in its
// pixel area, kitty's through the window's sharp scaler (as an indexed PNG while it has at most
// 256 colours, else as compressed RGB), sixel's (whose registers cannot mix
// colours) each pixel the nearer of the two source pixels the scaler blends. Each frame sends
// the smallest rectangle that holds every lit pixel, only when something changed; the rest of
// the terminal is black cells.
class TermImage {
  public:
    TermImage();

    // The protocol to draw with: the next draw repaints everything.
    void set_graphics(TermGraphics graphics);

    // A new terminal size in cells and in pixels: the next draw repaints everything. The
    // picture fills the whole cells the pixels make (a border beyond them left out), taking
    // at most 2560 x 1920 pixels, centred, whatever size is claimed.
    void resize(int cols, int rows, int width, int height);

    // The next draw repaints everything (the screen may have been changed behind us).
    void repaint() { repaint_ = true; }

    // Appends to `out` what turns the screen into this picture; nothing if nothing changed.
    void draw(Picture picture, std::string& out);

  private:
    void draw_kitty(Picture picture, Rect lit, std::string& out);
    void draw_sixel(Rect lit, std::string& out);
    // The rectangle `r` of argb_ into rgb_: as RGB bytes, or as indices into palette_ (false
    // when it has more than 256 colours).
    void pack_rgb(Rect r);
    bool index_colours(Rect r);

    TermGraphics graphics_ = TermGraphics::kitty;
    int cols_ = 0, rows_ = 0, cell_w_ = 1, cell_h_ = 1, width_ = 0, height_ = 0;
    Layout layout_{};     // the picture, in its own coordinates (x = y = 0)
    int px_ = 0, py_ = 0; // where it lies in the terminal's pixels
    bool repaint_ = true;
    std::unique_ptr<ShownPicture> shown_;
    std::uint32_t image_ = 0; // kitty: the image showing; 0: none
    Rect drawn_{0, 0, 0, 0};  // sixel: terminal pixels that may hold lit pixels
    std::vector<std::uint16_t> nearest_x_, nearest_y_; // sixel: the source column and row
    std::vector<std::uint32_t> argb_, scratch_;
    std::vector<std::uint8_t> rgb_, registers_, masks_, png_;
    std::array<std::uint32_t, 256> palette_{};
    int palette_size_ = 0;
    Deflater z_;
};
