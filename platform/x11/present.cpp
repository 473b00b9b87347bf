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

Presenter xp;

bool attach_failed;
int on_attach_error(Display*, XErrorEvent*) {
    attach_failed = true;
    return 0;
}

void free_image() {
    if (xp.image) {
        xp.image->data = nullptr; // the memory is ours, not Xlib's
        XDestroyImage(xp.image);
        xp.image = nullptr;
    }
}

void free_segment() {
    if (!xp.seg.shmaddr) return;
    // The server reads requests in order: any put still out is done before it detaches.
    XShmDetach(xp.display, &xp.seg);
    shmdt(xp.seg.shmaddr);
    xp.seg = {};
    xp.capacity = 0;
    xp.puts_out = 0;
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
    xp.seg.shmid = id;
    xp.seg.shmaddr = static_cast<char*>(addr);
    xp.seg.readOnly = False;
    XSync(xp.display, False);
    attach_failed = false;
    auto previous = XSetErrorHandler(on_attach_error);
    Status ok = XShmAttach(xp.display, &xp.seg);
    XSync(xp.display, False);
    XSetErrorHandler(previous);
    // Marked for removal now: it goes away with the last process that has it attached.
    shmctl(id, IPC_RMID, nullptr);
    if (!ok || attach_failed) {
        shmdt(addr);
        xp.seg = {};
        return false;
    }
    xp.capacity = bytes;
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
        xp.masks[0] = static_cast<std::uint32_t>(info[0].red_mask);
        xp.masks[1] = static_cast<std::uint32_t>(info[0].green_mask);
        xp.masks[2] = static_cast<std::uint32_t>(info[0].blue_mask);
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
    xp.display = display;
    xp.window = window;
    xp.visual = a.visual;
    xp.depth = a.depth;
    xp.bits = bits;
    xp.indexed = indexed;
    for (int c = 0; c < 3 && bits == 16; ++c) {
        std::uint32_t m = xp.masks[c], top = (1u << std::popcount(m)) - 1;
        for (std::uint32_t v = 0; v < 256; ++v) // the nearest the component's bits allow
            xp.narrow[c][v] =
                static_cast<std::uint16_t>(((v * top + 127) / 255) << std::countr_zero(m));
    }
    // A PseudoColor window shows our 256 cells, which the palette animates as the DAC did. A
    // DirectColor window gets a map of ours that passes each component as it is, unless it
    // has a map of its own of 8 bits a component (SDL's, a straight ramp): the cells of the
    // screen's default map are not ours to rely on, and SDL's ramp at 16 bits spreads each
    // component over the cells of the widest.
    bool eight = std::popcount(xp.masks[0]) == 8 && std::popcount(xp.masks[1]) == 8 &&
                 std::popcount(xp.masks[2]) == 8;
    bool direct = c_class == DirectColor &&
                  (!eight || a.colormap == DefaultColormap(display, DefaultScreen(display)));
    if (indexed || direct) {
        xp.old_map = a.colormap;
        xp.own_map = XCreateColormap(display, window, a.visual, AllocAll);
        if (direct) {
            // Each component's cells on their own: they may have fewer than the map.
            const char flags[3] = {DoRed, DoGreen, DoBlue};
            for (int c = 0; c < 3; ++c) {
                int cells = 1 << std::popcount(xp.masks[c]);
                std::vector<XColor> ramp(static_cast<std::size_t>(cells));
                for (int i = 0; i < cells; ++i) {
                    auto v = static_cast<unsigned short>(i * 65535 / std::max(cells - 1, 1));
                    XColor& cell = ramp[static_cast<std::size_t>(i)];
                    cell.pixel = static_cast<unsigned long>(i) << std::countr_zero(xp.masks[c]);
                    cell.red = cell.green = cell.blue = v;
                    cell.flags = flags[c];
                }
                XStoreColors(display, xp.own_map, ramp.data(), cells);
            }
        }
        XSetWindowColormap(display, window, xp.own_map);
        // Nobody may be there to install it (no window manager, or a screensaver's window).
        XInstallColormap(display, xp.own_map);
        xp.stored_valid = false;
    }
    xp.gc = XCreateGC(display, window, 0, nullptr);
    xp.swap = (ImageByteOrder(display) == LSBFirst) != (std::endian::native == std::endian::little);
    xp.shm = XShmQueryExtension(display);
    xp.completion = xp.shm ? XShmGetEventBase(display) + ShmCompletion : -1;
    return true;
}

void x11_present_close() {
    if (!xp.display) return;
    free_image();
    free_segment();
    if (xp.own_map) {
        XSetWindowColormap(xp.display, xp.window, xp.old_map);
        XFreeColormap(xp.display, xp.own_map);
    }
    XFreeGC(xp.display, xp.gc);
    xp = Presenter{};
}

bool x11_present_canvas(int width, int height, Canvas& canvas, bool& fresh) {
    if (!xp.display || width <= 0 || height <= 0) return false;
    fresh = !xp.image || xp.image->width != width || xp.image->height != height;
    if (fresh) {
        if (xp.puts_out) return false; // the server still reads the segment
        free_image();
        std::size_t bytes =
            std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (xp.shm) {
            // Kept while the window shrinks a little; made anew when it grows or halves.
            if ((bytes > xp.capacity || bytes * 2 < xp.capacity) && !make_segment(bytes))
                xp.shm = false, free_segment();
        }
        if (xp.shm) {
            xp.image = XShmCreateImage(xp.display, xp.visual, static_cast<unsigned>(xp.depth),
                                       ZPixmap, xp.seg.shmaddr, &xp.seg,
                                       static_cast<unsigned>(width), static_cast<unsigned>(height));
        } else {
            xp.memory.assign(bytes, 0);
            xp.memory.shrink_to_fit();
            xp.image = XCreateImage(xp.display, xp.visual, static_cast<unsigned>(xp.depth), ZPixmap,
                                    0, reinterpret_cast<char*>(xp.memory.data()),
                                    static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                    (width * xp.bits + 31) / 32 * 4);
        }
        if (!xp.image) return false;
        if (xp.bits == 16) {
            xp.stage.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
            xp.stage.shrink_to_fit();
        }
        xp.drawn_pixels.clear();
    } else if (xp.puts_out) {
        return false;
    }
    if (xp.bits == 16)
        canvas = {reinterpret_cast<std::uint8_t*>(xp.stage.data()), width * 4, width, height};
    else
        canvas = {reinterpret_cast<std::uint8_t*>(xp.image->data), xp.image->bytes_per_line, width,
                  height};
    return true;
}

namespace {

// The colour table (6-bit components) in the window's 32-bit pixel format.
void window_colours(const std::uint8_t* colours, std::uint32_t out[256]) {
    colours_to_format(colours, xp.masks, out);
    if (xp.swap)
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
        if (xp.stored_valid && std::memcmp(c, xp.stored + i * 3, 3) == 0) continue;
        auto wide = [](std::uint8_t v) {
            return static_cast<unsigned short>(dac_to_8bit(v) * 257);
        };
        cells[n++] = {static_cast<unsigned long>(i), wide(c[0]), wide(c[1]), wide(c[2]),
                      DoRed | DoGreen | DoBlue,      0};
    }
    if (n) XStoreColors(xp.display, xp.own_map, cells, n);
    std::memcpy(xp.stored, colours, 768);
    xp.stored_valid = true;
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
    auto* base = reinterpret_cast<std::uint8_t*>(xp.image->data);
    int width = xp.image->width;
    for (int y = r.y0; y < r.y1; ++y) {
        const std::uint32_t* from = xp.stage.data() + std::ptrdiff_t{y} * width;
        auto* to =
            reinterpret_cast<std::uint16_t*>(base + std::ptrdiff_t{y} * xp.image->bytes_per_line);
        for (int x = r.x0; x < r.x1; ++x) {
            std::uint32_t v = from[x];
            auto p =
                static_cast<std::uint16_t>(xp.narrow[0][(v >> 16) & 255] |
                                           xp.narrow[1][(v >> 8) & 255] | xp.narrow[2][v & 255]);
            to[x] = xp.swap ? static_cast<std::uint16_t>((p >> 8) | (p << 8)) : p;
        }
    }
}

} // namespace

Rect x11_present_draw(const Canvas& canvas, const ShownPicture& shown, Layout& layout,
                      bool relayout, Rect src, std::vector<std::uint32_t>& scratch) {
    if (xp.indexed) {
        store_colours(shown.colours);
        // Only colours changed: the map shows them, and no pixel is drawn again.
        bool same = xp.drawn_pixels.size() == 64000 &&
                    std::memcmp(xp.drawn_pixels.data(), shown.pixels, 64000) == 0;
        if (same && !relayout) return {0, 0, 0, 0};
        xp.drawn_pixels.assign(shown.pixels, shown.pixels + 64000);
        return draw_indexed(canvas, shown, layout, relayout, same ? Rect{0, 0, 0, 0} : src);
    }
    std::uint32_t mapped[256];
    std::uint32_t black = 0; // on the stage, as the conversion reads it
    if (xp.bits == 16) {
        colours_to_argb(shown.colours, mapped);
    } else {
        window_colours(shown.colours, mapped);
        black = window_black();
    }
    Rect drawn = draw_picture(canvas, shown, mapped, black, layout, relayout, src, scratch);
    if (xp.bits == 16 && !drawn.empty()) narrow_to_image(drawn);
    return drawn;
}

void x11_present_put(Rect r) {
    if (!xp.image || r.empty()) return;
    auto w = static_cast<unsigned>(r.x1 - r.x0), h = static_cast<unsigned>(r.y1 - r.y0);
    if (xp.shm) {
        XShmPutImage(xp.display, xp.window, xp.gc, xp.image, r.x0, r.y0, r.x0, r.y0, w, h, True);
        ++xp.puts_out;
    } else {
        XPutImage(xp.display, xp.window, xp.gc, xp.image, r.x0, r.y0, r.x0, r.y0, w, h);
    }
    XFlush(xp.display);
}

bool x11_present_event(const XEvent& e) {
    if (!xp.display || e.type != xp.completion) return false;
    const auto& done = reinterpret_cast<const XShmCompletionEvent&>(e);
    if (xp.seg.shmaddr && done.shmseg == xp.seg.shmseg && xp.puts_out > 0) --xp.puts_out;
    return true;
}

void x11_present_take_queued() {
    if (!xp.display) return;
    XEvent e;
    while (XQLength(xp.display) > 0) {
        XPeekEvent(xp.display, &e);
        if (e.type != xp.completion) return;
        XNextEvent(xp.display, &e);
        x11_present_event(e);
    }
}
