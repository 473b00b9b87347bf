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

struct PcKey {
    std::uint8_t character, scan;
};

enum class KeyAction { none, type, toggle_fullscreen, interrupt };

// What a key press means to the PC: a key to type (`out`), a fullscreen toggle (Alt+Enter,
// F11), a break (Ctrl+C, Ctrl+Break), or nothing: printable characters come as text input
// instead, and modifiers alone give nothing.
KeyAction translate_sdl_key(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod, PcKey& out);

// The character of a text input event, if it is one the PC has (printable ASCII).
bool translate_sdl_text(const char* utf8, Uint16 mod, PcKey& out);
