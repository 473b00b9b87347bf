// Fuzzes the recorder's command line and key scripts: whatever comes in, parsing either
// succeeds with a script in rising frame order or fails with one line saying why.
#include "app/record_options.h"
#include "platform/key_script.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);

    // Arguments separated by NUL bytes.
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t nul; (nul = input.find('\0', at)) != std::string::npos; at = nul + 1)
        parts.push_back(input.substr(at, nul - at));
    parts.push_back(input.substr(at));
    std::vector<std::string_view> args(parts.begin(), parts.end());
    std::string error;
    auto options = parse_arguments(args, error);
    if (!options && (error.empty() || error.find('\n') != std::string::npos)) std::abort();
    if (options && !options->help && !options->version && options->output.empty()) std::abort();

    // The whole input as a key script.
    error.clear();
    auto script = parse_key_script(input, error);
    if (!script) {
        if (error.empty() || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    std::size_t keys = 0;
    for (std::size_t g = 0; g < script->groups.size(); ++g) {
        if (g && script->groups[g].frame <= script->groups[g - 1].frame) std::abort();
        keys += script->groups[g].keys.size();
    }
    if (keys != script->keys.size()) std::abort();
    return 0;
}
