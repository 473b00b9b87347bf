// quote.h: what was typed, as an error line shows it.
#pragma once

#include <string>
#include <string_view>

// A token or path in quotes, with control and non-ASCII bytes as \xNN, so that the message
// stays one readable line whatever was typed.
std::string quoted(std::string_view s);

// As quoted(), but at most `most` bytes of s; when s is longer, what is shown is followed by
// "..." and the whole length, so that a huge token still gives a short line.
std::string quoted(std::string_view s, std::size_t most);
