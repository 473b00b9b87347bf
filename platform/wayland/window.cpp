// The Wayland window host: a wl_surface decorated by libdecor, keys through xkbcommon.
//
// Every callback only notes what happened (a key typed into the PC's buffer, a new size, the
// window closed); the program ends, if it is to, after the dispatch has returned.
#include "platform/wayland/window.h"

#include "platform/draw/bar_text.h"
#include "platform/draw/canvas.h"
#include "platform/draw/picture.h"
#include "platform/draw/scale.h"
#include "platform/draw/screenshot.h"
#include "platform/wayland/keys.h"
#include "platform/wayland/present.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <poll.h>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include <X11/Xcursor/Xcursor.h>
#include <libdecor.h>
#include <wayland-client.h>

namespace {

// How long the compositor may take to answer at the start, and to configure the window.
constexpr int answer_ms = 3000;

// The fastest a held key repeats, whatever the compositor's rate: the fifteen keys that the
// PC's buffer holds in each tick of its clock (54,925 us), 273 a second. Faster keys could
// only be dropped, at the cost of waking for each.
constexpr std::int64_t shortest_repeat_us = 54925 / 15;

// A configure that comes within this long of a press of F11 or Alt+Enter may answer an
// earlier press: the state the user asked for stands. After it, the compositor's word does,
// once what was asked last has been asked again if the state is not yet that.
constexpr std::int64_t toggle_settle_us = 500000;

struct Output {
    wl_output* output;
    std::uint32_t name;
    int scale;
    int width, height; // its current mode, in pixels
    bool entered;      // the window is on it
};

struct WaylandHost {
    wl_display* display;
    wl_registry* registry;
    wl_compositor* compositor;
    wl_shm* shm;
    wl_seat* seat;
    wl_keyboard* keyboard;
    wl_pointer* pointer;
    std::list<Output> outputs;

    libdecor* decor;
    libdecor_frame* frame;
    wl_surface* surface;
    int width, height;                   // the content's size in surface units
    int floating_width, floating_height; // its size when neither fullscreen nor maximised
    int scale;                           // the output's pixels per surface unit
    bool configured, fullscreen, relayout;
    bool want_fullscreen;  // what the user asked for last (-f, F11, Alt+Enter)
    std::int64_t asked_us; // when
    bool ask_again;        // once settled, if the state is not what was asked
    bool closed;           // the user closed the window
    bool lost;             // the connection failed
    std::string failure;   // libdecor's word on a compositor it cannot work with

    xkb_context* xkb;
    xkb_keymap* keymap;
    xkb_state* keys;
    std::string text;
    std::int32_t repeat_rate = 25, repeat_delay = 600; // until the compositor says
    std::uint32_t repeat_key;                          // evdev code; 0: none
    std::int64_t repeat_next;

    wl_buffer* arrow; // the pointer over the window
    wl_surface* arrow_surface;
    std::int32_t arrow_x, arrow_y; // its hot spot
    std::uint32_t pointer_serial;
    bool pointer_inside;

    Layout layout;
    ShownPicture shown; // the picture as last presented
    std::vector<std::uint32_t> scratch;
    std::int64_t title_until_us; // when a screenshot's line leaves the title; 0: none there
    std::string note;            // that line, short, for the bars in fullscreen
    Rect note_box;               // where the bars' line was drawn last
};

WaylandHost way;

volatile std::sig_atomic_t signal_status; // 128 + signal, set by the handler

void on_signal(int sig) {
    signal_status = 128 + sig;
}

// --- The connection ---------------------------------------------------------------------

// Reads and dispatches what the compositor sent, waiting up to `timeout_ms` (-1: no limit) for
// it. False once the connection has failed.
bool pump_once(int timeout_ms) {
    wl_display* d = way.display;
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
    if (!way.lost && !pump_once(timeout_ms)) way.lost = true;
    return !way.lost;
}

// The connection failed, or the compositor ended it with a protocol error.
bool connection_lost() {
    return way.lost || (way.display && wl_display_get_error(way.display) != 0);
}

void on_done(void* data, wl_callback*, std::uint32_t) {
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener done_listener = {on_done};

// A round trip that gives up after `ms`: a compositor that accepts and never answers does not
// hold the start-up.
bool roundtrip_within(int ms) {
    bool done = false;
    wl_callback* cb = wl_display_sync(way.display);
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
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(way.compositor)) < 3) return 1;
    int scale = 0, any = 1;
    for (const Output& o : way.outputs) {
        any = std::max(any, o.scale);
        if (o.entered) scale = std::max(scale, o.scale);
    }
    return scale ? scale : any; // before it is shown anywhere, the largest
}

void rescale() {
    int scale = output_scale();
    if (scale != way.scale) way.relayout = true;
    way.scale = scale;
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

// --- The keyboard -----------------------------------------------------------------------

void stop_repeat() {
    way.repeat_key = 0;
}

// Asks the compositor for fullscreen or for the window again. The state changes only when its
// configure comes, so a second press before then toggles what this one asked for.
void ask_fullscreen(bool on) {
    way.want_fullscreen = on;
    way.asked_us = host_monotonic_us();
    way.ask_again = true;
    if (on)
        libdecor_frame_set_fullscreen(way.frame, nullptr);
    else
        libdecor_frame_unset_fullscreen(way.frame);
}

// A compositor may leave a request unanswered when the opposite one came close behind it
// (weston does): once the presses have settled, what was asked last is asked once more if
// the window is not in that state. Called whenever the host has dispatched events.
void settle_fullscreen() {
    if (!way.ask_again || !way.frame || host_monotonic_us() - way.asked_us < toggle_settle_us)
        return;
    if (way.fullscreen != way.want_fullscreen) ask_fullscreen(way.want_fullscreen);
    way.ask_again = false;
}

void key(std::uint32_t code, bool repeated) {
    if (!way.keys) return;
    std::vector<PcKey> out;
    KeyAction a = translate_xkb_key(xkb_press(way.keys, code, way.text), out);
    for (PcKey k : out) pc_type_key(k.character, k.scan);
    if (a == KeyAction::ctrl_break) pc_type_break();
    if (!repeated && way.frame && is_screenshot_key(out)) {
        Picture p = way.shown.valid ? Picture{way.shown.pixels, way.shown.colours} : pc_picture();
        int w = way.width * way.scale, h = way.height * way.scale;
        take_screenshot(p, way.layout.width ? way.layout : fit_4_3(w, h));
    }
    if (a == KeyAction::toggle_fullscreen && !repeated && way.frame)
        ask_fullscreen(!way.want_fullscreen);
}

// The held key again, as the PC's typematic repeats it, at the compositor's delay and rate.
void repeat_keys() {
    if (!way.repeat_key) return;
    std::int64_t now = host_monotonic_us(),
                 period = std::max<std::int64_t>(1000000 / way.repeat_rate, shortest_repeat_us);
    // After a stall, one repeat for the time lost, not a burst.
    way.repeat_next = std::max(way.repeat_next, now - period);
    for (; way.repeat_key && way.repeat_next <= now; way.repeat_next += period)
        key(way.repeat_key, true);
}

void on_keymap(void*, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(
        way.xkb, static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size),
        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(map, size);
    if (!keymap) return;
    xkb_state_unref(way.keys);
    xkb_keymap_unref(way.keymap);
    way.keymap = keymap;
    way.keys = xkb_state_new(keymap);
    stop_repeat();
}

void on_key_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}

void on_key_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {
    stop_repeat();
}

void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t code,
            std::uint32_t state) {
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED) {
        if (code == way.repeat_key) stop_repeat();
        return;
    }
    key(code, false);
    if (way.keymap && way.repeat_rate > 0 && xkb_keymap_key_repeats(way.keymap, code + 8)) {
        way.repeat_key = code;
        way.repeat_next = host_monotonic_us() + way.repeat_delay * 1000LL;
    } else {
        stop_repeat();
    }
}

void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                  std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    if (way.keys) xkb_state_update_mask(way.keys, depressed, latched, locked, 0, 0, group);
}

void on_repeat_info(void*, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
    way.repeat_rate = std::max(0, rate);
    way.repeat_delay = std::max(0, delay);
    if (!rate) stop_repeat();
}

const wl_keyboard_listener keyboard_listener = {on_keymap, on_key_enter, on_key_leave,
                                                on_key,    on_modifiers, on_repeat_info};

// --- The pointer: an arrow over the window, none in fullscreen ---------------------------

// The theme's arrow in a small buffer of our own: loading the whole theme (wayland-cursor)
// would cost half a megabyte for the one image.
bool make_arrow() {
    const char* size_env = std::getenv("XCURSOR_SIZE");
    int size = size_env ? std::atoi(size_env) : 0;
    XcursorImage* image =
        XcursorLibraryLoadImage("left_ptr", std::getenv("XCURSOR_THEME"), size > 0 ? size : 24);
    if (!image) return false;
    std::size_t bytes = std::size_t{image->width} * image->height * 4;
    int fd = memfd_create("ringflow-arrow", MFD_CLOEXEC);
    void* data = MAP_FAILED;
    if (fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0)
        data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data != MAP_FAILED) {
        std::memcpy(data, image->pixels, bytes); // premultiplied ARGB, as wl_shm takes it
        munmap(data, bytes);
        wl_shm_pool* pool = wl_shm_create_pool(way.shm, fd, static_cast<std::int32_t>(bytes));
        auto w = static_cast<std::int32_t>(image->width),
             h = static_cast<std::int32_t>(image->height);
        way.arrow = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_ARGB8888);
        wl_shm_pool_destroy(pool);
        way.arrow_surface = wl_compositor_create_surface(way.compositor);
        wl_surface_attach(way.arrow_surface, way.arrow, 0, 0);
        wl_surface_damage(way.arrow_surface, 0, 0, w, h);
        wl_surface_commit(way.arrow_surface);
        way.arrow_x = static_cast<std::int32_t>(image->xhot);
        way.arrow_y = static_cast<std::int32_t>(image->yhot);
    }
    if (fd >= 0) close(fd);
    XcursorImageDestroy(image);
    return way.arrow != nullptr;
}

void show_pointer() {
    if (!way.pointer || !way.pointer_inside) return;
    if (way.fullscreen || (!way.arrow && !make_arrow()))
        wl_pointer_set_cursor(way.pointer, way.pointer_serial, nullptr, 0, 0);
    else
        wl_pointer_set_cursor(way.pointer, way.pointer_serial, way.arrow_surface, way.arrow_x,
                              way.arrow_y);
}

void on_pointer_enter(void*, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t,
                      wl_fixed_t) {
    // The decorations' own surfaces are libdecor's, which sets their pointer itself.
    way.pointer_inside = surface == way.surface;
    way.pointer_serial = serial;
    show_pointer();
}

void on_pointer_leave(void*, wl_pointer*, std::uint32_t, wl_surface*) {
    way.pointer_inside = false;
}

void on_pointer_motion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void on_pointer_button(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t) {}
void on_pointer_axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void on_pointer_frame(void*, wl_pointer*) {}
void on_pointer_axis_source(void*, wl_pointer*, std::uint32_t) {}
void on_pointer_axis_stop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void on_pointer_axis_discrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

// Through a seat of version 5: no scroll wheel 120ths, which come from version 8 on.
const wl_pointer_listener pointer_listener = [] {
    wl_pointer_listener l{};
    l.enter = on_pointer_enter;
    l.leave = on_pointer_leave;
    l.motion = on_pointer_motion;
    l.button = on_pointer_button;
    l.axis = on_pointer_axis;
    l.frame = on_pointer_frame;
    l.axis_source = on_pointer_axis_source;
    l.axis_stop = on_pointer_axis_stop;
    l.axis_discrete = on_pointer_axis_discrete;
    return l;
}();

void on_seat_capabilities(void*, wl_seat* seat, std::uint32_t caps) {
    bool keyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD, pointer = caps & WL_SEAT_CAPABILITY_POINTER;
    if (keyboard && !way.keyboard) {
        way.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(way.keyboard, &keyboard_listener, nullptr);
    } else if (!keyboard && way.keyboard) {
        wl_keyboard_release(way.keyboard);
        way.keyboard = nullptr;
        stop_repeat();
    }
    if (pointer && !way.pointer) {
        way.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(way.pointer, &pointer_listener, nullptr);
    } else if (!pointer && way.pointer) {
        wl_pointer_release(way.pointer);
        way.pointer = nullptr;
    }
}

void on_seat_name(void*, wl_seat*, const char*) {}

const wl_seat_listener seat_listener = {on_seat_capabilities, on_seat_name};

void on_global(void*, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    auto bind = [&](const wl_interface& i, std::uint32_t most) {
        return wl_registry_bind(registry, name, &i, std::min(version, most));
    };
    std::string_view is = interface;
    if (is == wl_compositor_interface.name && !way.compositor)
        way.compositor = static_cast<wl_compositor*>(bind(wl_compositor_interface, 4));
    else if (is == wl_shm_interface.name && !way.shm)
        way.shm = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
    else if (is == wl_seat_interface.name && !way.seat && version >= 5) {
        // Version 5 for repeat_info and for releasing the keyboard and pointer.
        way.seat = static_cast<wl_seat*>(bind(wl_seat_interface, 5));
        wl_seat_add_listener(way.seat, &seat_listener, nullptr);
    } else if (is == wl_output_interface.name && version >= 2) {
        Output& o = way.outputs.emplace_back(Output{nullptr, name, 1, 0, 0, false});
        o.output = static_cast<wl_output*>(bind(wl_output_interface, 2));
        wl_output_add_listener(o.output, &output_listener, &o);
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t name) {
    for (auto o = way.outputs.begin(); o != way.outputs.end(); ++o)
        if (o->name == name) {
            wl_output_destroy(o->output);
            way.outputs.erase(o);
            rescale();
            return;
        }
}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

// --- The window -------------------------------------------------------------------------

void on_surface_enter(void*, wl_surface*, wl_output* output) {
    for (Output& o : way.outputs)
        if (o.output == output) o.entered = true;
    rescale();
}

void on_surface_leave(void*, wl_surface*, wl_output* output) {
    for (Output& o : way.outputs)
        if (o.output == output) o.entered = false;
    rescale();
}

const wl_surface_listener surface_listener = {on_surface_enter, on_surface_leave};

void on_decor_error(libdecor*, libdecor_error, const char* message) {
    if (way.failure.empty()) way.failure = message ? message : "unknown error";
}

libdecor_interface decor_interface = [] {
    libdecor_interface l{};
    l.error = on_decor_error;
    return l;
}();

void on_configure(libdecor_frame* frame, libdecor_configuration* c, void*) {
    libdecor_window_state state = LIBDECOR_WINDOW_STATE_NONE;
    libdecor_configuration_get_window_state(c, &state);
    int w = 0, h = 0;
    // No size from the compositor: ours, as the window had it last when floating.
    if (!libdecor_configuration_get_content_size(c, frame, &w, &h) || w <= 0 || h <= 0)
        w = way.floating_width, h = way.floating_height;
    bool fullscreen = state & LIBDECOR_WINDOW_STATE_FULLSCREEN;
    // Fullscreen, maximised or tiled, the window takes the size it is given, however small:
    // another would get it disconnected. Floating, it keeps to what the picture needs, and to
    // what a buffer can hold at scale 1, as -s does.
    if (!(state & (LIBDECOR_WINDOW_STATE_FULLSCREEN | LIBDECOR_WINDOW_STATE_MAXIMIZED |
                   LIBDECOR_WINDOW_STATE_TILED_LEFT | LIBDECOR_WINDOW_STATE_TILED_RIGHT |
                   LIBDECOR_WINDOW_STATE_TILED_TOP | LIBDECOR_WINDOW_STATE_TILED_BOTTOM))) {
        w = std::clamp(w, 320, 16384), h = std::clamp(h, 200, 16384);
        way.floating_width = w, way.floating_height = h;
    }
    if (host_monotonic_us() - way.asked_us > toggle_settle_us) way.want_fullscreen = fullscreen;
    libdecor_state* s = libdecor_state_new(w, h);
    libdecor_frame_commit(frame, s, c);
    libdecor_state_free(s);
    // A new size is drawn whole at the next present, within a tick, however many configures
    // come; the same size (focus comes and goes) needs only the surface committed, which
    // applies the configure. Going fullscreen the surface is committed at once as well, which
    // takes the decorations away before the first frame of the new size: weston centres a
    // fullscreen window on what it and its decorations covered before that frame came, and
    // a window wider than its output would be off to one side.
    bool resized = w != way.width || h != way.height;
    if (resized) way.relayout = true;
    if (!resized || (way.configured && fullscreen && !way.fullscreen))
        wl_surface_commit(way.surface);
    way.width = w, way.height = h;
    way.configured = true;
    if (fullscreen != way.fullscreen) {
        way.fullscreen = fullscreen;
        show_pointer();
    }
}

void on_close(libdecor_frame*, void*) {
    way.closed = true;
}

void on_commit(libdecor_frame*, void*) {
    if (way.surface) wl_surface_commit(way.surface);
}

libdecor_frame_interface frame_interface = [] {
    libdecor_frame_interface l{};
    l.configure = on_configure;
    l.close = on_close;
    l.commit = on_commit;
    return l;
}();

// After every dispatch: ends the program if what came asks for it.
void after_dispatch(bool connected) {
    if (signal_status) pc_exit(signal_status);
    if (!connected || connection_lost()) {
        std::fputs("ringflow: lost the connection to the display\n", stderr);
        pc_exit(1);
    }
    if (!way.failure.empty()) {
        std::fprintf(stderr, "ringflow: the compositor cannot show the window: %s\n",
                     way.failure.c_str());
        pc_exit(1);
    }
    if (way.closed) pc_exit(0);
}

// The window's size when the user gave none, from the first output's size.
void choose_size(int& w, int& h) {
    int ow = 1920, oh = 1080;
    if (!way.outputs.empty()) {
        const Output& o = way.outputs.front();
        if (o.width > 0 && o.height > 0) ow = o.width / o.scale, oh = o.height / o.scale;
    }
    default_window_size(ow, oh, w, h);
}

void close_display() {
    wayland_present_close();
    // Once the connection is gone the decorations are left as they are: their plugin, cut
    // off half made, would take apart what it never had. The process is ending.
    if (!connection_lost()) {
        if (way.frame) libdecor_frame_unref(way.frame);
        if (way.decor) libdecor_unref(way.decor);
    }
    if (way.surface) wl_surface_destroy(way.surface);
    way.frame = nullptr, way.decor = nullptr, way.surface = nullptr;
    way.configured = false;
    stop_repeat();
    if (way.display) wl_display_flush(way.display);
}

bool open_display() {
    way.floating_width = host_options.width, way.floating_height = host_options.height;
    if (!way.floating_width) choose_size(way.floating_width, way.floating_height);
    // Refused before anything is spent on it: a size whose buffers cannot be made at the
    // output's scale.
    int scale = output_scale();
    if (buffer_scale(way.floating_width, way.floating_height, scale) < scale) {
        std::fprintf(stderr,
                     "ringflow: a window of %dx%d is too large for the output's scale %d: its "
                     "pixels would not fit in the 2 GiB of a Wayland buffer\n",
                     way.floating_width, way.floating_height, scale);
        return false;
    }
    way.surface = wl_compositor_create_surface(way.compositor);
    wl_surface_add_listener(way.surface, &surface_listener, nullptr);
    way.decor = libdecor_new(way.display, &decor_interface);
    // libdecor makes a frame's toplevel only once the compositor has answered it; before
    // that, a frame cannot be asked for fullscreen.
    bool answered = way.decor && roundtrip_within(answer_ms);
    after_dispatch(true); // the connection lost meanwhile, or libdecor's error
    way.frame =
        answered ? libdecor_decorate(way.decor, way.surface, &frame_interface, nullptr) : nullptr;
    if (!way.frame) {
        std::fputs(way.decor && !answered
                       ? "ringflow: cannot open a window: the compositor does not answer\n"
                       : "ringflow: cannot open a window: no decorations for it\n",
                   stderr);
        close_display();
        return false;
    }
    libdecor_frame_set_title(way.frame, window_title().c_str());
    libdecor_frame_set_app_id(way.frame, "io.github.ringflow.Ringflow");
    libdecor_frame_set_min_content_size(way.frame, 320, 200);
    way.fullscreen = way.want_fullscreen = way.ask_again = false;
    if (host_options.fullscreen) ask_fullscreen(true);
    libdecor_frame_map(way.frame);
    wayland_present_open(way.display, way.surface, way.shm);
    way.scale = scale;
    way.shown.valid = false;
    std::int64_t until = host_monotonic_us() + answer_ms * 1000LL;
    while (!way.configured && way.failure.empty()) {
        std::int64_t left = until - host_monotonic_us();
        if (left <= 0) {
            std::fputs("ringflow: cannot open a window: the compositor does not show it\n", stderr);
            close_display();
            return false;
        }
        after_dispatch(pump(static_cast<int>((left + 999) / 1000)));
    }
    after_dispatch(true);
    return true;
}

void draw(Rect src) {
    // At the output's scale if its buffers can be made; else at a smaller one, which the
    // compositor scales up.
    int scale = buffer_scale(way.width, way.height, way.scale);
    if (!scale) {
        std::fprintf(stderr,
                     "ringflow: the compositor asks for a window of %dx%d, too large to "
                     "draw\n",
                     way.width, way.height);
        pc_exit(1);
    }
    int w = way.width * scale, h = way.height * scale;
    Rect changed = way.relayout ? Rect{0, 0, w, h} : output_rect(way.layout, src);
    // A screenshot's line on the bars in fullscreen, into every buffer while it shows; where it
    // was, black again in every buffer once it has gone.
    BarText note{};
    if (way.fullscreen && !way.note.empty()) {
        note = bar_text(way.layout.width ? way.layout : fit_4_3(w, h), w, h, way.note);
        changed = rect_union(changed, clip_rect(note.box, w, h));
    }
    changed = rect_union(changed, clip_rect(way.note_box, w, h));
    way.note_box = note.box;
    PresentBuffer* b = wayland_present_begin(w, h, changed);
    way.relayout = !b; // both buffers still shown: all again at the next present
    if (!b) return;
    if (b->whole) way.layout = fit_4_3(w, h);
    std::uint32_t mapped[256];
    colours_to_argb(way.shown.colours, mapped);
    const Layout& l = way.layout;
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
        Rect lit = b->zeroed ? lit_rect(way.shown) : Rect{0, 0, 320, 200};
        out = lit.empty() ? lit : output_rect(way.layout, lit);
    }
    out = {std::max(out.x0, picture.x0), std::max(out.y0, picture.y0), std::min(out.x1, picture.x1),
           std::min(out.y1, picture.y1)};
    if (!out.empty())
        draw_scaled(way.layout, way.shown.pixels, mapped, out, b->pixels, b->pitch, way.scratch);
    if (!note.box.empty()) fill_bar_text({b->pixels, b->pitch, w, h}, note, 0, 0xFFFFFFFF);
    wayland_present_commit(scale);
}

void present(Picture p) {
    if (!way.configured) return;
    std::int64_t now = host_monotonic_us();
    if (std::optional<ScreenshotNote> n = screenshot_done()) {
        libdecor_frame_set_title(way.frame, n->title.c_str());
        way.note = n->brief;
        way.title_until_us = now + screenshot_title_us;
    } else if (way.title_until_us && now >= way.title_until_us) {
        libdecor_frame_set_title(way.frame, window_title().c_str());
        way.note.clear();
        way.title_until_us = 0;
    }
    Rect src = take_picture(way.shown, p);
    bool note_shown = way.fullscreen && !way.note.empty();
    if (src.empty() && !way.relayout && way.note_box.empty() == !note_shown) return;
    draw(src);
}

void poll() {
    if (signal_status) pc_exit(signal_status);
    if (!way.display) return;
    after_dispatch(pump(0));
    repeat_keys();
    settle_fullscreen();
}

void wait_until(std::int64_t t) {
    for (;;) {
        if (signal_status) pc_exit(signal_status);
        std::int64_t now = host_monotonic_us(), until = t;
        if (way.repeat_key) until = std::min(until, way.repeat_next);
        if (now >= t) return;
        after_dispatch(pump(static_cast<int>(std::max<std::int64_t>(0, until - now + 999) / 1000)));
        repeat_keys();
        settle_fullscreen();
    }
}

void disconnect() {
    close_display();
    if (way.arrow_surface) wl_surface_destroy(way.arrow_surface);
    if (way.arrow) wl_buffer_destroy(way.arrow);
    if (way.keyboard) wl_keyboard_destroy(way.keyboard);
    if (way.pointer) wl_pointer_destroy(way.pointer);
    if (way.seat) wl_seat_destroy(way.seat);
    for (Output& o : way.outputs) wl_output_destroy(o.output);
    way.outputs.clear();
    if (way.shm) wl_shm_destroy(way.shm);
    if (way.compositor) wl_compositor_destroy(way.compositor);
    if (way.registry) wl_registry_destroy(way.registry);
    xkb_state_unref(way.keys);
    xkb_keymap_unref(way.keymap);
    xkb_context_unref(way.xkb);
    if (way.display) wl_display_disconnect(way.display);
    way = WaylandHost{};
}

} // namespace

bool wayland_wanted() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && std::strncmp(driver, "wayland", 7) == 0 && (!driver[7] || driver[7] == ','))
        return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland && !(x11 && *x11);
}

bool wayland_available(std::string& why) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if ((!name || name[0] != '/') && !(runtime && *runtime)) {
        why = "XDG_RUNTIME_DIR is not set, so the Wayland display cannot be found";
        return false;
    }
    way.display = wl_display_connect(nullptr);
    if (!way.display) {
        why = std::string("cannot connect to the Wayland display ") + (name ? name : "wayland-0");
        return false;
    }
    way.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    way.registry = wl_display_get_registry(way.display);
    wl_registry_add_listener(way.registry, &registry_listener, nullptr);
    // The globals, then what the outputs and the seat say about themselves.
    bool answered = roundtrip_within(answer_ms) && roundtrip_within(answer_ms);
    if (!answered || !way.compositor || !way.shm || !way.xkb) {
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
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);
    std::atexit(disconnect);
    return true;
}

const Host wayland_host = {open_display,      close_display, present,          poll,
                           host_monotonic_us, wait_until,    host_calendar_us, host_exit};
