// command_line.h: what both programs' command lines share: their numbers, and what they say
// when getopt_long refuses a word.
#pragma once

#include <getopt.h>
#include <optional>
#include <string>
#include <string_view>

// `s` as a whole number from lo to hi, written in digits of `base` alone (no sign, no spaces);
// nothing when it is not one.
std::optional<unsigned long long> whole_number(std::string_view s, unsigned long long lo,
                                               unsigned long long hi, int base = 10);

// Called by a parser that runs getopt_long with opterr = 0 and a leading ':' in its short
// options, when it returned ':' or '?'. `optind_before` is optind as it was before that call,
// `args` what getopt_long was given. Returns one line naming the word and the fault: an
// option not known, an abbreviation that fits several, a value missing or one given to an
// option that takes none.
std::string option_error(int result, int optind_before, char* const* args, const option* options);
