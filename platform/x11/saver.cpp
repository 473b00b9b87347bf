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

Saver saver; // the screensaver's window and its connection

volatile bool window_gone, refused;
char refusal[160];

int on_error(Display* d, XErrorEvent* e) {
    if ((e->error_code == BadWindow || e->error_code == BadDrawable) &&
        e->resourceid == saver.window)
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

// What the error handler left to end on (live_check() reads it after the events in hand): the
// window gone, or a request refused.
int ending() {
    if (window_gone) return 0;
    if (!refused) return -1;
    std::fprintf(stderr, "ringflow: the X server refused a request: %s\n", refusal);
    return 1;
}

// No keys are read: nothing for the keys' policy to do.
const LiveHost live = {.ending = ending};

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
    live_open(&live);

    // A server with no other client resets when its last one leaves (a run that just ended),
    // refusing the connections that meet the reset: tried again.
    saver.display = live_retry([] { return XOpenDisplay(nullptr); });
    if (!saver.display) {
        const char* name = XDisplayName(nullptr); // DISPLAY, as Xlib read it
        std::fprintf(stderr, "ringflow: cannot open the X display %s\n",
                     *name ? name : "(DISPLAY is not set)");
        return false;
    }
    XSetIOErrorHandler(on_lost_server);
    XSetErrorHandler(on_error);
    saver.window = host_options.window_id ? host_options.window_id : virtual_root(saver.display);
    // Selected before the size is read, so that no change of size is missed.
    if (saver.window) XSelectInput(saver.display, saver.window, StructureNotifyMask | ExposureMask);
    XWindowAttributes a;
    if (!saver.window || !XGetWindowAttributes(saver.display, saver.window, &a)) {
        std::fprintf(stderr, "ringflow: there is no window 0x%lx to draw into\n", saver.window);
        return false;
    }
    std::string why;
    if (!x11_present_open(saver.display, saver.window, why)) {
        std::fprintf(stderr, "ringflow: cannot draw into window 0x%lx: %s\n", saver.window,
                     why.c_str());
        return false;
    }
    saver.width = a.width, saver.height = a.height;
    saver.relayout = true;
    saver.pending = saver.exposed = {0, 0, 0, 0};
    saver.shown.valid = false;
    live_check();
    return true;
}

void close_display() {
    if (!saver.display) return;
    x11_present_close();
    XCloseDisplay(saver.display);
    saver.display = nullptr;
}

void handle(const XEvent& e) {
    if (x11_present_event(e)) return;
    switch (e.type) {
    case ConfigureNotify:
        if (e.xconfigure.window == saver.window &&
            (e.xconfigure.width != saver.width || e.xconfigure.height != saver.height)) {
            saver.width = e.xconfigure.width, saver.height = e.xconfigure.height;
            saver.relayout = true;
        }
        break;
    case Expose:
        saver.exposed =
            rect_union(saver.exposed, {e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                       e.xexpose.y + e.xexpose.height});
        break;
    case DestroyNotify:
        if (e.xdestroywindow.window == saver.window) window_gone = true;
        break;
    default: break;
    }
}

void handle_queued() {
    XEvent e;
    while (XQLength(saver.display) > 0) {
        XNextEvent(saver.display, &e);
        handle(e);
    }
    live_check();
}

// Draws what changed and is not drawn yet, and sends it with what was exposed; keeps it all
// for later while the server still reads the last frame.
void show() {
    Canvas c{};
    bool fresh = false;
    if (!saver.shown.valid || (saver.pending.empty() && !saver.relayout && saver.exposed.empty()) ||
        !x11_present_canvas(saver.width, saver.height, c, fresh))
        return;
    Rect drawn{0, 0, 0, 0};
    if (!saver.pending.empty() || saver.relayout || fresh)
        drawn = x11_present_draw(c, saver.shown, saver.layout, saver.relayout || fresh,
                                 saver.pending, saver.scratch);
    x11_present_put(rect_union(drawn, clip_rect(saver.exposed, saver.width, saver.height)));
    saver.relayout = false;
    saver.pending = saver.exposed = {0, 0, 0, 0};
}

void present(Picture p) {
    if (!saver.display) return;
    handle_queued();
    saver.pending = rect_union(saver.pending, take_picture(saver.shown, p));
    show();
}

// Sleeps up to `timeout_ms` (0: not at all), then handles what the server sent; a signal
// ends the sleep at once. Events wait for the end of the sleep, where the next frame is drawn,
// so a tick costs one wake; only a frame kept back (the server had not yet read the last) or
// an exposure to repair ends the sleep when the server writes.
void pump(int timeout_ms) {
    live_check();
    timespec ts{timeout_ms / 1000, timeout_ms % 1000 * 1000000L};
    if (!saver.display) {
        ppoll(nullptr, 0, &ts, nullptr);
    } else {
        if (timeout_ms > 0 && XQLength(saver.display) == 0) {
            pollfd fd{ConnectionNumber(saver.display), POLLIN, 0};
            bool watch = !saver.pending.empty() || !saver.exposed.empty();
            ppoll(&fd, watch ? 1 : 0, &ts, nullptr);
        }
        XEventsQueued(saver.display, QueuedAfterFlush);
        handle_queued();
    }
    live_check();
}

void take_events() {
    pump(0);
}

void wait_until(std::int64_t t) {
    for (std::int64_t left; (left = t - host_monotonic_us()) > 0;) {
        pump(static_cast<int>((left + 999) / 1000));
        // A frame kept back goes out as soon as the server has read the last, not a tick late.
        if (saver.display && (!saver.pending.empty() || !saver.exposed.empty())) show();
    }
    live_check();
}

} // namespace

const Host xsaver_host = {open_display,      close_display, present,          take_events,
                          host_monotonic_us, wait_until,    host_calendar_us, live_exit};
