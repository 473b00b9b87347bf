// The screensaver host: plain Xlib, drawing into a window that belongs to someone else (the
// screensaver's window, its preview, or the root window for a live background).
//
// The keyboard and the mouse belong to the window's owner: only the window's structure (its
// size, its going away) and exposures are selected, nothing is grabbed and no key is read, so
// the animation runs untouched. The picture is fitted at 4:3 into whatever size the window
// has, and follows it. SIGTERM, SIGINT and SIGHUP end it quietly and at once (status 0 on
// SIGTERM, as screensavers expect); the window going away ends it with 0, the server going away
// with 1.
#include "platform/x11/saver.h"

#include "platform/draw/canvas.h"
#include "platform/host_options.h"
#include "platform/live.h"
#include "platform/real_time.h"
#include "platform/x11/present.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Saver {
    Display* display;
    Window window;
    int width, height;
    bool relayout; // the window's size changed or it was exposed: draw all
    Rect pending;  // source rectangle changed but not yet drawn (the server was busy)
    Rect exposed;  // window rectangle to send again from the image
    Layout layout;
    ShownPicture shown;
    std::vector<std::uint32_t> scratch;
};

Saver sv;

volatile bool window_gone, refused;
char refusal[160];

int on_error(Display* d, XErrorEvent* e) {
    if ((e->error_code == BadWindow || e->error_code == BadDrawable) && e->resourceid == sv.window)
        window_gone = true;
    else if (!refused) {
        refused = true;
        XGetErrorText(d, e->error_code, refusal, sizeof refusal);
    }
    return 0;
}

int on_lost_server(Display*) {
    _exit(1); // nothing of ours is left in the server; the kernel frees the rest
}

// After the events in hand: the window gone ends the program, a request refused too.
void check_end() {
    if (window_gone) live_end(0);
    if (refused && !window_gone) {
        std::fprintf(stderr, "ringflow: the X server refused a request: %s\n", refusal);
        live_end(1);
    }
    live_check();
}

// The root a desktop gives in place of the real one: a top-level window marked __SWM_VROOT,
// else the root itself. (The screensaver's own, XSCREENSAVER_WINDOW, comes as a window id.)
Window virtual_root(Display* d) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = root;
    Atom vroot = XInternAtom(d, "__SWM_VROOT", False);
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && found == root; ++i) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, children[i], vroot, 0, 1, False, XA_WINDOW, &type, &format,
                                   &items, &after, &data) == Success &&
                type == XA_WINDOW && format == 32 && items == 1)
                found = *reinterpret_cast<Window*>(data);
            if (data) XFree(data);
        }
        if (children) XFree(children);
    }
    return found;
}

bool open_display() {
    // Ended at once from the handler, whatever the loop waits on: a server that holds a grab or
    // has stopped answering would otherwise keep it in a round trip or in the close. The
    // server frees what was ours when the connection drops.
    live_catch_signals({.quiet_term = true, .at_once = true});
    std::signal(SIGPIPE, SIG_IGN); // a server gone shows as a failed write, not a signal
    live_open(nullptr);            // no keys are read: nothing for the keys' policy to do

    // A server with no other client resets when its last one leaves (a run that just ended),
    // refusing the connections that meet the reset: tried again.
    sv.display = live_retry([] { return XOpenDisplay(nullptr); });
    if (!sv.display) {
        std::fprintf(stderr, "ringflow: cannot open the X display %s\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY is not set)");
        return false;
    }
    XSetIOErrorHandler(on_lost_server);
    XSetErrorHandler(on_error);
    sv.window = host_options.window_id ? host_options.window_id : virtual_root(sv.display);
    // Selected before the size is read, so that no change of size is missed.
    if (sv.window) XSelectInput(sv.display, sv.window, StructureNotifyMask | ExposureMask);
    XWindowAttributes a;
    if (!sv.window || !XGetWindowAttributes(sv.display, sv.window, &a)) {
        std::fprintf(stderr, "ringflow: there is no window 0x%lx to draw into\n", sv.window);
        return false;
    }
    std::string why;
    if (!x11_present_open(sv.display, sv.window, why)) {
        std::fprintf(stderr, "ringflow: cannot draw into window 0x%lx: %s\n", sv.window,
                     why.c_str());
        return false;
    }
    sv.width = a.width, sv.height = a.height;
    sv.relayout = true;
    sv.pending = sv.exposed = {0, 0, 0, 0};
    sv.shown.valid = false;
    check_end();
    return true;
}

void close_display() {
    if (!sv.display) return;
    x11_present_close();
    XCloseDisplay(sv.display);
    sv.display = nullptr;
}

void handle(const XEvent& e) {
    if (x11_present_event(e)) return;
    switch (e.type) {
    case ConfigureNotify:
        if (e.xconfigure.window == sv.window &&
            (e.xconfigure.width != sv.width || e.xconfigure.height != sv.height)) {
            sv.width = e.xconfigure.width, sv.height = e.xconfigure.height;
            sv.relayout = true;
        }
        break;
    case Expose:
        sv.exposed =
            rect_union(sv.exposed, {e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                    e.xexpose.y + e.xexpose.height});
        break;
    case DestroyNotify:
        if (e.xdestroywindow.window == sv.window) window_gone = true;
        break;
    default: break;
    }
}

void handle_queued() {
    XEvent e;
    while (XQLength(sv.display) > 0) {
        XNextEvent(sv.display, &e);
        handle(e);
    }
    check_end();
}

// Draws what changed and is not drawn yet, and sends it with what was exposed; keeps it all
// for later while the server still reads the last frame.
void show() {
    Canvas c{};
    bool fresh = false;
    if (!sv.shown.valid || (sv.pending.empty() && !sv.relayout && sv.exposed.empty()) ||
        !x11_present_canvas(sv.width, sv.height, c, fresh))
        return;
    Rect drawn{0, 0, 0, 0};
    if (!sv.pending.empty() || sv.relayout || fresh)
        drawn =
            x11_present_draw(c, sv.shown, sv.layout, sv.relayout || fresh, sv.pending, sv.scratch);
    x11_present_put(rect_union(drawn, clip_rect(sv.exposed, sv.width, sv.height)));
    sv.relayout = false;
    sv.pending = sv.exposed = {0, 0, 0, 0};
}

void present(Picture p) {
    if (!sv.display) return;
    handle_queued();
    sv.pending = rect_union(sv.pending, take_picture(sv.shown, p));
    show();
}

// Sleeps up to `timeout_ms` (0: not at all), then handles what the server sent; a signal
// ends the sleep at once. Events wait for the end of the sleep, where the next frame is drawn,
// so a tick costs one wake; only a frame kept back (the server had not yet read the last) or
// an exposure to repair ends the sleep when the server writes.
void pump(int timeout_ms) {
    check_end();
    timespec ts{timeout_ms / 1000, timeout_ms % 1000 * 1000000L};
    if (!sv.display) {
        ppoll(nullptr, 0, &ts, nullptr);
    } else {
        if (timeout_ms > 0 && XQLength(sv.display) == 0) {
            pollfd fd{ConnectionNumber(sv.display), POLLIN, 0};
            bool watch = !sv.pending.empty() || !sv.exposed.empty();
            ppoll(&fd, watch ? 1 : 0, &ts, nullptr);
        }
        XEventsQueued(sv.display, QueuedAfterFlush);
        handle_queued();
    }
    check_end();
}

void poll_events() {
    pump(0);
}

void wait_until(std::int64_t t) {
    for (std::int64_t left; (left = t - host_monotonic_us()) > 0;) {
        pump(static_cast<int>((left + 999) / 1000));
        // A frame kept back goes out as soon as the server has read the last, not a tick late.
        if (sv.display && (!sv.pending.empty() || !sv.exposed.empty())) show();
    }
    check_end();
}

} // namespace

const Host xsaver_host = {open_display,      close_display, present,          poll_events,
                          host_monotonic_us, wait_until,    host_calendar_us, live_exit};
