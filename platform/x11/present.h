// x11/present.h: the picture put into an X window from an image in shared memory (MIT-SHM),
// or with plain XPutImage where the server cannot map our memory (a remote display).
//
// One presenter per process, for one window. The window host puts through SDL's connection
// into SDL's window, the screensaver host through its own into the window it was given. The
// caller keeps the connection and reads its events: it hands the presenter the ones that are
// the presenter's (x11_present_event). A put is confirmed by the server's completion event,
// not by a round trip, and the image is not drawn into again until the server has read it.
#pragma once

#include "platform/draw/canvas.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

// Starts presenting into `window`. Returns false, with the reason in `why`, when the window's
// visual is not one drawn here or the window cannot be read. Drawn here: TrueColor and
// DirectColor of 32 or 16 bits a pixel (15- and 16-bit depths, each component the nearest its
// bits allow), and 8-bit PseudoColor through a colour map of our own set on the window, whose
// 256 cells are the PC's colour table. A DirectColor window gets a map of ours, passing each
// component as it is.
bool x11_present_open(Display* display, Window window, std::string& why);

// Frees the image, its shared memory and the graphics context. Safe to call twice, and when
// nothing was opened; the connection must still be open.
void x11_present_close();

// The image to draw into, of `width` x `height` (the window's size), in `canvas`, for
// x11_present_draw alone (its pixels may not be 32-bit ones). Returns
// false while the server has not yet read the last put: draw at a later present instead.
// `fresh` says the image was made anew (a first use or another size): its contents are
// undefined and all of it must be drawn.
bool x11_present_canvas(int width, int height, Canvas& canvas, bool& fresh);

// Draws the source rectangle `src` of `shown` into the canvas at `layout`, as draw_picture
// (canvas.h) does, in the window's pixel format; with `relayout`, all of it afresh, bars
// included. Returns the window rectangle to put. On a PseudoColor window the colours go into
// the colour map, and a picture whose pixels did not change is not drawn again (empty rectangle).
Rect x11_present_draw(const Canvas& canvas, const ShownPicture& shown, Layout& layout,
                      bool relayout, Rect src, std::vector<std::uint32_t>& scratch);

// Sends the rectangle `r` of the image to the window, and flushes the connection.
void x11_present_put(Rect r);

// Takes an event that is the presenter's (a put completed) and returns true; returns false
// for any other.
bool x11_present_event(const XEvent& event);

// Takes the presenter's events at the head of the connection's queue, reading nothing from
// the server, so that a caller may leave the rest of its event handling out when only those
// came.
void x11_present_take_queued();
