// wayland/window.h: the PC in a window of its own on Wayland.
//
// Plain wayland-client: the decorations from libdecor, the keymap from xkbcommon, the picture
// in two shared-memory buffers (wayland/present.h) drawn by the same scaler as on X11. No GL
// is loaded, which on machines without a GPU would cost more than all the rest.
#pragma once

#include "platform/host.h"

#include <string>

extern const Host wayland_host;

// Connects to the compositor (`name`, WAYLAND_DISPLAY; null: wayland-0, found in
// `runtime_dir`, XDG_RUNTIME_DIR, unless it is a path) and checks, within a few seconds, that
// it answers and offers what the window needs. Returns false, with the reason in `why`, when
// it does not. Called from the list of hosts (hosts.h).
bool wayland_available(const char* name, const char* runtime_dir, std::string& why);
