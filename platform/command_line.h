// command_line.h: what both programs' command lines share: their numbers, and the walk over
// their words with getopt_long, with what they say when it refuses one.
#pragma once

#include <functional>
#include <getopt.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `s` as a whole number from lo to hi, written in digits of `base` alone (no sign, no spaces);
// nothing when it is not one.
std::optional<unsigned long long> whole_number(std::string_view s, unsigned long long lo,
                                               unsigned long long hi, int base = 10);

// Walks `args` (the words after the program's name) with getopt_long over `shorts` and `longs`,
// so that --opt=value, -- and unambiguous abbreviations work, from a full reset of its state (so
// it may be called again) and with none of its own messages: calls `take` with each option's
// code and value (empty for none), in order. Returns the operands in order; or nothing, with
// `error` one line naming the word and the fault (an option not known, an abbreviation that
// fits several, a value missing or one given to an option that takes none), or as `take` set
// it where it returned false.
std::optional<std::vector<std::string>>
walk_options(std::vector<std::string> args, const char* shorts, const option* longs,
             const std::function<bool(int code, std::string_view value)>& take, std::string& error);
