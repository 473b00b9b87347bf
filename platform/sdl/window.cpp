// The window host: the picture scaled into the window, keys from SDL's events.
//
// The picture is drawn in software and only the rectangle whose colours changed is sent to
// the display. That costs well under a millisecond a frame and no GPU, so it stays light on
// machines with a GPU and on those without one, where SDL's accelerated renderer would run on
// a software OpenGL and cost far more. On X11 our own presenter (x11/present.h) puts it from
// shared memory into SDL's window, confirmed by completion events rather than a round trip,
// and each wait is one wait on the X connection; elsewhere it goes into SDL's window surface.
#include "platform/sdl/window.h"

#include "platform/draw/bar_text.h"
#include "platform/draw/canvas.h"
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"
#include "platform/draw/screenshot.h"
#include "platform/draw/window_icon.h"
#include "platform/host_options.h"
#include "platform/live.h"
#include "platform/real_time.h"
#include "platform/sdl/keys.h"
#include "platform/x11/present.h"

#include <SDL_syswm.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct WindowState {
    SDL_Window* window;
    bool fullscreen;
    bool visible;
    bool relayout; // the surface changed: redraw all, bars included
    Layout layout;
    ShownPicture shown;  // the picture as last presented
    Rect pending;        // changed but not yet drawn: the display still read the last frame
    Display* x11;        // SDL's connection, where our X11 presenter draws; null: SDL draws
    Window xwindow;      // SDL's window on it
    int width, height;   // its size as the server last said: what the picture is laid out for
    bool own_fullscreen; // made fullscreen by hand, there being no window manager to ask
    int saved_x, saved_y, saved_w, saved_h; // where it was before that
    std::int64_t pumped_us;                 // when SDL last pumped its events
    std::vector<std::uint32_t> scratch;
    SdlKeys keys;
};

WindowState win;

int display_lost(Display*);

bool closing; // the window is being destroyed, or is gone

// Draws the source rectangle `src` of the last picture into the window, with what changed
// before and was kept back; keeps it all back while the display still reads the last frame.
void draw(Rect src) {
    Canvas canvas{};
    bool fresh = false;
    std::uint32_t mapped[256], black = 0;
    SDL_Surface* surface = nullptr;
    src = rect_union(win.pending, src);
    if (win.x11) {
        if (!x11_present_canvas(win.width, win.height, canvas, fresh)) {
            win.pending = src;
            return;
        }
        Rect drawn = x11_present_draw(canvas, win.shown, win.layout, win.relayout || fresh, src,
                                      win.scratch);
        win.relayout = false;
        win.pending = {0, 0, 0, 0};
        if (canvas.pitch >= canvas.width * 4)
            drawn = rect_union(drawn, fill_bar_line(canvas, win.layout,
                                                    live_bar_line(win.fullscreen), 0, 0xFFFFFFFF));
        x11_present_put(drawn);
        return;
    }
    {
        surface = SDL_GetWindowSurface(win.window);
        if (!surface || surface->format->BytesPerPixel != 4) return;
        if (surface->format->format == SDL_PIXELFORMAT_RGB888 ||
            surface->format->format == SDL_PIXELFORMAT_ARGB8888)
            colours_to_argb(win.shown.colours, mapped);
        else
            for (int i = 0; i < 256; ++i)
                mapped[i] = SDL_MapRGB(surface->format, dac_to_8bit(win.shown.colours[i * 3]),
                                       dac_to_8bit(win.shown.colours[i * 3 + 1]),
                                       dac_to_8bit(win.shown.colours[i * 3 + 2]));
        black = SDL_MapRGB(surface->format, 0, 0, 0);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        canvas = {static_cast<std::uint8_t*>(surface->pixels), surface->pitch, surface->w,
                  surface->h};
    }
    Rect drawn = draw_picture(canvas, win.shown, mapped, black, win.layout, win.relayout || fresh,
                              src, win.scratch);
    win.relayout = false;
    win.pending = {0, 0, 0, 0};
    drawn = rect_union(drawn, fill_bar_line(canvas, win.layout, live_bar_line(win.fullscreen),
                                            black, SDL_MapRGB(surface->format, 255, 255, 255)));
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (!drawn.empty()) {
        SDL_Rect r{drawn.x0, drawn.y0, drawn.x1 - drawn.x0, drawn.y1 - drawn.y0};
        SDL_UpdateWindowSurfaceRects(win.window, &r, 1);
    }
}

// Whether a window manager that takes fullscreen requests (an EWMH one) runs on the X display.
bool x11_window_manager() {
    Display* d = win.x11;
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    auto child_of = [&](Window w) -> Window {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        Window found = 0;
        if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                               &data) == Success &&
            type == XA_WINDOW && format == 32 && items == 1)
            found = *reinterpret_cast<Window*>(data);
        if (data) XFree(data);
        return found;
    };
    bool was_closing = closing;
    closing = true; // a check window that went away under us is no fault
    Window wm = child_of(DefaultRootWindow(d));
    bool running = wm && child_of(wm) == wm;
    closing = was_closing;
    return running;
}

void set_fullscreen(bool on) {
    win.fullscreen = on;
    if (win.x11 && (win.own_fullscreen || (on && !x11_window_manager()))) {
        // Nobody to ask: the window covers its screen by itself, and goes back after.
        if (on) {
            Window root = 0, child = 0;
            unsigned w = 0, h = 0, border = 0, depth = 0;
            int x = 0, y = 0;
            XGetGeometry(win.x11, win.xwindow, &root, &x, &y, &w, &h, &border, &depth);
            XTranslateCoordinates(win.x11, win.xwindow, root, 0, 0, &x, &y, &child);
            win.saved_x = x, win.saved_y = y;
            win.saved_w = static_cast<int>(w), win.saved_h = static_cast<int>(h);
            SDL_Rect screen{0, 0, 0, 0};
            SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(win.window), &screen);
            XMoveResizeWindow(win.x11, win.xwindow, screen.x, screen.y,
                              static_cast<unsigned>(screen.w), static_cast<unsigned>(screen.h));
            XRaiseWindow(win.x11, win.xwindow);
        } else {
            XMoveResizeWindow(win.x11, win.xwindow, win.saved_x, win.saved_y,
                              static_cast<unsigned>(win.saved_w),
                              static_cast<unsigned>(win.saved_h));
        }
        XFlush(win.x11);
        win.own_fullscreen = on;
    } else {
        SDL_SetWindowFullscreen(win.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    win.relayout = true;
}

// No more events for now: a key press still waiting for its text gives its key.
void settle_keys() {
    sdl_settle_keys(win.keys, host_monotonic_us());
}

// F12: the picture as the window shows it, handed to the screenshot writer.
void screenshot() {
    int w = 0, h = 0;
    SDL_GetWindowSize(win.window, &w, &h);
    screenshot_as_shown(shown_picture(win.shown), win.layout, w, h);
}

const LiveHost live = {
    .toggle_fullscreen = [] { set_fullscreen(!win.fullscreen); },
    .screenshot = screenshot,
    .note_done = screenshot_done,
    .show_title = [](const std::string& title,
                     bool) { SDL_SetWindowTitle(win.window, title.c_str()); },
    .bars_changed = [] { win.relayout = true; },
    .shows_keys = true,
};

void handle(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT: live_end(0); break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: live_end(0); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
            // Redrawn whole at the next present, within a tick: however many of these come,
            // and a resize brings several, the window is drawn once.
            win.visible = true;
            win.relayout = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST: live_keys_up(); break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN: win.visible = false; break;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT: sdl_take_key(win.keys, e, host_monotonic_us()); break;
    }
}

// SDL hands every X event it reads to the filter as a window-system event: the presenter takes
// its completions, the window's size is taken from the server's word (SDL reports the size it
// asked for, which no window manager may have granted), and none of them is queued (a flood of
// input would grow the queue).
int take_completions(void*, SDL_Event* e) {
    if (e->type != SDL_SYSWMEVENT) return 1;
    if (e->syswm.msg && e->syswm.msg->subsystem == SDL_SYSWM_X11) {
        const XEvent& x = e->syswm.msg->msg.x11.event;
        if (!x11_present_event(x) && x.type == ConfigureNotify &&
            x.xconfigure.window == win.xwindow &&
            (x.xconfigure.width != win.width || x.xconfigure.height != win.height)) {
            win.width = x.xconfigure.width, win.height = x.xconfigure.height;
            win.relayout = true;
        }
    }
    return 0;
}

bool open_display() {
    // Ended at once from the handler: a server that holds a grab or has stopped answering
    // would keep the loop in a round trip or in the window's teardown.
    live_catch_signals({.quiet_term = false, .at_once = true});
    SDL_Rect usable{0, 0, 1920, 1080};
    SDL_GetDisplayUsableBounds(0, &usable);
    int w = host_options.width, h = host_options.height;
    if (!w) default_window_size(usable.w, usable.h, w, h);
    // Shown once its icon and least size are set: a window manager or task bar may read them
    // only when the window is mapped.
    win.window =
        SDL_CreateWindow(live_title().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                         SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!win.window) {
        std::fprintf(stderr, "ringflow: cannot open a window: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetWindowMinimumSize(win.window, 320, 200);
    if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint8_t*>(window_icon_rgba), window_icon_size, window_icon_size, 32,
            window_icon_size * 4, SDL_PIXELFORMAT_RGBA32)) {
        SDL_SetWindowIcon(win.window, icon); // SDL keeps a copy
        SDL_FreeSurface(icon);
    }
    SDL_ShowWindow(win.window);
    // On X11 our presenter draws into SDL's window; SDL keeps the window and its events.
    win.x11 = nullptr;
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    std::string why;
    win.own_fullscreen = false;
    bool on_x11 = SDL_GetWindowWMInfo(win.window, &wm) && wm.subsystem == SDL_SYSWM_X11;
    if (on_x11 && !x11_present_open(wm.info.x11.display, wm.info.x11.window, why)) {
        std::fprintf(stderr, "ringflow: cannot draw into the window: %s\n", why.c_str());
        return false;
    }
    if (on_x11) {
        win.x11 = wm.info.x11.display;
        win.xwindow = wm.info.x11.window;
        XWindowAttributes a;
        XGetWindowAttributes(win.x11, win.xwindow, &a);
        win.width = a.width, win.height = a.height;
        // Its completion events, where SDL reads them, come as window-system events.
        SDL_SetEventFilter(take_completions, nullptr);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    if (host_options.fullscreen) set_fullscreen(true);
    win.visible = true;
    win.relayout = true;
    win.shown.valid = false;
    win.pending = {0, 0, 0, 0};
    closing = false;
    live_open(&live);
    SDL_StartTextInput();
    return true;
}

void close_display() {
    closing = true;
    if (win.x11) x11_present_close();
    win.x11 = nullptr;
    if (win.window) SDL_DestroyWindow(win.window);
    win.window = nullptr;
    SDL_ShowCursor(SDL_ENABLE);
}

void present(Picture p) {
    if (!win.window) return;
    live_present(host_monotonic_us());
    Rect src = take_picture(win.shown, p);
    if (!win.visible || (src.empty() && win.pending.empty() && !win.relayout)) return;
    draw(src);
}

// On X11: sleeps up to `timeout_ms`, then handles what the server sent. Events wait for the
// end of the sleep, where the program next looks at them, so a tick costs one wake rather than
// one more for each completed put; only a frame kept back (the server had not yet read the
// last) ends the sleep when the server writes. Completed puts are taken here, and SDL pumps its
// events only when others came (and once a second, as it keeps the screensaver off).
void pump_x11(int timeout_ms) {
    Display* d = win.x11;
    if (timeout_ms > 0 && XQLength(d) == 0 && !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, win.pending.empty() ? 0 : 1, timeout_ms);
    }
    XEventsQueued(d, QueuedAfterFlush);
    x11_present_take_queued();
    std::int64_t now = host_monotonic_us();
    if (XQLength(d) > 0 || now - win.pumped_us >= 1000000) {
        SDL_PumpEvents();
        win.pumped_us = now;
    }
    SDL_Event e;
    while (win.window && SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
        handle(e);
    settle_keys();
}

void take_events() {
    live_check();
    if (!win.window) return;
    if (win.x11) {
        pump_x11(0);
    } else {
        SDL_Event e;
        while (SDL_PollEvent(&e)) handle(e);
        settle_keys();
    }
    live_check();
}

void wait_until(std::int64_t t) {
    for (;;) {
        live_check();
        std::int64_t left = t - host_monotonic_us();
        if (left <= 0) return;
        if (win.x11) {
            pump_x11(static_cast<int>((left + 999) / 1000));
            // A frame kept back goes out once the server has read the last, not a tick late.
            if (win.window && win.visible && !win.pending.empty()) draw({0, 0, 0, 0});
            continue;
        }
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, static_cast<int>((left + 999) / 1000))) {
            handle(e);
            while (SDL_PollEvent(&e)) handle(e);
            settle_keys();
        }
    }
}

int display_lost(Display*) {
    _exit(live_display_lost());
}

int (*xlib_error_handler)(Display*, XErrorEvent*);

int x_error(Display* display, XErrorEvent* error) {
    // Requests still on their way to a window being destroyed may fail (SDL wakes its wait
    // for events with a message to the window, sent on a second connection): no fault.
    if (closing) return 0;
    return xlib_error_handler ? xlib_error_handler(display, error) : 0;
}

// How long a display may take to answer before the start-up gives up on it.
constexpr int answer_seconds = 5;

// What the probe of a display found.
enum class Probe : std::uint8_t { answers, refused, silent };

// Whether the display answers within answer_seconds: tried first in a child, killed if it is
// still waiting then. A server that takes the connection and never answers (over a stalled
// tunnel, say) would otherwise hold SDL_Init, and the program, for ever. The child opens the
// X display where there is one (quick), tried again for live_retry_us while it is refused;
// else it starts SDL's video as the start-up will.
Probe probe_display(bool x11) {
    int fds[2];
    if (pipe(fds) != 0) return Probe::answers; // cannot tell: try for real
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A server that closes each connection at once shows as a failed open, not as a
        // write's SIGPIPE that would end the probe as if the display never answered.
        signal(SIGPIPE, SIG_IGN);
        // A server with no other client resets when its last one leaves: tried again.
        char started = 0;
        if (x11)
            started = live_retry([] { return XOpenDisplay(nullptr); }) != nullptr;
        else
            started = SDL_Init(SDL_INIT_VIDEO) == 0;
        _exit(write(fds[1], &started, 1) == 1 ? 0 : 1);
    }
    close(fds[1]);
    Probe probe = Probe::answers; // no child: try for real
    if (child > 0) {
        pollfd p{fds[0], POLLIN, 0};
        char started = 0;
        bool answered = poll(&p, 1, answer_seconds * 1000) > 0 && read(fds[0], &started, 1) == 1;
        if (!answered) kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        probe = !answered ? Probe::silent : started || !x11 ? Probe::answers : Probe::refused;
    }
    close(fds[0]);
    return probe; // when SDL failed in the child, it fails again here and says why
}

} // namespace

bool sdl_available(const char* x11, const char* asked, std::string& why) {
    // SDL is the window on X11, and on whatever display SDL_VIDEODRIVER names; a Wayland-only
    // desktop gets the Wayland window of our own (wayland/window.h), which SDL's, drawing through
    // GL, would cost many times over. Probe only what the environment names, so that a machine
    // without a display gets our one line and nothing from the libraries behind SDL.
    bool has_x11 = x11 && *x11;
    if (!has_x11 && !asked) {
        why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        return false;
    }
    if (!asked) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    // Before SDL starts: SDL keeps the handler it finds and puts it back before it closes its
    // connections at exit, when errors still on their way are read.
    if (has_x11) xlib_error_handler = XSetErrorHandler(x_error);
    Probe probe = probe_display(has_x11);
    if (probe == Probe::silent) {
        why = has_x11 ? std::string("the display ") + x11 : std::string("SDL's display ") + asked;
        why += " did not answer within " + std::to_string(answer_seconds) + " s";
        return false;
    }
    // The probe's leaving may reset a server that had no other client, under SDL's start; a
    // display the probe found refusing for all of live_retry_us is tried once more, for SDL's
    // own words, not for as long again. Here too a server that closes each connection at once
    // is a failed start, not a SIGPIPE that ends the program before the terminal can come.
    struct sigaction quiet = {}, before = {};
    quiet.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &quiet, &before);
    bool started = has_x11 && probe == Probe::answers
                       ? live_retry([] { return SDL_Init(SDL_INIT_VIDEO) == 0; })
                       : SDL_Init(SDL_INIT_VIDEO) == 0;
    sigaction(SIGPIPE, &before, nullptr);
    if (!started) {
        why = SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        why = "no display";
        SDL_Quit();
        return false;
    }
    if (std::strcmp(driver, "x11") == 0) {
        // Where the native window surface exists, use it rather than a renderer behind it.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // Xlib's own handler for a lost server exits through handlers that touch X again.
        XSetIOErrorHandler(display_lost);
        // On an 8-bit screen SDL would take a DirectColor visual of 3-3-2 bits where there is
        // one; the screen's own PseudoColor shows the PC's 256 colours exactly.
        if (Display* d = XOpenDisplay(nullptr)) {
            // SDL gives its window the Motif hints where their atom exists, and otherwise makes
            // it transient for the root window, which some window managers (twm) show as a
            // dialog without a title bar. The atom made here outlives this connection, as SDL's
            // keeps the server from resetting.
            XInternAtom(d, "_MOTIF_WM_HINTS", False);
            Visual* v = DefaultVisual(d, DefaultScreen(d));
            XVisualInfo want{}, *info = nullptr;
            int n = 0;
            want.visualid = XVisualIDFromVisual(v);
            info = XGetVisualInfo(d, VisualIDMask, &want, &n);
            if (info && n > 0 && info[0].c_class == PseudoColor && info[0].depth == 8)
                SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID,
                            std::to_string(want.visualid).c_str());
            if (info) XFree(info);
            XCloseDisplay(d);
        }
    }
    std::atexit(SDL_Quit);
    return true;
}

const Host sdl_host = {open_display,      close_display, present,          take_events,
                       host_monotonic_us, wait_until,    host_calendar_us, live_exit};
