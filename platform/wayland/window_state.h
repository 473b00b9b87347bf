// wayland/window_state.h: the Wayland window's state, shared by the files of its host (the
// window, window.cpp; its keyboard and pointer, input.cpp) and by nothing else.
#pragma once

#include "platform/draw/canvas.h"
#include "platform/draw/scale.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <libdecor.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

struct Output {
    wl_output* output;
    std::uint32_t name;
    int scale;
    int width, height; // its current mode, in pixels
    bool entered;      // the window is on it
};

// The window, its connection and its input: one, as there is one window.
struct WaylandWindow {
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
    bool filled;           // fullscreen, maximised or tiled: the size given is taken whole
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
    bool bars_changed; // the bars' line (live_bar_line) is not yet drawn as it is
    Rect note_box;     // where the bars' line was drawn last
};

extern WaylandWindow wayland_window;

// --- Its keyboard and pointer (input.cpp) ----------------------------------------------

// The seat's listener: takes the keyboard and the pointer as the seat offers them. Added by
// the registry's listener when it binds the seat.
extern const wl_seat_listener wayland_seat_listener;

// Types the held key again, as the PC's typematic repeats it, when its time has come. Called
// whenever the host has dispatched events; wayland_window.repeat_next says when next.
void wayland_repeat_keys();

// Forgets the held key: it no longer repeats.
void wayland_stop_repeat();

// The pointer over the window: the theme's arrow, none in fullscreen. Called when the window
// enters or leaves fullscreen.
void wayland_show_pointer();
