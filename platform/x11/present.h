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

// Starts presenting into `window`. Returns false, with the reason in `why`, when the window's
// visual is not one drawn here (TrueColor, 32 bits a pixel) or the window cannot be read.
bool x11_present_open(Display* display, Window window, std::string& why);

// Frees the image, its shared memory and the graphics context. Safe to call twice, and when
// nothing was opened; the connection must still be open.
void x11_present_close();

// The image to draw into, of `width` x `height` (the window's size), in `canvas`. Returns
// false while the server has not yet read the last put: draw at a later present instead.
// `fresh` says the image was made anew (a first use or another size): its contents are
// undefined and all of it must be drawn.
bool x11_present_canvas(int width, int height, Canvas& canvas, bool& fresh);

// The colour table (6-bit components) in the window's pixel format, and black in it.
void x11_present_colours(const std::uint8_t* colours, std::uint32_t out[256]);
std::uint32_t x11_present_black();

// Sends the rectangle `r` of the image to the window, and flushes the connection.
void x11_present_put(Rect r);

// Takes an event that is the presenter's (a put completed) and returns true; returns false
// for any other.
bool x11_present_event(const XEvent& event);

// Takes the presenter's events at the head of the connection's queue, reading nothing from
// the server, so that a caller may leave the rest of its event handling out when only those
// came.
void x11_present_take_queued();
