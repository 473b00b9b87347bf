// The window host: the picture scaled into the window surface, keys from SDL's events.
//
// The picture is drawn in software into the window's own surface and only the rectangle whose
// colours changed is sent to the display. That costs well under a millisecond a frame and no
// GPU, so it stays light on machines with a GPU and on those without one, where SDL's
// accelerated renderer would run on a software OpenGL and cost far more.
#include "sdl_host.h"

#include "picture.h"
#include "scale.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

namespace {

struct WindowState {
    SDL_Window* window;
    bool fullscreen;
    bool visible;
    bool relayout; // the surface changed: redraw all, bars included
    Layout layout;
    std::uint8_t pixels[64000]; // the picture as last presented
    std::uint8_t colours[768];
    bool have_picture;
    Rect index_bounds[256]; // where each palette index appears
    std::vector<std::uint32_t> scratch;
};

WindowState win;

volatile std::sig_atomic_t signal_status; // 128 + signal, set by the handler
int exit_status = -1;                     // an ending asked for while events were handled; -1: none
bool closing;                             // the window is being destroyed, or is gone

void on_signal(int sig) {
    signal_status = 128 + sig;
}

// Ends the program once the events in hand are handled, never from inside their handling:
// destroying the window there races with what SDL still does with it.
void end_after_events(int status) {
    if (exit_status < 0) exit_status = status;
}

void check_signals() {
    if (signal_status) pc_exit(signal_status);
    if (exit_status >= 0) pc_exit(exit_status);
}

void compute_index_bounds() {
    for (Rect& r : win.index_bounds) r = {320, 200, 0, 0};
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            Rect& r = win.index_bounds[win.pixels[y * 320 + x]];
            r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y);
            r.x1 = std::max(r.x1, x + 1), r.y1 = std::max(r.y1, y + 1);
        }
}

// Draws the source rectangle `src` of the last picture into the window.
void draw(Rect src) {
    SDL_Surface* surface = SDL_GetWindowSurface(win.window);
    if (!surface || surface->format->BytesPerPixel != 4) return;
    if (win.relayout) {
        win.layout = fit_4_3(surface->w, surface->h);
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        src = {0, 0, 320, 200};
    }
    std::uint32_t mapped[256];
    if (surface->format->format == SDL_PIXELFORMAT_RGB888 ||
        surface->format->format == SDL_PIXELFORMAT_ARGB8888)
        colours_to_argb(win.colours, mapped);
    else
        for (int i = 0; i < 256; ++i)
            mapped[i] = SDL_MapRGB(surface->format, dac_to_8bit(win.colours[i * 3]),
                                   dac_to_8bit(win.colours[i * 3 + 1]),
                                   dac_to_8bit(win.colours[i * 3 + 2]));
    Rect out = output_rect(win.layout, src);
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    draw_scaled(win.layout, win.pixels, mapped, out, static_cast<std::uint8_t*>(surface->pixels),
                surface->pitch, win.scratch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (win.relayout) {
        SDL_UpdateWindowSurface(win.window);
        win.relayout = false;
    } else if (!out.empty()) {
        SDL_Rect r{out.x0, out.y0, out.x1 - out.x0, out.y1 - out.y0};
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
    case SDL_QUIT: end_after_events(0); break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: end_after_events(0); break;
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
        case KeyAction::interrupt: end_after_events(130); break;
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
    if (host_options.fullscreen) set_fullscreen(true);
    win.visible = true;
    win.relayout = true;
    win.have_picture = false;
    closing = false, exit_status = -1;
    SDL_StartTextInput();
    return true;
}

void close_display() {
    closing = true;
    if (win.window) SDL_DestroyWindow(win.window);
    win.window = nullptr;
    SDL_ShowCursor(SDL_ENABLE);
}

void present(Picture p) {
    if (!win.window) return;
    bool pixels_changed = !win.have_picture || std::memcmp(win.pixels, p.pixels, 64000) != 0;
    Rect src{320, 200, 0, 0};
    if (pixels_changed) {
        std::memcpy(win.pixels, p.pixels, 64000);
        compute_index_bounds();
        src = {0, 0, 320, 200};
    } else {
        for (int i = 0; i < 256; ++i)
            if (std::memcmp(win.colours + i * 3, p.colours + i * 3, 3) != 0) {
                const Rect& b = win.index_bounds[i];
                src = {std::min(src.x0, b.x0), std::min(src.y0, b.y0), std::max(src.x1, b.x1),
                       std::max(src.y1, b.y1)};
            }
    }
    std::memcpy(win.colours, p.colours, 768);
    win.have_picture = true;
    if (!win.visible || (src.empty() && !win.relayout)) return; // nothing to show
    draw(src);
}

void poll() {
    check_signals();
    if (!win.window) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
    check_signals();
}

void wait_until(std::int64_t t) {
    for (;;) {
        check_signals();
        std::int64_t left = t - host_monotonic_us();
        if (left <= 0) return;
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

int (*xlib_error_handler)(Display*, XErrorEvent*);

int x_error(Display* display, XErrorEvent* error) {
    // Requests still on their way to a window being destroyed may fail (SDL wakes its wait
    // for events with a message to the window, sent on a second connection): no fault.
    if (closing) return 0;
    return xlib_error_handler ? xlib_error_handler(display, error) : 0;
}

// How long a display may take to answer before the start-up gives up on it.
constexpr int answer_seconds = 5;

// Whether the display answers within answer_seconds: tried first in a child, killed if it is
// still waiting then. A server that takes the connection and never answers (over a stalled
// tunnel, say) would otherwise hold SDL_Init, and the program, for ever. The child opens the
// X display where there is one (quick), else starts SDL's video as the start-up will.
bool display_answers(bool x11) {
    int fds[2];
    if (pipe(fds) != 0) return true; // cannot tell: try for real
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        Display* display = x11 ? XOpenDisplay(nullptr) : nullptr;
        char started = display || SDL_Init(SDL_INIT_VIDEO) == 0;
        _exit(write(fds[1], &started, 1) == 1 ? 0 : 1);
    }
    close(fds[1]);
    bool answered = child < 0; // no child: try for real
    if (child > 0) {
        pollfd p{fds[0], POLLIN, 0};
        char started = 0;
        answered = poll(&p, 1, answer_seconds * 1000) > 0 && read(fds[0], &started, 1) == 1;
        if (!answered) kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    close(fds[0]);
    return answered; // when SDL failed in the child, it fails again here and says why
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
    // Before SDL starts: SDL keeps the handler it finds and puts it back before it closes its
    // connections at exit, when errors still on their way are read.
    if (has_x11) xlib_error_handler = XSetErrorHandler(x_error);
    if (!display_answers(has_x11)) {
        why = std::string(has_x11 ? "the display " : "the Wayland display ") +
              (has_x11 ? x11 : wayland) + " did not answer within " +
              std::to_string(answer_seconds) + " s";
        return false;
    }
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
