// x11/window.h: the PC in a desktop window, through SDL2.
#pragma once

#include "platform/host.h"

#include <SDL.h>

#include <string>

extern const Host sdl_host;

// Starts SDL's video and checks that a display can be reached: X11's, or the one
// SDL_VIDEODRIVER names. Returns false, with the reason in `why`, when there is none. Called
// by the start-up when the Wayland window (wayland/window.h) is not wanted.
bool sdl_available(std::string& why);
