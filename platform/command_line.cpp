#include "platform/command_line.h"

#include "platform/quote.h"

#include <charconv>
#include <iterator>

std::optional<unsigned long long> whole_number(std::string_view s, unsigned long long lo,
                                               unsigned long long hi, int base) {
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // from_chars stops at the first character that is no digit, so "12x" leaves `end` short of the
    // end; a value too big for the type sets `ec`.
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

namespace {

// The line for a word getopt_long refused with `result` (':' or '?'): `optind_before` is optind
// as it was before that call, `args` what getopt_long was given.
std::string option_error(int result, int optind_before, char* const* args, const option* options) {
    // A long option is always passed over whole; a short one in the middle of a group
    // ("-xf") leaves optind where it was.
    std::string_view word = optind > optind_before ? args[optind - 1] : "";
    if (!word.starts_with("--")) {
        std::string name{'-', static_cast<char>(optopt)};
        return result == ':' ? "option " + name + " needs a value"
                             : "unknown option " + quoted(name);
    }
    // For "--see=5" the '=' is at 5, giving "see". Without one, the huge count is cut at the
    // word's end.
    std::string_view name = word.substr(2, word.find('=') - 2);
    const option* found = nullptr;
    std::string fits;
    int count = 0;
    for (const option* o = options; o->name; ++o) {
        std::string_view full = o->name;
        if (full == name) {
            // An exact name wins over longer ones that begin with it.
            found = o, count = 1;
            break;
        }
        if (full.starts_with(name)) {
            found = o, ++count;
            fits += (fits.empty() ? "--" : ", --") + std::string(full);
        }
    }
    std::string full = found ? "--" + std::string(found->name) : "";
    if (!found) return "unknown option " + quoted(word.substr(0, name.size() + 2));
    if (count > 1)
        return "option " + quoted(word.substr(0, name.size() + 2)) + " is ambiguous: " + fits;
    if (result == ':') return "option " + full + " needs a value";
    return "option " + full + " takes no value";
}

} // namespace

std::optional<std::vector<std::string>>
walk_options(std::vector<std::string> args, const char* shorts, const option* longs,
             const std::function<bool(int code, std::string_view value)>& take,
             std::string& error) {
    // getopt_long wants writable C strings, and permutes them; a leading ':' tells a value
    // missing apart from an option not known.
    std::vector<std::string> words{"ringflow"};
    words.insert(words.end(), std::make_move_iterator(args.begin()),
                 std::make_move_iterator(args.end()));
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    std::string options = std::string(":") + shorts;
    optind = 0; // a full reset of getopt's state
    opterr = 0;
    for (;;) {
        int before = optind;
        int c = getopt_long(argc, argv.data(), options.c_str(), longs, nullptr);
        if (c == -1) break;
        if (c == ':' || c == '?') {
            error = option_error(c, before, argv.data(), longs);
            return std::nullopt;
        }
        if (!take(c, optarg ? optarg : "")) return std::nullopt;
    }
    return std::vector<std::string>(argv.begin() + optind, argv.end() - 1);
}
