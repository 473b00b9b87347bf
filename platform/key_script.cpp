/*
 * Turns a key script's text into one flat list of keys and, for each group, its frame and a span
 * of that list. The text is cut at each ';', each group at its first ':', and the keys are then
 * read left to right, a '<' handing the name up to the next '>' to key_in_brackets. The first
 * fault ends the parse with a line in `error` and no script.
 */
#include "platform/key_script.h"

#include "platform/command_line.h"
#include "platform/pc_keys.h"
#include "platform/quote.h"

#include <cstdint>
#include <span>
#include <utility>

namespace {

std::optional<ScriptKey> key_in_brackets(std::string_view name) {
    // The PC's named keys as the BIOS gives them unmodified; the script's own names for the
    // characters that its syntax uses; and Ctrl+Break, which is no key in the buffer.
    if (auto named = find_named_key(name)) {
        PcKey k = named_key(*named).plain;
        return ScriptKey{k.character, k.scan};
    }
    if (name == "lt") return ScriptKey{'<', 0};
    if (name == "semi") return ScriptKey{';', 0};
    if (name == "break") return ScriptKey{0, 0, true};
    // An extended key by its scan code: x:59 gives character 0 and scan 59, which wait_key returns
    // as 0 and then 59.
    if (name.starts_with("x:")) {
        if (auto n = whole_number(name.substr(2), 0, 255))
            return ScriptKey{0, static_cast<std::uint8_t>(*n)};
        return std::nullopt;
    }
    // From 1, not 0: character 0 announces an extended key, which needs the x: form.
    if (auto n = whole_number(name, 1, 255)) return ScriptKey{static_cast<std::uint8_t>(*n), 0};
    return std::nullopt;
}

// The most of a group or key an error line quotes: a script may be as long as an argument.
constexpr std::size_t quote_most = 40;

} // namespace

std::optional<KeyScript> parse_key_script(std::string_view text, std::string& error) {
    KeyScript script;
    std::vector<std::pair<long, std::size_t>> starts; // frame, first key
    while (!text.empty()) {
        // The cut comes before brackets are read, so a ';' to be typed has to be written <semi>.
        std::size_t semi = text.find(';');
        std::string_view group = text.substr(0, semi);
        text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
        // Caught here because the loop ends on empty text and would accept "1:a;" as it does
        // "1:a".
        if (semi != std::string_view::npos && text.empty()) {
            error = "empty group at the end of the key script";
            return std::nullopt;
        }

        // Only the first colon divides: "5:a:b" types a, ':' and b after frame 5.
        std::size_t colon = group.find(':');
        if (group.empty() || colon == std::string_view::npos) {
            error = "key script group " + quoted(group, quote_most) + " is not FRAME:KEYS";
            return std::nullopt;
        }
        auto frame = whole_number(group.substr(0, colon), 0, 10000000);
        if (!frame) {
            error = "key script group " + quoted(group, quote_most) + ": frame " +
                    quoted(group.substr(0, colon), quote_most) +
                    " is not a number from 0 to 10000000";
            return std::nullopt;
        }
        // Equal frames are refused too: "5:a;5:b" fails at its second group.
        if (!starts.empty() && static_cast<long>(*frame) <= starts.back().first) {
            error = "key script group " + quoted(group, quote_most) + " is not after frame " +
                    std::to_string(starts.back().first);
            return std::nullopt;
        }
        // An index, not a span: later push_backs may move the keys to a new buffer.
        starts.emplace_back(static_cast<long>(*frame), script.keys.size());

        std::string_view keys = group.substr(colon + 1);
        for (std::size_t i = 0; i < keys.size();) {
            unsigned char c = static_cast<unsigned char>(keys[i]);
            if (c == '<') {
                std::size_t close = keys.find('>', i);
                // With its brackets, so that its size is the step past it: 4 for "<lt>". Unclosed,
                // it runs to the group's end, for the error line.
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
                i += token.size();
            } else if (c >= 32 && c <= 126) {
                script.keys.push_back({c, 0});
                ++i;
            } else if (c >= 0x80) {
                // A character beyond ASCII: its code page 437 code, as the PC typed it.
                std::string_view rest = keys.substr(i);
                auto code = cp437_from_unicode(take_utf8(rest));
                // What take_utf8 took off the front of `rest`: two bytes for é, so `i` moves on by
                // 2.
                std::string_view ch = keys.substr(i, keys.size() - i - rest.size());
                if (!code) {
                    error = "key script group " + quoted(group) + ": " + quoted(ch) +
                            " is no character of the PC's (code page 437)";
                    return std::nullopt;
                }
                script.keys.push_back({*code, 0});
                i += ch.size();
            } else {
                error = "key script group " + quoted(group, quote_most) + ": character " +
                        std::to_string(c) + " is not printable; write it as <" + std::to_string(c) +
                        ">";
                return std::nullopt;
            }
        }
    }
    // The list has stopped growing, so spans into it hold: "1:ab;9:c" has starts (1, 0) and (9,
    // 2), giving keys 0 to 1 and key 2.
    for (std::size_t g = 0; g < starts.size(); ++g) {
        std::size_t end = g + 1 < starts.size() ? starts[g + 1].second : script.keys.size();
        script.groups.push_back(
            {starts[g].first,
             std::span(script.keys).subspan(starts[g].second, end - starts[g].second)});
    }
    // Moved out, so the vector keeps its buffer and the spans stay valid; a copy's spans would
    // still point into the original's keys.
    return script;
}
