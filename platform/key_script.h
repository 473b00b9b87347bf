// key_script.h: the key scripts that the recorder's --keys, the trace and the tests type into
// the headless host: groups "FRAME:KEYS", each typed after its frame.
#pragma once

#include "platform/headless.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A parsed key script: the groups' key spans point into `keys`.
struct KeyScript {
    std::vector<ScriptKey> keys;
    std::vector<ScriptGroup> groups;
};

// Parses groups "F:KEYS" separated by ';', F rising. On failure returns nothing and sets
// `error` to a line naming the offending token.
std::optional<KeyScript> parse_key_script(std::string_view text, std::string& error);
