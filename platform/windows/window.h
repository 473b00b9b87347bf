// windows/window.h: the PC in a Win32 window, or in a screensaver's windows. The window is
// ringflow.exe's; the screensaver (ringflow.scr) draws on every monitor or into the preview
// window that Screen Saver Settings gives it.
#pragma once

#include "platform/draw/scale.h"
#include "platform/host.h"
#include "platform/live.h"

#include <cstdint>
#include <optional>
#include <string>

extern const Host win_host;

enum class WinMode : std::uint8_t {
    window,  // a desktop window, as host_options asks (size, fullscreen); keys go to the PC
    saver,   // a borderless topmost window on each monitor, the pointer hidden; a key, a click
             // or the mouse moved ends it with status 0, and no key reaches the PC
    preview, // a child of another window, following its size; ends when that window goes
};

// Chooses what win_host opens, with the window a preview draws into. Called by the start-up
// before pc_start(); the window is the default.
void win_host_setup(WinMode mode, std::uint64_t parent = 0);

// F12's screenshots: the writer's functions (screenshot_as_shown and screenshot_done,
// draw/screenshot.h), handed over by ringflow.exe's start-up before pc_start(). Without them
// F12 takes none: ringflow.scr, whose windows end on a key, so links no PNG writer.
struct WinScreenshots {
    void (*take)(Picture last, const Layout& layout, int width, int height);
    std::optional<ScreenshotNote> (*done)();
};
void win_take_screenshots(const WinScreenshots& screenshots);

// Whether `handle` names a window that exists now: the start-up's check of /p HWND.
bool win_is_window(std::uint64_t handle);

// Says `text` (one or more lines, each ended by '\n') where the user will see it: on standard
// output (or error) where it leads somewhere, else in the console the program was started
// from, else, as when started from Explorer, in a message box (with an error's icon for
// errors). Called by the start-ups and by the host when it cannot open its window.
void win_say(const char* text, bool error);

// UTF-8 `text` as the UTF-16 Windows' wide functions take: for the host's titles and messages.
std::wstring win_wide(const char* text);

// Shows `text` in a message box titled ringflow, owned by the window `owner` if it is one.
void win_message_box(const char* text, bool error, std::uint64_t owner = 0);
