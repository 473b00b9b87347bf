#include "platform/x11/present.h"

#include "platform/draw/picture.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

struct Presenter {
    Display* display;
    Window window;
    Visual* visual;
    int depth;
    int bits; // a pixel's bits in the image: 32, 16 or 8
    GC gc;
    std::uint32_t masks[3]; // red, green, blue
    bool swap;              // the server's byte order is not ours
    bool indexed;           // 8-bit PseudoColor: pixels are palette indices, through our map
    Colormap own_map;       // a colour map of ours on the window (0: none), and the one before
    Colormap old_map;
    std::uint8_t stored[768];               // the colours in our map (indexed)
    bool stored_valid;                      // whether `stored` holds them
    std::vector<std::uint8_t> drawn_pixels; // the picture as last drawn (indexed)
    std::vector<std::uint32_t> stage;       // 32-bit drawing before 16-bit conversion
    std::uint16_t narrow[3][256];           // 8-bit component to its 16-bit pixel bits

    bool shm;             // MIT-SHM works with this server
    int completion;       // the event type of a completed put
    XShmSegmentInfo seg;  // shmaddr null: none
    std::size_t capacity; // bytes in the segment
    int puts_out;         // puts from this segment the server has not yet read

    std::vector<std::uint8_t> memory; // the image without MIT-SHM
    XImage* image;
};

Presenter presenter;

bool attach_failed;
int on_attach_error(Display*, XErrorEvent*) {
    attach_failed = true;
    return 0;
}

void free_image() {
    if (presenter.image) {
        presenter.image->data = nullptr; // the memory is ours, not Xlib's
        XDestroyImage(presenter.image);
        presenter.image = nullptr;
    }
}

void free_segment() {
    if (!presenter.seg.shmaddr) return;
    // The server reads requests in order: any put still out is done before it detaches.
    XShmDetach(presenter.display, &presenter.seg);
    shmdt(presenter.seg.shmaddr);
    presenter.seg = {};
    presenter.capacity = 0;
    presenter.puts_out = 0;
}

// A segment of at least `bytes`, attached by the server. False, with MIT-SHM given up, when
// the server cannot attach it (another machine, or another IPC namespace).
bool make_segment(std::size_t bytes) {
    free_segment();
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (reinterpret_cast<std::intptr_t>(addr) == -1) { // shmat's failure
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    presenter.seg.shmid = id;
    presenter.seg.shmaddr = static_cast<char*>(addr);
    presenter.seg.readOnly = False;
    XSync(presenter.display, False);
    attach_failed = false;
    auto previous = XSetErrorHandler(on_attach_error);
    Status ok = XShmAttach(presenter.display, &presenter.seg);
    XSync(presenter.display, False);
    XSetErrorHandler(previous);
    // Marked for removal now: it goes away with the last process that has it attached.
    shmctl(id, IPC_RMID, nullptr);
    if (!ok || attach_failed) {
        shmdt(addr);
        presenter.seg = {};
        return false;
    }
    presenter.capacity = bytes;
    return true;
}

} // namespace

bool x11_present_open(Display* display, Window window, std::string& why) {
    x11_present_close();
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a)) {
        why = "cannot read the window's attributes";
        return false;
    }
    XVisualInfo want{};
    want.visualid = XVisualIDFromVisual(a.visual);
    int n = 0;
    XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &want, &n);
    int c_class = info && n > 0 ? info[0].c_class : -1;
    int map_size = info && n > 0 ? info[0].colormap_size : 0;
    if (info && n > 0) {
        presenter.masks[0] = static_cast<std::uint32_t>(info[0].red_mask);
        presenter.masks[1] = static_cast<std::uint32_t>(info[0].green_mask);
        presenter.masks[2] = static_cast<std::uint32_t>(info[0].blue_mask);
    }
    if (info) XFree(info);
    int bits = 0;
    int formats = 0;
    XPixmapFormatValues* f = XListPixmapFormats(display, &formats);
    for (int i = 0; i < formats; ++i)
        if (f[i].depth == a.depth) bits = f[i].bits_per_pixel;
    if (f) XFree(f);
    bool rgb = (c_class == TrueColor || c_class == DirectColor) && (bits == 32 || bits == 16);
    bool indexed = c_class == PseudoColor && a.depth == 8 && bits == 8 && map_size == 256;
    if (!rgb && !indexed) {
        why = "its visual is not one drawn here (TrueColor or DirectColor of 32 or 16 bits a "
              "pixel, or 8-bit PseudoColor)";
        return false;
    }
    presenter.display = display;
    presenter.window = window;
    presenter.visual = a.visual;
    presenter.depth = a.depth;
    presenter.bits = bits;
    presenter.indexed = indexed;
    for (int c = 0; c < 3 && bits == 16; ++c) {
        std::uint32_t m = presenter.masks[c], top = (1u << std::popcount(m)) - 1;
        for (std::uint32_t v = 0; v < 256; ++v) // the nearest the component's bits allow
            presenter.narrow[c][v] =
                static_cast<std::uint16_t>(((v * top + 127) / 255) << std::countr_zero(m));
    }
    // A PseudoColor window shows our 256 cells, which the palette animates as the DAC did. A
    // DirectColor window gets a map of ours that passes each component as it is, unless it
    // has a map of its own of 8 bits a component (SDL's, a straight ramp): the cells of the
    // screen's default map are not ours to rely on, and SDL's ramp at 16 bits spreads each
    // component over the cells of the widest.
    bool eight = std::popcount(presenter.masks[0]) == 8 && std::popcount(presenter.masks[1]) == 8 &&
                 std::popcount(presenter.masks[2]) == 8;
    bool direct = c_class == DirectColor &&
                  (!eight || a.colormap == DefaultColormap(display, DefaultScreen(display)));
    if (indexed || direct) {
        presenter.old_map = a.colormap;
        presenter.own_map = XCreateColormap(display, window, a.visual, AllocAll);
        if (direct) {
            // Each component's cells on their own: they may have fewer than the map.
            const char flags[3] = {DoRed, DoGreen, DoBlue};
            for (int c = 0; c < 3; ++c) {
                int cells = 1 << std::popcount(presenter.masks[c]);
                std::vector<XColor> ramp(static_cast<std::size_t>(cells));
                for (int i = 0; i < cells; ++i) {
                    auto v = static_cast<unsigned short>(i * 65535 / std::max(cells - 1, 1));
                    XColor& cell = ramp[static_cast<std::size_t>(i)];
                    cell.pixel = static_cast<unsigned long>(i)
                                 << std::countr_zero(presenter.masks[c]);
                    cell.red = cell.green = cell.blue = v;
                    cell.flags = flags[c];
                }
                XStoreColors(display, presenter.own_map, ramp.data(), cells);
            }
        }
        XSetWindowColormap(display, window, presenter.own_map);
        // Nobody may be there to install it (no window manager, or a screensaver's window).
        XInstallColormap(display, presenter.own_map);
        presenter.stored_valid = false;
    }
    presenter.gc = XCreateGC(display, window, 0, nullptr);
    presenter.swap =
        (ImageByteOrder(display) == LSBFirst) != (std::endian::native == std::endian::little);
    presenter.shm = XShmQueryExtension(display);
    presenter.completion = presenter.shm ? XShmGetEventBase(display) + ShmCompletion : -1;
    return true;
}

void x11_present_close() {
    if (!presenter.display) return;
    free_image();
    free_segment();
    if (presenter.own_map) {
        XSetWindowColormap(presenter.display, presenter.window, presenter.old_map);
        XFreeColormap(presenter.display, presenter.own_map);
    }
    XFreeGC(presenter.display, presenter.gc);
    presenter = Presenter{};
}

bool x11_present_canvas(int width, int height, Canvas& canvas, bool& fresh) {
    if (!presenter.display || width <= 0 || height <= 0) return false;
    fresh =
        !presenter.image || presenter.image->width != width || presenter.image->height != height;
    if (fresh) {
        if (presenter.puts_out) return false; // the server still reads the segment
        free_image();
        std::size_t bytes =
            std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (presenter.shm) {
            // Kept while the window shrinks a little; made anew when it grows or halves.
            if ((bytes > presenter.capacity || bytes * 2 < presenter.capacity) &&
                !make_segment(bytes))
                presenter.shm = false, free_segment();
        }
        if (presenter.shm) {
            presenter.image = XShmCreateImage(
                presenter.display, presenter.visual, static_cast<unsigned>(presenter.depth),
                ZPixmap, presenter.seg.shmaddr, &presenter.seg, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
        } else {
            presenter.memory.assign(bytes, 0);
            presenter.memory.shrink_to_fit();
            presenter.image = XCreateImage(
                presenter.display, presenter.visual, static_cast<unsigned>(presenter.depth),
                ZPixmap, 0, reinterpret_cast<char*>(presenter.memory.data()),
                static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                (width * presenter.bits + 31) / 32 * 4);
        }
        if (!presenter.image) return false;
        if (presenter.bits == 16) {
            presenter.stage.assign(
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
            presenter.stage.shrink_to_fit();
        }
        presenter.drawn_pixels.clear();
    } else if (presenter.puts_out) {
        return false;
    }
    if (presenter.bits == 16)
        canvas = {reinterpret_cast<std::uint8_t*>(presenter.stage.data()), width * 4, width,
                  height};
    else
        canvas = {reinterpret_cast<std::uint8_t*>(presenter.image->data),
                  presenter.image->bytes_per_line, width, height};
    return true;
}

namespace {

// The colour table (6-bit components) in the window's 32-bit pixel format.
void window_colours(const std::uint8_t* colours, std::uint32_t out[256]) {
    colours_to_format(colours, presenter.masks, out);
    if (presenter.swap)
        for (int i = 0; i < 256; ++i) out[i] = __builtin_bswap32(out[i]);
}

// Black in the window's 32-bit pixel format.
std::uint32_t window_black() {
    std::uint8_t zero[768] = {};
    std::uint32_t mapped[256];
    window_colours(zero, mapped);
    return mapped[0];
}

// The colour table into our map's cells, those that changed: one request, no pixel redrawn.
void store_colours(const std::uint8_t* colours) {
    XColor cells[256];
    int n = 0;
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* c = colours + i * 3;
        if (presenter.stored_valid && std::memcmp(c, presenter.stored + i * 3, 3) == 0) continue;
        auto wide = [](std::uint8_t v) {
            return static_cast<unsigned short>(dac_to_8bit(v) * 257);
        };
        cells[n++] = {static_cast<unsigned long>(i), wide(c[0]), wide(c[1]), wide(c[2]),
                      DoRed | DoGreen | DoBlue,      0};
    }
    if (n) XStoreColors(presenter.display, presenter.own_map, cells, n);
    std::memcpy(presenter.stored, colours, 768);
    presenter.stored_valid = true;
}

// The source rectangle `src` as palette indices, each window pixel the source pixel nearest
// its centre (a blend of indices would be another colour).
Rect draw_indexed(const Canvas& c, const ShownPicture& s, Layout& layout, bool relayout, Rect src) {
    if (relayout) {
        layout = fit_4_3(c.width, c.height);
        for (int y = 0; y < c.height; ++y)
            std::memset(c.pixels + std::ptrdiff_t{y} * c.pitch, 0,
                        static_cast<std::size_t>(c.width));
        src = {0, 0, 320, 200};
    }
    Rect out = output_rect(layout, src);
    for (int y = out.y0; y < out.y1; ++y) {
        const Tap& r = layout.rows[static_cast<std::size_t>(y - layout.y)];
        const std::uint8_t* line = s.pixels + (r.w < 128 ? r.a : r.b) * 320;
        std::uint8_t* dst = c.pixels + std::ptrdiff_t{y} * c.pitch;
        for (int x = out.x0; x < out.x1; ++x) {
            const Tap& t = layout.columns[static_cast<std::size_t>(x - layout.x)];
            dst[x] = line[t.w < 128 ? t.a : t.b];
        }
    }
    return relayout ? Rect{0, 0, c.width, c.height} : out;
}

// The rectangle `r` of the 32-bit stage into the 16-bit image.
void narrow_to_image(Rect r) {
    auto* base = reinterpret_cast<std::uint8_t*>(presenter.image->data);
    int width = presenter.image->width;
    for (int y = r.y0; y < r.y1; ++y) {
        const std::uint32_t* from = presenter.stage.data() + std::ptrdiff_t{y} * width;
        auto* to = reinterpret_cast<std::uint16_t*>(base + std::ptrdiff_t{y} *
                                                               presenter.image->bytes_per_line);
        for (int x = r.x0; x < r.x1; ++x) {
            std::uint32_t v = from[x];
            auto p = static_cast<std::uint16_t>(presenter.narrow[0][(v >> 16) & 255] |
                                                presenter.narrow[1][(v >> 8) & 255] |
                                                presenter.narrow[2][v & 255]);
            to[x] = presenter.swap ? static_cast<std::uint16_t>((p >> 8) | (p << 8)) : p;
        }
    }
}

} // namespace

Rect x11_present_draw(const Canvas& canvas, const ShownPicture& shown, Layout& layout,
                      bool relayout, Rect src, std::vector<std::uint32_t>& scratch) {
    if (presenter.indexed) {
        store_colours(shown.colours);
        // Only colours changed: the map shows them, and no pixel is drawn again.
        bool same = presenter.drawn_pixels.size() == 64000 &&
                    std::memcmp(presenter.drawn_pixels.data(), shown.pixels, 64000) == 0;
        if (same && !relayout) return {0, 0, 0, 0};
        presenter.drawn_pixels.assign(shown.pixels, shown.pixels + 64000);
        return draw_indexed(canvas, shown, layout, relayout, same ? Rect{0, 0, 0, 0} : src);
    }
    std::uint32_t mapped[256];
    std::uint32_t black = 0; // on the stage, as the conversion reads it
    if (presenter.bits == 16) {
        colours_to_argb(shown.colours, mapped);
    } else {
        window_colours(shown.colours, mapped);
        black = window_black();
    }
    Rect drawn = draw_picture(canvas, shown, mapped, black, layout, relayout, src, scratch);
    if (presenter.bits == 16 && !drawn.empty()) narrow_to_image(drawn);
    return drawn;
}

void x11_present_put(Rect r) {
    if (!presenter.image || r.empty()) return;
    auto w = static_cast<unsigned>(r.x1 - r.x0), h = static_cast<unsigned>(r.y1 - r.y0);
    if (presenter.shm) {
        XShmPutImage(presenter.display, presenter.window, presenter.gc, presenter.image, r.x0, r.y0,
                     r.x0, r.y0, w, h, True);
        ++presenter.puts_out;
    } else {
        XPutImage(presenter.display, presenter.window, presenter.gc, presenter.image, r.x0, r.y0,
                  r.x0, r.y0, w, h);
    }
    XFlush(presenter.display);
}

bool x11_present_event(const XEvent& e) {
    if (!presenter.display || e.type != presenter.completion) return false;
    const auto& done = reinterpret_cast<const XShmCompletionEvent&>(e);
    if (presenter.seg.shmaddr && done.shmseg == presenter.seg.shmseg && presenter.puts_out > 0)
        --presenter.puts_out;
    return true;
}

void x11_present_take_queued() {
    if (!presenter.display) return;
    XEvent e;
    while (XQLength(presenter.display) > 0) {
        XPeekEvent(presenter.display, &e);
        if (e.type != presenter.completion) return;
        XNextEvent(presenter.display, &e);
        x11_present_event(e);
    }
}
