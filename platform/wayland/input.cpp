// The Wayland window's keyboard (keys translated through xkbcommon, the compositor's repeat)
// and its pointer (the theme's arrow, none in fullscreen).
#include "platform/draw/picture.h"
#include "platform/live.h"
#include "platform/real_time.h"
#include "platform/wayland/keys.h"
#include "platform/wayland/window_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <X11/Xcursor/Xcursor.h>

namespace {

WaylandWindow& win = wayland_window;

// The fastest a held key repeats, whatever the compositor's rate: the fifteen keys that the
// PC's buffer holds in each tick of its clock (54,925 us), 273 a second. Faster keys could
// only be dropped, at the cost of waking for each.
constexpr std::int64_t shortest_repeat_us = 54925 / 15;

void stop_repeat() {
    win.repeat_key = 0;
}

// A press of the key, or the window's own repeat of it: a repeat for the layer while the key
// is held.
void key(std::uint32_t code) {
    if (!win.keys) return;
    bool repeated = live_key_down(code);
    std::vector<PcKey> out;
    KeyAction a = translate_xkb_key(xkb_press(win.keys, code, win.text), out);
    live_keys(out, a, repeated || !win.frame, host_monotonic_us());
}

// The held key again, as the PC's typematic repeats it, at the compositor's delay and rate.
void repeat_keys() {
    if (!win.repeat_key) return;
    std::int64_t now = host_monotonic_us(),
                 period = std::max<std::int64_t>(1000000 / win.repeat_rate, shortest_repeat_us);
    // After a stall, one repeat for the time lost, not a burst.
    win.repeat_next = std::max(win.repeat_next, now - period);
    for (; win.repeat_key && win.repeat_next <= now; win.repeat_next += period) key(win.repeat_key);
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
        win.xkb, static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size),
        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(map, size);
    if (!keymap) return;
    xkb_state_unref(win.keys);
    xkb_keymap_unref(win.keymap);
    win.keymap = keymap;
    win.keys = xkb_state_new(keymap);
    stop_repeat();
}

void on_key_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}

void on_key_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {
    live_keys_up();
    stop_repeat();
}

void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t code,
            std::uint32_t state) {
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED) {
        live_key_up(code);
        if (code == win.repeat_key) stop_repeat();
        return;
    }
    key(code);
    if (win.keymap && win.repeat_rate > 0 && xkb_keymap_key_repeats(win.keymap, code + 8)) {
        win.repeat_key = code;
        win.repeat_next = host_monotonic_us() + win.repeat_delay * 1000LL;
    } else {
        stop_repeat();
    }
}

void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                  std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    if (win.keys) xkb_state_update_mask(win.keys, depressed, latched, locked, 0, 0, group);
}

void on_repeat_info(void*, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
    win.repeat_rate = std::max(0, rate);
    win.repeat_delay = std::max(0, delay);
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
        // Premultiplied ARGB, as wl_shm takes it, in its little-endian order.
        auto* to = static_cast<std::uint32_t*>(data);
        for (std::size_t i = 0; i < bytes / 4; ++i) to[i] = little_endian_pixel(image->pixels[i]);
        munmap(data, bytes);
        wl_shm_pool* pool = wl_shm_create_pool(win.shm, fd, static_cast<std::int32_t>(bytes));
        auto w = static_cast<std::int32_t>(image->width),
             h = static_cast<std::int32_t>(image->height);
        win.arrow = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_ARGB8888);
        wl_shm_pool_destroy(pool);
        win.arrow_surface = wl_compositor_create_surface(win.compositor);
        wl_surface_attach(win.arrow_surface, win.arrow, 0, 0);
        wl_surface_damage(win.arrow_surface, 0, 0, w, h);
        wl_surface_commit(win.arrow_surface);
        win.arrow_x = static_cast<std::int32_t>(image->xhot);
        win.arrow_y = static_cast<std::int32_t>(image->yhot);
    }
    if (fd >= 0) close(fd);
    XcursorImageDestroy(image);
    return win.arrow != nullptr;
}

void show_pointer() {
    if (!win.pointer || !win.pointer_inside) return;
    if (win.fullscreen || (!win.arrow && !make_arrow()))
        wl_pointer_set_cursor(win.pointer, win.pointer_serial, nullptr, 0, 0);
    else
        wl_pointer_set_cursor(win.pointer, win.pointer_serial, win.arrow_surface, win.arrow_x,
                              win.arrow_y);
}

void on_pointer_enter(void*, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t,
                      wl_fixed_t) {
    // The decorations' own surfaces are libdecor's, which sets their pointer itself.
    win.pointer_inside = surface == win.surface;
    win.pointer_serial = serial;
    show_pointer();
}

void on_pointer_leave(void*, wl_pointer*, std::uint32_t, wl_surface*) {
    win.pointer_inside = false;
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
    if (keyboard && !win.keyboard) {
        win.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(win.keyboard, &keyboard_listener, nullptr);
    } else if (!keyboard && win.keyboard) {
        wl_keyboard_release(win.keyboard);
        win.keyboard = nullptr;
        stop_repeat();
    }
    if (pointer && !win.pointer) {
        win.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(win.pointer, &pointer_listener, nullptr);
    } else if (!pointer && win.pointer) {
        wl_pointer_release(win.pointer);
        win.pointer = nullptr;
    }
}

void on_seat_name(void*, wl_seat*, const char*) {}

const wl_seat_listener seat_listener = {on_seat_capabilities, on_seat_name};

} // namespace

const wl_seat_listener wayland_seat_listener = seat_listener;

void wayland_repeat_keys() {
    repeat_keys();
}

void wayland_stop_repeat() {
    stop_repeat();
}

void wayland_show_pointer() {
    show_pointer();
}
