// Fuzzes the filter that takes the terminal's answers out of its input: however the bytes are
// split between reads, the keys passed on and the answers taken are the same; what is passed
// on is the input with parts taken out, in order; nothing stays held after the timeout.
#include "platform/terminal/answers.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct Result {
    std::string keys;
    TermReport report;
};

Result run(std::string_view bytes, std::size_t piece) {
    TermAnswerFilter f;
    Result r;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        f.feed(bytes.substr(at, piece), r.keys);
    f.timeout(r.keys, TermAnswerFilter::string_limit_us); // long after the last byte
    if (f.pending()) std::abort();
    r.report = f.report();
    return r;
}

bool same(const TermReport& a, const TermReport& b) {
    return a.da1 == b.da1 && a.sixel == b.sixel && a.kitty == b.kitty &&
           a.kitty_error == b.kitty_error && a.cell_width == b.cell_width &&
           a.cell_height == b.cell_height && a.colour_registers == b.colour_registers;
}

// True when `part` is `whole` with some bytes left out, the rest in order.
bool subsequence(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (char c : whole)
        if (at < part.size() && part[at] == c) ++at;
    return at == part.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the size of the pieces the rest arrives in.
    std::size_t piece = data[0] % 16 + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    Result whole = run(bytes, bytes.size() + 1), pieces = run(bytes, piece);
    if (whole.keys != pieces.keys || !same(whole.report, pieces.report)) std::abort();
    if (!subsequence(whole.keys, bytes)) std::abort();
    if (whole.report.cell_width < 0 || whole.report.cell_height < 0) std::abort();
    // Without an ESC nothing can be an answer: every byte goes on.
    if (bytes.find('\x1b') == bytes.npos && whole.keys != bytes) std::abort();
    return 0;
}
