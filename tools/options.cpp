/*
 * Turns the command line and the key script into checked values, stopping at the first mistake.
 * Both parsers return nullopt with a message in `error` and print nothing themselves.
 * parse_arguments() stores the text of --keys unread, so a bad script shows only when
 * parse_key_script() is called on it. Numbers in both go through one strict reader, which accepts
 * digits alone.
 */
#include "options.h"

#include <charconv>

namespace {

// The name is the text between < and >, matched exactly, so <Esc> is unknown.
struct NamedKey {
    std::string_view name;
    ScriptKey key;
};

// Character and scan code as the BIOS gives them for these keys.
constexpr NamedKey named_keys[] = {
    {"esc", {27, 1}},    {"enter", {13, 28}}, {"tab", {9, 15}},  {"backspace", {8, 14}},
    {"space", {32, 57}}, {"up", {0, 72}},     {"down", {0, 80}}, {"left", {0, 75}},
    {"right", {0, 77}},  {"home", {0, 71}},   {"end", {0, 79}},  {"pgup", {0, 73}},
    {"pgdn", {0, 81}},   {"ins", {0, 82}},    {"del", {0, 83}},  {"f1", {0, 59}},
    {"f2", {0, 60}},     {"f3", {0, 61}},     {"f4", {0, 62}},   {"f5", {0, 63}},
    {"f6", {0, 64}},     {"f7", {0, 65}},     {"f8", {0, 66}},   {"f9", {0, 67}},
    {"f10", {0, 68}},    {"f11", {0, 133}},   {"f12", {0, 134}}, {"lt", {'<', 0}},
    {"semi", {';', 0}},
};

// A whole decimal number from lo to hi, digits only.
std::optional<long long> number(std::string_view s, long long lo, long long hi) {
    // Twelve characters hold the largest limit in use, 4294967295, and cannot overflow long long.
    // Longer input is refused even if it is only padded with zeros.
    if (s.empty() || s.size() > 12) return std::nullopt;
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars accepts a minus, so "-0" would pass the range check without the test for it. It
    // also stops quietly at the first other character, which is why `end` is compared: "12a" is
    // refused.
    if (ec != std::errc{} || end != s.data() + s.size() || s[0] == '-' || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Tries the names, then x:N, then a plain number. <x:59> gives the same key as <f1>, but <27> has
// scan code 0 where <esc> has 1.
std::optional<ScriptKey> key_in_brackets(std::string_view name) {
    for (const NamedKey& k : named_keys)
        if (k.name == name) return k.key;
    if (name.starts_with("x:")) {
        if (auto n = number(name.substr(2), 0, 255))
            return ScriptKey{0, static_cast<std::uint8_t>(*n)};
        return std::nullopt;
    }
    // Starts at 1 because character 0 marks an extended key, which is written as <x:N>.
    if (auto n = number(name, 1, 255)) return ScriptKey{static_cast<std::uint8_t>(*n), 0};
    return std::nullopt;
}

// The most of a group or key an error line quotes: a script may be as long as an argument.
constexpr std::size_t quote_most = 40;

} // namespace

// Works in two passes: the first collects all keys in one list and notes where each group starts,
// the second cuts the list into groups. "0:ab;5:<f1>" gives three keys with starts (0, 0) and (5,
// 2), so group 0 has the first two and group 5 the third. An empty text gives a script without
// groups.
std::optional<KeyScript> parse_key_script(std::string_view text, std::string& error) {
    KeyScript script;
    std::vector<std::pair<long, std::size_t>> starts; // frame, first key
    while (!text.empty()) {
        std::size_t semi = text.find(';');
        std::string_view group = text.substr(0, semi);
        text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
        // A final ';' is caught here because the loop ends on empty text and would never see the
        // group after it.
        if (semi != std::string_view::npos && text.empty()) {
            error = "empty group at the end of the key script";
            return std::nullopt;
        }

        // Only the first colon separates, so "3:a:b" types a, a colon and b.
        std::size_t colon = group.find(':');
        if (group.empty() || colon == std::string_view::npos) {
            error = "key script group " + quoted(group, quote_most) + " is not FRAME:KEYS";
            return std::nullopt;
        }
        auto frame = number(group.substr(0, colon), 0, 10000000);
        if (!frame) {
            error = "key script group " + quoted(group, quote_most) + ": frame " +
                    quoted(group.substr(0, colon), quote_most) +
                    " is not a number from 0 to 10000000";
            return std::nullopt;
        }
        // Equal frames are refused too: "5:a;5:b" has to be written "5:ab".
        if (!starts.empty() && *frame <= starts.back().first) {
            error = "key script group " + quoted(group, quote_most) + " is not after frame " +
                    std::to_string(starts.back().first);
            return std::nullopt;
        }
        // Stores an index, not a pointer, since the list of keys is still growing. A group without
        // keys, such as "5:", is kept as an empty one.
        starts.emplace_back(static_cast<long>(*frame), script.keys.size());

        std::string_view keys = group.substr(colon + 1);
        for (std::size_t i = 0; i < keys.size();) {
            unsigned char c = static_cast<unsigned char>(keys[i]);
            // '<' opens a name wherever it stands, so the character itself is typed as <lt>. A ';'
            // has already split the groups and needs <semi>.
            if (c == '<') {
                std::size_t close = keys.find('>', i);
                // Without a closing '>' the token runs to the end of the group, for the error
                // message to quote.
                std::string_view token = keys.substr(
                    i, close == std::string_view::npos ? std::string_view::npos : close - i + 1);
                auto key = close == std::string_view::npos
                               ? std::nullopt
                               : key_in_brackets(keys.substr(i + 1, close - i - 1));
                if (!key) {
                    error = "key script group " + quoted(group, quote_most) + ": unknown key " +
                            quoted(token, quote_most);
                    return std::nullopt;
                }
                script.keys.push_back(*key);
                // The token includes both brackets, so this lands just after the '>'.
                i += token.size();
            } else if (c >= 32 && c <= 126) {
                script.keys.push_back({c, 0});
                ++i;
            } else {
                error = "key script group " + quoted(group, quote_most) + ": character " +
                        std::to_string(c) + " is not printable; write it as <" + std::to_string(c) +
                        ">";
                return std::nullopt;
            }
        }
    }
    // The spans are made only once all keys are in, because growing the list could move it and
    // leave earlier spans dangling. A group ends where the next one starts, and the last at the
    // end of the list.
    for (std::size_t g = 0; g < starts.size(); ++g) {
        std::size_t end = g + 1 < starts.size() ? starts[g + 1].second : script.keys.size();
        script.groups.push_back(
            {starts[g].first,
             std::span(script.keys).subspan(starts[g].second, end - starts[g].second)});
    }
    return script;
}

const char* const usage_text =
    "usage: ringflow-record [--seed N] [--frames N] [--keys SCRIPT] [--scale N] "
    "OUTPUT.png|OUTPUT.gif\n"
    "\n"
    "Runs ringflow on a virtual PC without a display and writes what it showed.\n"
    "  --seed N     calendar time the program sees, 0 to 4294967295 (default: now)\n"
    "  --frames N   frames to take, 1 to 10000000 (default 1); a frame is taken at each\n"
    "               pause of the program, 18.2 a second of the PC's pace\n"
    "  --keys SCRIPT  keys to type: groups FRAME:KEYS separated by ';', FRAME rising;\n"
    "               group 0 is typed before the start, group F after frame F.\n"
    "               KEYS: printable characters, or <esc> <enter> <tab> <backspace> <space>\n"
    "               <up> <down> <left> <right> <home> <end> <pgup> <pgdn> <ins> <del>\n"
    "               <f1>..<f12> <lt> <semi> <N> (character code) <x:N> (extended key)\n"
    "  --scale N    each pixel N x N, 1 to 8 (default 1)\n"
    "OUTPUT.png is the last frame; OUTPUT.gif is every frame, animated.\n";

// Options and the output name may come in any order, and the last of a repeated option wins. A
// mistake before --help is still reported, but nothing after it is looked at.
std::optional<Options> parse_arguments(const std::vector<std::string_view>& args,
                                       std::string& error) {
    Options o;
    bool have_output = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a == "--help" || a == "-h") {
            // Returns without an output name, so the caller has to test `help` before using the
            // rest.
            o.help = true;
            return o;
        }
        if (a == "--seed" || a == "--frames" || a == "--keys" || a == "--scale") {
            if (i + 1 >= args.size()) {
                error = std::string(a) + " needs a value";
                return std::nullopt;
            }
            // The next argument is the value whatever it looks like: "--keys --seed" takes
            // "--seed" as the script.
            std::string_view v = args[++i];
            if (a == "--keys") {
                o.keys = v;
                continue;
            }
            // The limits also make the casts below exact; the seed's upper one is the largest
            // 32-bit value.
            long long lo = a == "--seed" ? 0 : 1;
            long long hi = a == "--seed" ? 4294967295LL : a == "--frames" ? 10000000 : 8;
            auto n = number(v, lo, hi);
            if (!n) {
                error = std::string(a) + " " + quoted(v) + " is not a whole number from " +
                        std::to_string(lo) + " to " + std::to_string(hi);
                return std::nullopt;
            }
            if (a == "--seed") o.seed = static_cast<std::uint32_t>(*n);
            if (a == "--frames") o.frames = static_cast<long>(*n);
            if (a == "--scale") o.scale = static_cast<int>(*n);
            continue;
        }
        // A single "-" is not an option; it goes on as an output name and fails the check of the
        // ending.
        if (a.starts_with("-") && a.size() > 1) {
            error = "unknown option " + quoted(a);
            return std::nullopt;
        }
        if (have_output) {
            error = "more than one output file: " + quoted(o.output) + " and " + quoted(a);
            return std::nullopt;
        }
        o.output = a;
        have_output = true;
    }
    if (!have_output) {
        error = "no output file given (OUTPUT.png or OUTPUT.gif)";
        return std::nullopt;
    }
    std::string_view out = o.output;
    std::size_t slash = out.rfind('/');
    // Only the part after the last slash is judged, so a directory's name can't supply the ending.
    std::string_view base = slash == std::string_view::npos ? out : out.substr(slash + 1);
    o.gif = base.ends_with(".gif");
    // The size test refuses a bare ".gif" or "out/.gif", where no name comes before the ending.
    // Case counts, so "a.GIF" is refused as well.
    if ((!base.ends_with(".png") && !o.gif) || base.size() <= 4) {
        error = "output " + quoted(out) + " must be a file name ending in .png or .gif";
        return std::nullopt;
    }
    return o;
}
