// windows/keys.h: the Win32 window's key messages as the PC's keys (pc_keys.h). Plain code,
// without <windows.h>: the virtual-key codes it reads are Windows' published values.
#pragma once

#include "platform/pc_keys.h"

#include <cstdint>
#include <optional>
#include <vector>

// A WM_KEYDOWN or WM_SYSKEYDOWN, with the modifiers held as it came.
struct WinPress {
    unsigned vk;           // virtual-key code (wParam)
    unsigned scan;         // set 1 scan code, bits 16 to 23 of lParam: the key's place
    bool repeat;           // bit 30 of lParam: held down, repeating
    bool shift, ctrl, alt; // Alt is either Alt key; Ctrl either Ctrl key
    bool right_alt;        // Right Alt is down: with Ctrl it may be AltGr
};

// What a press gives from the press alone: a key for the PC (`out`), Ctrl+Break (Ctrl+Pause,
// which Windows reports as VK_CANCEL), the window's fullscreen toggle (Alt+Enter, F11), or
// nothing. Named keys by the PC's table; Alt with a typing key by its place (scan code), as
// the BIOS went; Ctrl by the character the key types unshifted. Printable keys without Ctrl or
// Alt give nothing: their characters come as WM_CHAR.
KeyAction translate_win_key(const WinPress& press, PcKey& out);

// The window's keyboard between messages: the WM_CHAR that TranslateMessage posts belongs to
// the press just before it. Windows reports AltGr as Ctrl+Alt; only a character from the press
// tells AltGr from Ctrl+Right Alt, so such a press waits for it.
struct WinKeys {
    bool typing = true;    // the latest press's characters are typed: it gave no key
                           // or action, and was made without Ctrl and Alt (or was AltGr)
    AltGrWait altgr;       // a Ctrl+Right Alt press waits for its character
    char16_t high = 0;     // the first half of a surrogate pair
    bool repeated = false; // the latest press repeats a key held: so do its characters
};

// A key press: appends the keys to type to `out` and returns what else the host is to do
// (ctrl_break, toggle_fullscreen, or none; the shared layer toggles on a first press only).
KeyAction win_key_down(WinKeys& keys, const WinPress& press, std::vector<PcKey>& out);

// A WM_CHAR (one UTF-16 unit): typed as its code page 437 character unless the press before it
// gave a key or was made with Ctrl or Alt, in which case it is that press's own. After a
// waiting Ctrl+Right Alt press, a printable character is AltGr's and is typed.
void win_char(WinKeys& keys, char16_t unit, std::vector<PcKey>& out);

// No more messages waiting: a Ctrl+Right Alt press that brought no character is Ctrl+Alt.
void win_settle(WinKeys& keys, std::vector<PcKey>& out);

// The window's key messages through to the shared layer (live.h): the keys they type and what
// else they ask for go to live_keys, a press judged a repeat there from the presses and
// releases (live_key_down), its characters and one AltGr settles on judged as the press was.
// A press: WM_KEYDOWN, WM_SYSKEYDOWN.
void win_take_press(WinKeys& keys, const WinPress& press, std::int64_t now_us);
// A release: WM_KEYUP, WM_SYSKEYUP, of the key `vk` at `scan`.
void win_take_release(unsigned vk, unsigned scan);
// A WM_CHAR.
void win_take_char(WinKeys& keys, char16_t unit, std::int64_t now_us);
// No more messages waiting (win_settle).
void win_settle_keys(WinKeys& keys, std::int64_t now_us);
