// The screensaver's command line as Windows passes it: full screen, the preview in a window
// given by its handle, the settings, and what is refused with which line.
#include "platform/windows/saver_args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Runs a table of argument lists through parse_saver_args and checks either the parsed mode and
// window or the text of the refusal. Each row is independent, so a new spelling needs only a new
// row.
TEST(WindowsSaverArgs, WhatWindowsPassesAndWhatItDoesNot) {
    struct Case {
        std::vector<std::string_view> args;
        bool ok;
        SaverMode mode;
        // Decimal handle, so "/P:1234" must give 1234; accepted rows without a handle expect 0.
        std::uint64_t window;
        const char* error; // a part of the line
    } cases[] = {
        {{}, true, SaverMode::settings, 0, ""},
        {{"/s"}, true, SaverMode::full, 0, ""},
        {{"/S"}, true, SaverMode::full, 0, ""},
        {{"-s"}, true, SaverMode::full, 0, ""},
        {{"/p", "1234"}, true, SaverMode::preview, 1234, ""},
        {{"/P:1234"}, true, SaverMode::preview, 1234, ""},
        {{"/c"}, true, SaverMode::settings, 0, ""},
        {{"/c:4660"}, true, SaverMode::settings, 4660, ""},
        {{"/C", "4660"}, false, {}, 0, "unexpected argument \"4660\""},
        {{"/p"}, false, {}, 0, "/p needs the window"},
        {{"/p", "12x"}, false, {}, 0, "\"12x\" is not a window handle"},
        {{"/p:"}, false, {}, 0, "\"\" is not a window handle"},
        {{"/s", "/p"}, false, {}, 0, "unexpected argument \"/p\""},
        {{"/s:1"}, false, {}, 0, "/s takes no window"},
        {{"/a"}, false, {}, 0, "unknown argument \"/a\""},
        {{"/save"}, false, {}, 0, "unknown argument \"/save\""},
        {{"s"}, false, {}, 0, "unknown argument \"s\""},
        {{"/p", "99999999999999999999999"}, false, {}, 0, "is not a window handle"},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so a message left by an earlier refusal cannot satisfy a later
        // search.
        std::string error;
        auto got = parse_saver_args(c.args, error);
        std::string what = c.args.empty() ? "(none)" : std::string(c.args[0]);
        // A mismatch ends the whole test here, so refused rows' placeholder mode and window are
        // never compared.
        ASSERT_EQ(got.has_value(), c.ok) << what << ": " << error;
        if (got) {
            EXPECT_EQ(got->mode, c.mode) << what;
            EXPECT_EQ(got->window, c.window) << what;
        } else {
            // A substring is enough: the 23-digit handle, too large for 64 bits, is matched
            // without repeating its digits.
            EXPECT_NE(error.find(c.error), std::string::npos) << what << ": " << error;
        }
    }
}

} // namespace
