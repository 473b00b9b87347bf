// The screensaver's arguments as Windows gives them.
#include "platform/windows/saver_args.h"

#include "platform/command_line.h"
#include "platform/quote.h"

namespace {

std::optional<std::uint64_t> window_handle(std::string_view s) {
    return whole_number(s, 0, UINT64_MAX);
}

} // namespace

std::optional<SaverArgs> parse_saver_args(std::span<const std::string_view> args,
                                          std::string& error) {
    SaverArgs out;
    if (args.empty()) return out;
    std::string_view a = args[0];
    // Setting bit 0x20 lowers a capital: 'S' (0x53) becomes 's' (0x73). An argument too short or
    // without '/' or '-' gives 0, which matches no mode and is refused below.
    char letter = a.size() >= 2 && (a[0] == '/' || a[0] == '-') ? a[1] | 0x20 : 0;
    bool colon = a.size() > 2 && a[2] == ':';
    // Anything after the letter must start with a colon, so "/start" is refused here, while "/s:"
    // gets through to its own error below.
    if ((letter != 's' && letter != 'p' && letter != 'c') || (a.size() > 2 && !colon)) {
        error = "unknown argument " + quoted(a) + " (a screensaver takes /s, /p HWND or /c)";
        return std::nullopt;
    }
    out.mode = letter == 's'   ? SaverMode::full
               : letter == 'p' ? SaverMode::preview
                               : SaverMode::settings;
    // Counts the arguments consumed, so that the check at the end can name the first one left
    // over.
    std::size_t used = 1;
    std::optional<std::string_view> handle;
    // "/p:" gives an empty handle, not a missing one, so it is window_handle that judges it. Only
    // /p takes its handle from the next argument: in "/c 123" the 123 is left over and refused.
    if (colon)
        handle = a.substr(3);
    else if (letter == 'p' && args.size() > 1)
        handle = args[1], used = 2;
    if (letter == 's' && colon) {
        error = "/s takes no window";
        return std::nullopt;
    }
    if (letter == 'p' && !handle) {
        error = "/p needs the window to draw in (/p HWND)";
        return std::nullopt;
    }
    if (handle) {
        auto w = window_handle(*handle);
        if (!w) {
            error = quoted(*handle) + " is not a window handle (a decimal number)";
            return std::nullopt;
        }
        out.window = *w;
    }
    if (args.size() > used) {
        error = "unexpected argument " + quoted(args[used]);
        return std::nullopt;
    }
    return out;
}
