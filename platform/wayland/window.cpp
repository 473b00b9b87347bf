// The Wayland window host: the connection and its outputs, a wl_surface decorated by libdecor,
// and the picture drawn into it; its keys and pointer are input.cpp's.
//
// Every callback only notes what happened (a key typed into the PC's buffer, a new size, the
// window closed); the program ends, if it is to, after the dispatch has returned.
#include "platform/wayland/window.h"

#include "platform/draw/bar_text.h"
#include "platform/draw/canvas.h"
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"
#include "platform/draw/screenshot.h"
#include "platform/host_options.h"
#include "platform/live.h"
#include "platform/real_time.h"
#include "platform/wayland/keys.h"
#include "platform/wayland/present.h"
#include "platform/wayland/window_state.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <poll.h>
#include <string_view>
#include <unistd.h>

#include <libdecor.h>
#include <wayland-client.h>

namespace {

// How long the compositor may take to answer at the start, and to configure the window.
constexpr int answer_ms = 3000;

// A configure that comes within this long of a press of F11 or Alt+Enter may answer an
// earlier press: the state the user asked for stands. After it, the compositor's word does,
// once what was asked last has been asked again if the state is not yet that.
constexpr std::int64_t toggle_settle_us = 500000;

WaylandWindow& win = wayland_window;

// --- The connection ---------------------------------------------------------------------

// Reads and dispatches what the compositor sent, waiting up to `timeout_ms` (-1: no limit) for
// it. False once the connection has failed.
bool pump_once(int timeout_ms) {
    wl_display* d = win.display;
    while (wl_display_prepare_read(d) != 0)
        if (wl_display_dispatch_pending(d) < 0) return false;
    if (wl_display_flush(d) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(d);
        return false;
    }
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r <= 0) {
        wl_display_cancel_read(d);
        return r == 0 || errno == EINTR;
    }
    if (wl_display_read_events(d) < 0) return false;
    // A hang-up with nothing left to read is a closed connection too.
    if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) return false;
    return wl_display_dispatch_pending(d) >= 0;
}

bool pump(int timeout_ms) {
    if (!win.lost && !pump_once(timeout_ms)) win.lost = true;
    return !win.lost;
}

// The connection failed, or the compositor ended it with a protocol error.
bool connection_lost() {
    return win.lost || (win.display && wl_display_get_error(win.display) != 0);
}

void on_done(void* data, wl_callback*, std::uint32_t) {
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener done_listener = {on_done};

// A round trip that gives up after `ms`: a compositor that accepts and never answers does not
// hold the start-up.
bool roundtrip_within(int ms) {
    bool done = false;
    wl_callback* cb = wl_display_sync(win.display);
    wl_callback_add_listener(cb, &done_listener, &done);
    std::int64_t until = host_monotonic_us() + ms * 1000LL;
    while (!done) {
        std::int64_t left = until - host_monotonic_us();
        if (left <= 0 || !pump(static_cast<int>((left + 999) / 1000))) break;
    }
    wl_callback_destroy(cb);
    return done;
}

int output_scale() {
    // A buffer's scale can be set from wl_surface version 3 on.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(win.compositor)) < 3) return 1;
    int scale = 0, any = 1;
    for (const Output& o : win.outputs) {
        any = std::max(any, o.scale);
        if (o.entered) scale = std::max(scale, o.scale);
    }
    return scale ? scale : any; // before it is shown anywhere, the largest
}

void rescale() {
    int scale = output_scale();
    if (scale != win.scale) win.relayout = true;
    win.scale = scale;
}

void on_output_geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                        std::int32_t, const char*, const char*, std::int32_t) {}

void on_output_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                    std::int32_t height, std::int32_t) {
    auto* o = static_cast<Output*>(data);
    if (flags & WL_OUTPUT_MODE_CURRENT) o->width = width, o->height = height;
}

void on_output_done(void*, wl_output*) {
    rescale();
}

void on_output_scale(void* data, wl_output*, std::int32_t scale) {
    static_cast<Output*>(data)->scale = std::max(1, scale);
}

// Bound at version 2: no name or description, which come from version 4 on.
const wl_output_listener output_listener = [] {
    wl_output_listener l{};
    l.geometry = on_output_geometry;
    l.mode = on_output_mode;
    l.done = on_output_done;
    l.scale = on_output_scale;
    return l;
}();

// --- Fullscreen, F12 and the keys' policy ------------------------------------------------

// Asks the compositor for fullscreen or for the window again. The state changes only when its
// configure comes, so a second press before then toggles what this one asked for.
void ask_fullscreen(bool on) {
    win.want_fullscreen = on;
    win.asked_us = host_monotonic_us();
    win.ask_again = true;
    if (on)
        libdecor_frame_set_fullscreen(win.frame, nullptr);
    else
        libdecor_frame_unset_fullscreen(win.frame);
}

// A compositor may leave a request unanswered when the opposite one came close behind it
// (weston does): once the presses have settled, what was asked last is asked once more if
// the window is not in that state. Called whenever the host has dispatched events.
void settle_fullscreen() {
    if (!win.ask_again || !win.frame || host_monotonic_us() - win.asked_us < toggle_settle_us)
        return;
    if (win.fullscreen != win.want_fullscreen) ask_fullscreen(win.want_fullscreen);
    win.ask_again = false;
}

// F12: the picture as the window shows it, handed to the screenshot writer.
void screenshot() {
    screenshot_as_shown(shown_picture(win.shown), win.layout, win.width * win.scale,
                        win.height * win.scale);
}

void show_title(const std::string& title, bool) {
    if (win.frame) libdecor_frame_set_title(win.frame, title.c_str());
}

void toggle_fullscreen() {
    if (win.frame) ask_fullscreen(!win.want_fullscreen);
}

int ending();

const LiveHost live = {
    .toggle_fullscreen = toggle_fullscreen,
    .screenshot = screenshot,
    .note_done = screenshot_done,
    .show_title = show_title,
    .bars_changed = [] { win.bars_changed = true; },
    .ending = ending,
    .shows_keys = true,
};

void on_global(void*, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    auto bind = [&](const wl_interface& i, std::uint32_t most) {
        return wl_registry_bind(registry, name, &i, std::min(version, most));
    };
    std::string_view is = interface;
    if (is == wl_compositor_interface.name && !win.compositor)
        win.compositor = static_cast<wl_compositor*>(bind(wl_compositor_interface, 4));
    else if (is == wl_shm_interface.name && !win.shm)
        win.shm = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
    else if (is == wl_seat_interface.name && !win.seat && version >= 5) {
        // Version 5 for repeat_info and for releasing the keyboard and pointer.
        win.seat = static_cast<wl_seat*>(bind(wl_seat_interface, 5));
        wl_seat_add_listener(win.seat, &wayland_seat_listener, nullptr);
    } else if (is == wl_output_interface.name && version >= 2) {
        Output& o = win.outputs.emplace_back(Output{nullptr, name, 1, 0, 0, false});
        o.output = static_cast<wl_output*>(bind(wl_output_interface, 2));
        wl_output_add_listener(o.output, &output_listener, &o);
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t name) {
    for (auto o = win.outputs.begin(); o != win.outputs.end(); ++o)
        if (o->name == name) {
            wl_output_destroy(o->output);
            win.outputs.erase(o);
            rescale();
            return;
        }
}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

// --- The window -------------------------------------------------------------------------

void on_surface_enter(void*, wl_surface*, wl_output* output) {
    for (Output& o : win.outputs)
        if (o.output == output) o.entered = true;
    rescale();
}

void on_surface_leave(void*, wl_surface*, wl_output* output) {
    for (Output& o : win.outputs)
        if (o.output == output) o.entered = false;
    rescale();
}

const wl_surface_listener surface_listener = {on_surface_enter, on_surface_leave};

void on_decor_error(libdecor*, libdecor_error, const char* message) {
    if (win.failure.empty()) win.failure = message ? message : "unknown error";
}

libdecor_interface decor_interface = [] {
    libdecor_interface l{};
    l.error = on_decor_error;
    return l;
}();

void on_configure(libdecor_frame* frame, libdecor_configuration* c, void*) {
    libdecor_window_state state = LIBDECOR_WINDOW_STATE_NONE;
    libdecor_configuration_get_window_state(c, &state);
    bool fullscreen = state & LIBDECOR_WINDOW_STATE_FULLSCREEN;
    bool fitted = state & (LIBDECOR_WINDOW_STATE_MAXIMIZED | LIBDECOR_WINDOW_STATE_TILED_LEFT |
                           LIBDECOR_WINDOW_STATE_TILED_RIGHT | LIBDECOR_WINDOW_STATE_TILED_TOP |
                           LIBDECOR_WINDOW_STATE_TILED_BOTTOM);
    // Maximised, the picture fills what it is given, without the title bar: some compositors
    // (cage, which maximises every window) place the surface without the title above it, which
    // would put the title off the screen and leave a black band below. Tiled beside other
    // windows it keeps its title, as a desktop's windows do. Before the size is read, which
    // the frame's borders are taken from.
    bool maximized = state & LIBDECOR_WINDOW_STATE_MAXIMIZED;
    if (libdecor_frame_is_visible(frame) == maximized)
        libdecor_frame_set_visibility(frame, !maximized);
    int w = 0, h = 0;
    // No size from the compositor: ours, as the window had it last when floating. Nor back
    // from fullscreen, maximised or tiled: the size the compositor gives then counts the borders
    // of the state left behind (mutter's), and the window comes back as it was.
    bool given = libdecor_configuration_get_content_size(c, frame, &w, &h) && w > 0 && h > 0;
    if (!given || (!fullscreen && !fitted && win.filled))
        w = win.floating_width, h = win.floating_height;
    win.filled = fullscreen || fitted;
    // Fullscreen, maximised or tiled, the window takes the size it is given, however small:
    // another would get it disconnected. Floating, it keeps to what the picture needs, and to
    // what a buffer can hold at scale 1, as -s does.
    if (!win.filled) {
        w = std::clamp(w, 320, 16384), h = std::clamp(h, 200, 16384);
        win.floating_width = w, win.floating_height = h;
    }
    if (host_monotonic_us() - win.asked_us > toggle_settle_us) win.want_fullscreen = fullscreen;
    libdecor_state* s = libdecor_state_new(w, h);
    libdecor_frame_commit(frame, s, c);
    libdecor_state_free(s);
    // A new size is drawn whole at the next present, within a tick, however many configures
    // come; the same size (focus comes and goes) needs only the surface committed, which
    // applies the configure. Going fullscreen the surface is committed at once as well, which
    // takes the decorations away before the first frame of the new size: weston centres a
    // fullscreen window on what it and its decorations covered before that frame came, and
    // a window wider than its output would be off to one side.
    bool resized = w != win.width || h != win.height;
    if (resized) win.relayout = true;
    if (!resized || (win.configured && fullscreen && !win.fullscreen))
        wl_surface_commit(win.surface);
    win.width = w, win.height = h;
    win.configured = true;
    if (fullscreen != win.fullscreen) {
        win.fullscreen = fullscreen;
        wayland_show_pointer();
    }
}

void on_close(libdecor_frame*, void*) {
    win.closed = true;
}

void on_commit(libdecor_frame*, void*) {
    if (win.surface) wl_surface_commit(win.surface);
}

libdecor_frame_interface frame_interface = [] {
    libdecor_frame_interface l{};
    l.configure = on_configure;
    l.close = on_close;
    l.commit = on_commit;
    return l;
}();

// What the dispatch left to end on (live_check() reads it after every dispatch): the
// connection lost, libdecor's error, the window closed.
int ending() {
    if (connection_lost()) return live_display_lost();
    if (!win.failure.empty()) {
        std::fprintf(stderr, "ringflow: the compositor cannot show the window: %s\n",
                     win.failure.c_str());
        return 1;
    }
    return win.closed ? 0 : -1;
}

// The window's size when the user gave none, from the first output's size.
void choose_size(int& w, int& h) {
    int ow = 1920, oh = 1080;
    if (!win.outputs.empty()) {
        const Output& o = win.outputs.front();
        if (o.width > 0 && o.height > 0) ow = o.width / o.scale, oh = o.height / o.scale;
    }
    default_window_size(ow, oh, w, h);
}

void close_display() {
    wayland_present_close();
    // Once the connection is gone the decorations are left as they are: their plugin, cut
    // off half made, would take apart what it never had. The process is ending.
    if (!connection_lost()) {
        if (win.frame) libdecor_frame_unref(win.frame);
        if (win.decor) libdecor_unref(win.decor);
    }
    if (win.surface) wl_surface_destroy(win.surface);
    win.frame = nullptr, win.decor = nullptr, win.surface = nullptr;
    win.configured = false;
    win.filled = false;
    wayland_stop_repeat();
    if (win.display) wl_display_flush(win.display);
}

bool open_display() {
    live_catch_signals({.quiet_term = false, .at_once = false});
    live_open(&live);
    win.floating_width = host_options.width, win.floating_height = host_options.height;
    if (!win.floating_width) choose_size(win.floating_width, win.floating_height);
    // Refused before anything is spent on it: a size whose buffers cannot be made at the
    // output's scale.
    int scale = output_scale();
    if (buffer_scale(win.floating_width, win.floating_height, scale) < scale) {
        std::fprintf(stderr,
                     "ringflow: a window of %dx%d is too large for the output's scale %d: its "
                     "pixels would not fit in the 2 GiB of a Wayland buffer\n",
                     win.floating_width, win.floating_height, scale);
        return false;
    }
    win.surface = wl_compositor_create_surface(win.compositor);
    wl_surface_add_listener(win.surface, &surface_listener, nullptr);
    win.decor = libdecor_new(win.display, &decor_interface);
    // libdecor makes a frame's toplevel only once the compositor has answered it; before
    // that, a frame cannot be asked for fullscreen.
    bool answered = win.decor && roundtrip_within(answer_ms);
    live_check(); // the connection lost meanwhile, or libdecor's error
    win.frame =
        answered ? libdecor_decorate(win.decor, win.surface, &frame_interface, nullptr) : nullptr;
    if (!win.frame) {
        std::fputs(win.decor && !answered
                       ? "ringflow: cannot open a window: the compositor does not answer\n"
                       : "ringflow: cannot open a window: no decorations for it\n",
                   stderr);
        close_display();
        return false;
    }
    libdecor_frame_set_title(win.frame, live_title().c_str());
    libdecor_frame_set_app_id(win.frame, "io.github.ringflow.Ringflow");
    libdecor_frame_set_min_content_size(win.frame, 320, 200);
    win.fullscreen = win.want_fullscreen = win.ask_again = false;
    if (host_options.fullscreen) ask_fullscreen(true);
    libdecor_frame_map(win.frame);
    wayland_present_open(win.display, win.surface, win.shm);
    win.scale = scale;
    win.shown.valid = false;
    std::int64_t until = host_monotonic_us() + answer_ms * 1000LL;
    while (!win.configured && win.failure.empty()) {
        std::int64_t left = until - host_monotonic_us();
        if (left <= 0) {
            std::fputs("ringflow: cannot open a window: the compositor does not show it\n", stderr);
            close_display();
            return false;
        }
        pump(static_cast<int>((left + 999) / 1000));
        live_check();
    }
    live_check();
    return true;
}

void draw(Rect src) {
    // At the output's scale if its buffers can be made; else at a smaller one, which the
    // compositor scales up.
    int scale = buffer_scale(win.width, win.height, win.scale);
    if (!scale) {
        std::fprintf(stderr,
                     "ringflow: the compositor asks for a window of %dx%d, too large to "
                     "draw\n",
                     win.width, win.height);
        pc_exit(1);
    }
    int w = win.width * scale, h = win.height * scale;
    Rect changed = win.relayout ? Rect{0, 0, w, h} : output_rect(win.layout, src);
    // The bars' line, into every buffer while it shows; where it was, black again in every
    // buffer once it has gone.
    BarText note{};
    if (std::string line = live_bar_line(win.fullscreen); !line.empty()) {
        note = bar_text(win.layout.width ? win.layout : fit_4_3(w, h), w, h, line);
        changed = rect_union(changed, clip_rect(note.box, w, h));
    }
    changed = rect_union(changed, clip_rect(win.note_box, w, h));
    win.note_box = note.box;
    win.bars_changed = false;
    PresentBuffer* b = wayland_present_begin(w, h, changed);
    win.relayout = !b; // both buffers still shown: all again at the next present
    if (!b) return;
    if (b->whole) win.layout = fit_4_3(w, h);
    std::uint32_t mapped[256];
    colours_to_little_argb(win.shown.colours, mapped); // as XRGB8888 has them
    const Layout& l = win.layout;
    Rect picture{l.x, l.y, l.x + l.width, l.y + l.height};
    Rect out = b->redraw;
    // The bars in what is redrawn: black (a fresh buffer's are already).
    if (!b->zeroed) {
        Rect area = b->whole ? Rect{0, 0, w, h} : out;
        Rect bars[4] = {{area.x0, area.y0, area.x1, std::min(area.y1, picture.y0)},
                        {area.x0, std::max(area.y0, picture.y1), area.x1, area.y1},
                        {area.x0, std::max(area.y0, picture.y0), std::min(area.x1, picture.x0),
                         std::min(area.y1, picture.y1)},
                        {std::max(area.x0, picture.x1), std::max(area.y0, picture.y0), area.x1,
                         std::min(area.y1, picture.y1)}};
        for (const Rect& r : bars)
            for (int y = r.y0; !r.empty() && y < r.y1; ++y)
                std::memset(b->pixels + static_cast<std::ptrdiff_t>(y) * b->pitch + r.x0 * 4, 0,
                            static_cast<std::size_t>(r.x1 - r.x0) * 4);
    }
    if (b->whole) {
        Rect lit = b->zeroed ? lit_rect(win.shown) : Rect{0, 0, 320, 200};
        out = lit.empty() ? lit : output_rect(win.layout, lit);
    }
    out = {std::max(out.x0, picture.x0), std::max(out.y0, picture.y0), std::min(out.x1, picture.x1),
           std::min(out.y1, picture.y1)};
    if (!out.empty())
        draw_scaled(win.layout, win.shown.pixels, mapped, out, b->pixels, b->pitch, win.scratch);
    if (!note.box.empty()) fill_bar_text({b->pixels, b->pitch, w, h}, note, 0, 0xFFFFFFFF);
    wayland_present_commit(scale);
}

void present(Picture p) {
    if (!win.configured) return;
    live_present(host_monotonic_us());
    Rect src = take_picture(win.shown, p);
    bool note_shown = !live_bar_line(win.fullscreen).empty();
    if (src.empty() && !win.relayout && !win.bars_changed && win.note_box.empty() == !note_shown)
        return;
    draw(src);
}

void take_events() {
    live_check();
    if (!win.display) return;
    pump(0);
    live_check();
    wayland_repeat_keys();
    settle_fullscreen();
}

void wait_until(std::int64_t t) {
    for (;;) {
        live_check();
        std::int64_t now = host_monotonic_us(), until = t;
        if (win.repeat_key) until = std::min(until, win.repeat_next);
        if (now >= t) return;
        pump(static_cast<int>(std::max<std::int64_t>(0, until - now + 999) / 1000));
        live_check();
        wayland_repeat_keys();
        settle_fullscreen();
    }
}

void disconnect() {
    close_display();
    if (win.arrow_surface) wl_surface_destroy(win.arrow_surface);
    if (win.arrow) wl_buffer_destroy(win.arrow);
    if (win.keyboard) wl_keyboard_destroy(win.keyboard);
    if (win.pointer) wl_pointer_destroy(win.pointer);
    if (win.seat) wl_seat_destroy(win.seat);
    for (Output& o : win.outputs) wl_output_destroy(o.output);
    win.outputs.clear();
    if (win.shm) wl_shm_destroy(win.shm);
    if (win.compositor) wl_compositor_destroy(win.compositor);
    if (win.registry) wl_registry_destroy(win.registry);
    xkb_state_unref(win.keys);
    xkb_keymap_unref(win.keymap);
    xkb_context_unref(win.xkb);
    if (win.display) wl_display_disconnect(win.display);
    win = WaylandWindow{};
}

} // namespace

WaylandWindow wayland_window;

bool wayland_available(const char* name, const char* runtime, std::string& why) {
    if ((!name || name[0] != '/') && !(runtime && *runtime)) {
        why = "XDG_RUNTIME_DIR is not set, so the Wayland display cannot be found";
        return false;
    }
    win.display = wl_display_connect(name && *name ? name : nullptr);
    if (!win.display) {
        why = std::string("cannot connect to the Wayland display ") + (name ? name : "wayland-0");
        return false;
    }
    win.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    win.registry = wl_display_get_registry(win.display);
    wl_registry_add_listener(win.registry, &registry_listener, nullptr);
    // The globals, then what the outputs and the seat say about themselves.
    bool answered = roundtrip_within(answer_ms) && roundtrip_within(answer_ms);
    if (!answered || !win.compositor || !win.shm || !win.xkb) {
        std::string display = std::string("the Wayland display ") + (name ? name : "wayland-0");
        if (connection_lost())
            why = display + " closed the connection";
        else if (!answered)
            why = display + " did not answer within " + std::to_string(answer_ms / 1000) + " s";
        else
            why = "the Wayland compositor offers no shared-memory surfaces";
        disconnect();
        return false;
    }
    std::atexit(disconnect);
    return true;
}

const Host wayland_host = {open_display,      close_display, present,          take_events,
                           host_monotonic_us, wait_until,    host_calendar_us, live_exit};
