// wayland/window.h: the PC in a window of its own on Wayland.
//
// Plain wayland-client: the decorations from libdecor, the keymap from xkbcommon, the picture
// in two shared-memory buffers (wayland/present.h) drawn by the same scaler as on X11. No GL
// is loaded, which on machines without a GPU would cost more than all the rest.
#pragma once

#include "platform/host.h"

#include <string>

extern const Host wayland_host;

// Whether the start-up is to open the window on Wayland: WAYLAND_DISPLAY is set and DISPLAY is
// not, or SDL_VIDEODRIVER names wayland first.
bool wayland_wanted();

// Connects to the compositor and checks, within a few seconds, that it answers and offers
// what the window needs. Returns false, with the reason in `why`, when it does not. Called by
// the start-up before it chooses a host.
bool wayland_available(std::string& why);
