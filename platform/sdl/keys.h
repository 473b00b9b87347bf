// sdl/keys.h: the window's key presses and text as the PC's keys (pc_keys.h).
#pragma once

#include "platform/pc_keys.h"

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <vector>

// What a key press gives, from the press alone, with the modifiers it was pressed with: a key
// for the PC (`out`), Ctrl+Break (Ctrl+Pause, Cancel), the window's fullscreen toggle
// (Alt+Enter, F11), or nothing. Alt is either Alt key. Printable keys without Ctrl or Alt give
// nothing: their characters come as text.
KeyAction translate_sdl_key(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod, PcKey& out);

// The window's keyboard between events: a text event belongs to the key press just before it.
// Right Alt is Alt on layouts that do not use it as AltGr; only the text that the press brings
// tells which, so such a press waits for it.
struct SdlKeys {
    Uint16 mod = 0;        // the modifiers of the latest key press
    bool took_key = false; // that press gave the PC a key or the host an action: no text
    AltGrWait altgr;       // a Right Alt press waits for its text
    SDL_Keycode sym = 0;   // the waiting press's key
    bool repeated = false; // the latest press repeats a key held: so does its text
};

// A key press (SDL_KEYDOWN) or text (SDL_TEXTINPUT): appends the keys to type to `out` and
// returns what else the host is to do (ctrl_break, toggle_fullscreen, or none). A press with
// Right Alt alone waits for its text; the text of a press that gave a key, or that was made
// with Ctrl or Left Alt, is not typed; other text is typed as its code page 437 characters.
KeyAction sdl_key_event(SdlKeys& keys, const SDL_Event& e, std::vector<PcKey>& out);

// No more events waiting: a Right Alt press that brought no text of its own is Alt.
void sdl_settle(SdlKeys& keys, std::vector<PcKey>& out);

// An SDL keyboard event through to the shared layer (live.h): a press (SDL_KEYDOWN), a release
// (SDL_KEYUP) or text (SDL_TEXTINPUT). The keys it types and what else it asks for go to
// live_keys, a press judged a repeat there from the presses and releases (live_key_down), its
// text and a character it settles on judged as the press was.
void sdl_take_key(SdlKeys& keys, const SDL_Event& e, std::int64_t now_us);

// No more events waiting: sdl_settle, through to the shared layer as its press was judged.
void sdl_settle_keys(SdlKeys& keys, std::int64_t now_us);
