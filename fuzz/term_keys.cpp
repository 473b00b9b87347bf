// Fuzzes the terminal's key decoder: however the bytes are split between reads, the keys are
// the same, and only keys the PC has come out (characters, or 0 and a scan code).
#include "platform/terminal/keys.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

std::vector<TermKey> decode(std::string_view bytes, std::size_t piece) {
    TermKeyDecoder d;
    std::vector<TermKey> out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) d.feed(bytes.substr(at, piece), out);
    d.timeout(out);
    if (d.pending()) std::abort();
    return out;
}

bool same(const std::vector<TermKey>& a, const std::vector<TermKey>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].character != b[i].character || a[i].scan != b[i].scan)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the size of the pieces the rest arrives in.
    std::size_t piece = data[0] % 16 + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<TermKey> whole = decode(bytes, bytes.size() + 1);
    if (!same(whole, decode(bytes, piece))) std::abort();
    for (const TermKey& k : whole) {
        if (k.kind != TermKey::key) continue;
        if (k.character >= 128 && k.scan != 0) std::abort(); // code page 437 text only
        if (k.character == 27 && k.scan != 1) std::abort();  // ESC is only ever the ESC key
        if (k.character == 0 && k.scan == 0) std::abort();   // an extended key has its code
    }
    return 0;
}
