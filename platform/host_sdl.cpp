// The window host: the picture scaled into the window, keys from SDL's events.
//
// The picture is drawn in software and only the rectangle whose colours changed is sent to
// the display. That costs well under a millisecond a frame and no GPU, so it stays light on
// machines with a GPU and on those without one, where SDL's accelerated renderer would run on
// a software OpenGL and cost far more. On X11 our own presenter (x11_present.h) puts it from
// shared memory into SDL's window, confirmed by completion events rather than a round trip,
// and each wait is one wait on the X connection; elsewhere it goes into SDL's window surface.
#include "sdl_host.h"

#include "canvas.h"
#include "picture.h"
#include "scale.h"
#include "x11_present.h"

#include <SDL_syswm.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>

namespace {

struct WindowState {
    SDL_Window* window;
    bool fullscreen;
    bool visible;
    bool relayout; // the surface changed: redraw all, bars included
    Layout layout;
    ShownPicture shown;     // the picture as last presented
    Rect pending;           // changed but not yet drawn: the display still read the last frame
    Display* x11;           // SDL's connection, where our X11 presenter draws; null: SDL draws
    std::int64_t pumped_us; // when SDL last pumped its events
    std::vector<std::uint32_t> scratch;
};

WindowState win;

volatile std::sig_atomic_t signal_status; // 128 + signal, set by the handler

void on_signal(int sig) {
    signal_status = 128 + sig;
}

void check_signals() {
    if (signal_status) pc_exit(signal_status);
}

// Draws the source rectangle `src` of the last picture into the window, with what changed
// before and was kept back; keeps it all back while the display still reads the last frame.
void draw(Rect src) {
    Canvas canvas{};
    bool fresh = false;
    std::uint32_t mapped[256], black = 0;
    SDL_Surface* surface = nullptr;
    src = rect_union(win.pending, src);
    if (win.x11) {
        int w = 0, h = 0;
        SDL_GetWindowSize(win.window, &w, &h);
        if (!x11_present_canvas(w, h, canvas, fresh)) {
            win.pending = src;
            return;
        }
        x11_present_colours(win.shown.colours, mapped);
        black = x11_present_black();
    } else {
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
    if (win.x11) {
        x11_present_put(drawn);
        return;
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (!drawn.empty()) {
        SDL_Rect r{drawn.x0, drawn.y0, drawn.x1 - drawn.x0, drawn.y1 - drawn.y0};
        SDL_UpdateWindowSurfaceRects(win.window, &r, 1);
    }
}

void set_fullscreen(bool on) {
    win.fullscreen = on;
    SDL_SetWindowFullscreen(win.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    win.relayout = true;
}

void handle(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT: pc_exit(0);
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: pc_exit(0);
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
            // Redrawn whole at the next present, within a tick: however many of these come,
            // and a resize brings several, the window is drawn once.
            win.visible = true;
            win.relayout = true;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN: win.visible = false; break;
        }
        break;
    case SDL_KEYDOWN: {
        PcKey k{};
        switch (translate_sdl_key(e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod, k)) {
        case KeyAction::type: pc_type_key(k.character, k.scan); break;
        case KeyAction::toggle_fullscreen:
            if (!e.key.repeat) set_fullscreen(!win.fullscreen);
            break;
        case KeyAction::interrupt: pc_exit(130);
        case KeyAction::none: break;
        }
        break;
    }
    case SDL_TEXTINPUT: {
        PcKey k{};
        if (translate_sdl_text(e.text.text, SDL_GetModState(), k)) pc_type_key(k.character, k.scan);
        break;
    }
    }
}

// SDL hands every X event it reads to the filter as a window-system event: the presenter takes
// its completions, and none of them is queued (a flood of input would grow the queue).
int take_completions(void*, SDL_Event* e) {
    if (e->type != SDL_SYSWMEVENT) return 1;
    if (e->syswm.msg && e->syswm.msg->subsystem == SDL_SYSWM_X11)
        x11_present_event(e->syswm.msg->msg.x11.event);
    return 0;
}

bool open_display() {
    SDL_Rect usable{0, 0, 1920, 1080};
    SDL_GetDisplayUsableBounds(0, &usable);
    int w = host_options.width, h = host_options.height;
    if (!w)
        for (int size : {1600, 1280, 960, 640}) {
            w = size, h = size * 3 / 4;
            if (size * 10 <= usable.w * 9 && size * 3 / 4 * 10 <= usable.h * 9) break;
        }
    win.window = SDL_CreateWindow("ringflow", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                  SDL_WINDOW_RESIZABLE);
    if (!win.window) {
        std::fprintf(stderr, "ringflow: cannot open a window: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetWindowMinimumSize(win.window, 320, 200);
    // On X11 our presenter draws into SDL's window; SDL keeps the window and its events.
    win.x11 = nullptr;
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    std::string why;
    if (SDL_GetWindowWMInfo(win.window, &wm) && wm.subsystem == SDL_SYSWM_X11 &&
        x11_present_open(wm.info.x11.display, wm.info.x11.window, why)) {
        win.x11 = wm.info.x11.display;
        // Its completion events, where SDL reads them, come as window-system events.
        SDL_SetEventFilter(take_completions, nullptr);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    if (host_options.fullscreen) set_fullscreen(true);
    win.visible = true;
    win.relayout = true;
    win.shown.have = false;
    win.pending = {0, 0, 0, 0};
    SDL_StartTextInput();
    return true;
}

void close_display() {
    if (win.x11) x11_present_close();
    win.x11 = nullptr;
    if (win.window) SDL_DestroyWindow(win.window);
    win.window = nullptr;
    SDL_ShowCursor(SDL_ENABLE);
}

void present(Picture p) {
    if (!win.window) return;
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
}

void poll() {
    check_signals();
    if (!win.window) return;
    if (win.x11) return pump_x11(0);
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
}

void wait_until(std::int64_t t) {
    for (;;) {
        check_signals();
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
        }
    }
}

int display_lost(Display*) {
    std::fputs("ringflow: lost the connection to the display\n", stderr);
    _exit(1);
}

} // namespace

bool sdl_available(std::string& why) {
    // Probe only the kinds of display the environment names, so that a machine without one
    // gets our one line and nothing from the libraries behind SDL.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool has_x11 = x11 && *x11, has_wayland = wayland && *wayland;
    if (!has_x11 && !has_wayland) {
        why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        return false;
    }
    // X11 first where both are there: its shared-memory window surface is the light path.
    if (!std::getenv("SDL_VIDEODRIVER"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER,
                    has_x11 ? (has_wayland ? "x11,wayland" : "x11") : "wayland");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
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
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);
    std::atexit(SDL_Quit);
    return true;
}

KeyAction translate_sdl_key(SDL_Keycode sym, SDL_Scancode sc, Uint16 mod, PcKey& out) {
    bool shift = mod & KMOD_SHIFT, ctrl = mod & KMOD_CTRL, alt = mod & KMOD_LALT;
    auto key = [&out](int character, int scan) {
        out = {static_cast<std::uint8_t>(character), static_cast<std::uint8_t>(scan)};
        return KeyAction::type;
    };
    auto extended = [&](int plain, int with_shift, int with_ctrl, int with_alt) {
        int code = alt ? with_alt : ctrl ? with_ctrl : shift ? with_shift : plain;
        return code ? key(0, code) : KeyAction::none;
    };

    if ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && (mod & KMOD_ALT))
        return KeyAction::toggle_fullscreen;
    if (sym == SDLK_F11 && !(mod & (KMOD_SHIFT | KMOD_CTRL | KMOD_ALT)))
        return KeyAction::toggle_fullscreen;
    if ((ctrl && sym == SDLK_c) || (ctrl && sym == SDLK_PAUSE) || sym == SDLK_CANCEL)
        return KeyAction::interrupt;

    switch (sym) {
    case SDLK_ESCAPE: return key(27, 1);
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return key(ctrl ? 10 : 13, 28);
    case SDLK_BACKSPACE: return key(ctrl ? 127 : 8, 14);
    case SDLK_TAB: return shift ? key(0, 15) : key(9, 15);
    case SDLK_UP: return extended(72, 72, 141, 152);
    case SDLK_DOWN: return extended(80, 80, 145, 160);
    case SDLK_LEFT: return extended(75, 75, 115, 155);
    case SDLK_RIGHT: return extended(77, 77, 116, 157);
    case SDLK_HOME: return extended(71, 71, 119, 151);
    case SDLK_END: return extended(79, 79, 117, 159);
    case SDLK_PAGEUP: return extended(73, 73, 132, 153);
    case SDLK_PAGEDOWN: return extended(81, 81, 118, 161);
    case SDLK_INSERT: return extended(82, 82, 146, 162);
    case SDLK_DELETE: return extended(83, 83, 147, 163);
    case SDLK_F11: return extended(133, 135, 137, 139);
    case SDLK_F12: return extended(134, 136, 138, 140);
    default: break;
    }
    if (sym >= SDLK_F1 && sym <= SDLK_F10) {
        int i = sym - SDLK_F1;
        return extended(59 + i, 84 + i, 94 + i, 104 + i);
    }
    if (alt) {
        // Alt with a letter or digit gives the key's scan code, by its place on the keyboard.
        static const char rows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
        if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
            char letter = static_cast<char>('a' + (sc - SDL_SCANCODE_A));
            for (int i = 0; i < static_cast<int>(sizeof rows); ++i)
                if (rows[i] == letter) return key(0, 16 + i);
        }
        if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0)
            return key(0, 120 + (sc - SDL_SCANCODE_1));
        if (sc == SDL_SCANCODE_MINUS) return key(0, 130);
        if (sc == SDL_SCANCODE_EQUALS) return key(0, 131);
        return KeyAction::none;
    }
    if (ctrl && sym >= SDLK_a && sym <= SDLK_z) {
        int letter = sym - SDLK_a;
        static const std::uint8_t scans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                               49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
        return key(1 + letter, scans[letter]);
    }
    return KeyAction::none; // printable keys come as text; modifiers alone give nothing
}

bool translate_sdl_text(const char* utf8, Uint16 mod, PcKey& out) {
    if (mod & (KMOD_CTRL | KMOD_LALT)) return false; // handled as key presses
    unsigned char c = static_cast<unsigned char>(utf8[0]);
    if (c < 32 || c > 126 || utf8[1] != 0) return false;
    out = {c, 0};
    return true;
}

const Host sdl_host = {open_display,      close_display, present,         poll,
                       host_monotonic_us, wait_until,    host_calendar_us};
