// wayland_present.h: the window's pixels on Wayland, in shared-memory buffers of our own.
//
// SDL keeps the window, its decorations and the keyboard; the picture goes straight to SDL's
// wl_surface through two wl_shm buffers, so that one is never written while the compositor
// reads the other (wl_buffer.release says when it is done), and only the changed rectangle is
// damaged. No renderer and no GL context of SDL's is made: SDL's window surface on Wayland is
// emulated through OpenGL, which runs in software where there is no GPU. (SDL 2 still loads EGL
// and makes an EGL surface for every window it opens on Wayland; nothing draws through it.)
#pragma once

#include "scale.h"

#include <SDL.h>

#include <cstdint>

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
};

// The window flags that let the window's pixels follow the output's scale where the display
// is Wayland (SDL then reports the window's size in pixels); 0 elsewhere. Called by the window
// host when it makes the window.
Uint32 wayland_present_window_flags();

// Takes over presenting `window` when SDL runs it on Wayland. Called by the window host once
// the window is made; false, with nothing changed, on other displays or when the compositor
// offers no shared memory, and the host then draws through SDL's window surface.
bool wayland_present_open(SDL_Window* window);

// Whether wayland_present_open() took the window over.
bool wayland_present_active();

// Whether the connection to the compositor has failed (SDL reports that as a quit).
bool wayland_present_lost();

// Gives back the buffers. Called by the window host before it destroys the window.
void wayland_present_close();

// A free buffer of `width` x `height` pixels (the window's size in pixels) to draw the next
// frame into, with `changed` (buffer pixels) the part of the picture that changed since the
// last call; nullptr if both buffers are still with the compositor. Never blocks: what
// changed meanwhile is kept and drawn with the next frame.
PresentBuffer* wayland_present_begin(int width, int height, Rect changed);

// Shows the buffer that wayland_present_begin() gave, once drawn, damaging only what differs
// from the frame shown before it.
void wayland_present_commit();

// The bookkeeping behind wayland_present_begin(), apart from Wayland so that it can be tested.
struct BufferSlot {
    bool busy; // with the compositor
    int width, height;
    Rect stale; // what it lacks of the current frame
};

// The smallest rectangle holding both; an empty one adds nothing.
Rect rect_union(Rect a, Rect b);

// Adds `changed` to what every slot lacks and picks the slot to draw into next: a free one,
// the size asked for if one is. A free slot of another size is to be made anew at this size,
// lacking the whole frame, and is returned as such. Returns -1 when every slot is busy.
int pick_slot(BufferSlot (&slots)[2], int width, int height, Rect changed);
