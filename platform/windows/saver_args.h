// windows/saver_args.h: the arguments Windows starts a screensaver with. Plain code, without
// <windows.h>, so that it is tested on any machine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class SaverMode : std::uint8_t {
    settings, // /c, /c:HWND or nothing: the settings dialog (ringflow has none)
    full,     // /s: the picture on every monitor
    preview,  // /p HWND or /p:HWND: the picture inside the Screen Saver Settings' little screen
};

struct SaverArgs {
    SaverMode mode = SaverMode::settings;
    std::uint64_t window = 0; // the HWND given with /p or /c; 0: none
};

// Reads the arguments after the program's name: /s, /p HWND, /p:HWND, /c, /c:HWND, in any case
// and with '-' for '/', or none. The HWND is decimal, as Windows writes it. On a fault returns
// nothing and sets `error` to one line naming it. Called by the screensaver's start-up.
std::optional<SaverArgs> parse_saver_args(std::span<const std::string_view> args,
                                          std::string& error);
