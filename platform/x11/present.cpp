#include "platform/x11/present.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstring>
#include <vector>

namespace {

struct Presenter {
    Display* display;
    Window window;
    Visual* visual;
    int depth;
    GC gc;
    std::uint32_t masks[3]; // red, green, blue
    bool swap;              // the server's byte order is not ours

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
    // SDL makes its windows DirectColor where it can, with colour maps that pass values as
    // they are: drawn as TrueColor.
    bool truecolour =
        info && n > 0 && (info[0].c_class == TrueColor || info[0].c_class == DirectColor);
    if (truecolour) {
        xp.masks[0] = static_cast<std::uint32_t>(info[0].red_mask);
        xp.masks[1] = static_cast<std::uint32_t>(info[0].green_mask);
        xp.masks[2] = static_cast<std::uint32_t>(info[0].blue_mask);
    }
    if (info) XFree(info);
    int bits = 0;
    if (truecolour) {
        int formats = 0;
        XPixmapFormatValues* f = XListPixmapFormats(display, &formats);
        for (int i = 0; i < formats; ++i)
            if (f[i].depth == a.depth) bits = f[i].bits_per_pixel;
        if (f) XFree(f);
    }
    if (!truecolour || bits != 32) {
        why = "the window's visual is not 32-bit TrueColor or DirectColor";
        return false;
    }
    xp.display = display;
    xp.window = window;
    xp.visual = a.visual;
    xp.depth = a.depth;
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
                                    width * 4);
        }
        if (!xp.image) return false;
    } else if (xp.puts_out) {
        return false;
    }
    canvas = {reinterpret_cast<std::uint8_t*>(xp.image->data), xp.image->bytes_per_line, width,
              height};
    return true;
}

void x11_present_colours(const std::uint8_t* colours, std::uint32_t out[256]) {
    colours_to_format(colours, xp.masks, out);
    if (xp.swap)
        for (int i = 0; i < 256; ++i) out[i] = __builtin_bswap32(out[i]);
}

std::uint32_t x11_present_black() {
    std::uint8_t zero[768] = {};
    std::uint32_t mapped[256];
    x11_present_colours(zero, mapped);
    return mapped[0];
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
