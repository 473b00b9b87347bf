// sdl/window.h: the PC in a desktop window through SDL2, on whatever display SDL drives (X11,
// or the one SDL_VIDEODRIVER names); on X11 drawn by our own presenter (x11/present.h).
#pragma once

#include "platform/host.h"

#include <SDL.h>

#include <string>

extern const Host sdl_host;

// Starts SDL's video and checks that a display can be reached: X11's (`x11`, DISPLAY), or the
// one SDL_VIDEODRIVER names (`asked`; null: X11's). Returns false, with the reason in `why`,
// when there is none. Called from the list of hosts (hosts.h).
bool sdl_available(const char* x11, const char* asked, std::string& why);
