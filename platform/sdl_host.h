// sdl_host.h: the PC in a desktop window, through SDL2.
#pragma once

#include "host.h"

#include <SDL.h>

#include <string>

extern const Host sdl_host;

// Starts SDL's video and checks that a display can be reached. Returns false, with the
// reason in `why`, when there is none (no X11 or Wayland server). Called by the start-up
// before it chooses a host.
bool sdl_available(std::string& why);
