// wayland/present.h: the window's pixels on Wayland, in shared-memory buffers of our own.
//
// The picture goes to the window's wl_surface through two wl_shm buffers, so that one is never
// written while the compositor reads the other (wl_buffer.release says when it is done), and
// only the changed rectangle is damaged. No GL of any kind: where there is no GPU, OpenGL runs
// in software and costs far more than drawing the picture ourselves.
#pragma once

#include "platform/draw/scale.h"

#include <cstdint>

struct wl_display;
struct wl_shm;
struct wl_surface;

// A buffer to draw the next frame into, 32-bit 0xXXRRGGBB pixels.
struct PresentBuffer {
    std::uint8_t* pixels;
    int pitch;
    int width, height;
    // What it lacks of the frame to come (buffer pixels): draw at least this.
    Rect redraw;
    // It lacks the whole frame. Its bars are black already: fresh buffers are zeroed, and
    // nothing but the picture is ever drawn into them.
    bool whole;
    // It is fresh: all black, so only the picture's pixels that are not black need drawing.
    // What is never written takes no memory, here or in the compositor.
    bool zeroed;
};

// Presents into `surface` with buffers from `shm`, both the window host's, which dispatches
// the buffers' releases with the rest of its events. Called by the Wayland host once it has
// made the surface.
void wayland_present_open(wl_display* display, wl_surface* surface, wl_shm* shm);

// Gives back the buffers. Called by the Wayland host before it destroys the surface.
void wayland_present_close();

// A free buffer of `width` x `height` pixels (the window's size in pixels) to draw the next
// frame into, with `changed` (buffer pixels) the part of the picture that changed since the
// last call; nullptr if both buffers are still with the compositor. Never blocks: what
// changed meanwhile is kept and drawn with the next frame.
PresentBuffer* wayland_present_begin(int width, int height, Rect changed);

// Shows the buffer that wayland_present_begin() gave, once drawn, damaging only what differs
// from the frame shown before it. `scale` is the output's scale the buffer was drawn for (its
// pixels per surface unit).
void wayland_present_commit(int scale);

// The largest buffer scale, at most `scale`, at which a window of `width` x `height` surface
// units gets buffers that can be made: their bytes and rows within the 32-bit sizes that
// wl_shm takes. 0 if not even scale 1 fits (or a size is not positive). Called by the Wayland
// host for each size it draws at, and before it opens a window of the size asked.
int buffer_scale(int width, int height, int scale);

// The bookkeeping behind wayland_present_begin(), apart from Wayland so that it can be tested.
struct BufferSlot {
    bool busy; // with the compositor
    int width, height;
    Rect stale; // what it lacks of the current frame
};

// Adds `changed` to what every slot lacks and picks the slot to draw into next: a free one,
// the size asked for if one is. A free slot of another size is to be made anew at this size,
// lacking the whole frame, and is returned as such. Returns -1 when every slot is busy.
int pick_slot(BufferSlot (&slots)[2], int width, int height, Rect changed);
