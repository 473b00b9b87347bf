// Fuzzes the page's key translation with any code, key and modifiers: it reads nothing out of
// bounds, an extended key has its code, and the browser keeps what it keeps.
#include "platform/web/keys.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte is the modifiers; the rest is `code`, a NUL, then `key`.
    unsigned modifiers = data[0] & 31;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t nul = rest.find('\0');
    std::string_view code = rest.substr(0, nul);
    std::string_view key =
        nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
    WebKey k = web_keydown(code, key, modifiers);
    if (k.action > WebKey::hold) std::abort();
    if (k.action == WebKey::type && k.character == 0 && k.scan == 0)
        std::abort(); // an extended key has its code
    if ((modifiers & web_meta) && k.action != WebKey::browser) std::abort();
    if ((key == "F5" || key == "F12") && k.action != WebKey::browser) std::abort();
    return 0;
}
