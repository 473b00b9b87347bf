/*
 * Turns arbitrary bytes into one printable quoted line, the length-limited form cutting the input
 * before it escapes it.
 */
#include "platform/quote.h"

#include <cstdio>

std::string quoted(std::string_view s) {
    std::string out = "\"";
    // Unsigned, so that a byte such as 0xC3 prints as two hex digits and not as a sign-extended
    // int.
    for (unsigned char c : s) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::string quoted(std::string_view s, std::size_t most) {
    if (s.size() <= most) return quoted(s);
    return quoted(s.substr(0, most)) + "... (" + std::to_string(s.size()) + " bytes)";
}
