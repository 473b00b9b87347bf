// term_keys.h: what terminals send for keys, decoded into the PC's key codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TermKey {
    enum Kind : std::uint8_t { key, interrupt, suspend } kind;
    std::uint8_t character, scan; // for key: as the BIOS holds it (character 0: extended)
};

// Decodes a byte stream that may arrive in any pieces. Printable ASCII is itself; Enter,
// Tab, Backspace and Ctrl+letters their control codes; the CSI and SS3 sequences of xterm,
// VT220 and the Linux console for cursor, editing and function keys become 0 then the scan
// code; ESC then a letter is Alt+letter. Ctrl+C is an interrupt and Ctrl+Z a suspend.
// Sequences it does not know, broken ones and non-ASCII characters are dropped whole.
class TermKeyDecoder {
  public:
    // Decodes `bytes`, appending what they complete to `out`.
    void feed(std::string_view bytes, std::vector<TermKey>& out);

    // True while bytes wait for what follows them (after ESC, or inside a sequence).
    bool pending() const { return !seq_.empty() || utf8_left_ > 0; }

    // Nothing has followed for the lone-ESC time (30 ms): a lone ESC is the ESC key, a
    // sequence cut short is dropped.
    void timeout(std::vector<TermKey>& out);

  private:
    void byte(unsigned char c, std::vector<TermKey>& out);
    void finish_csi(std::vector<TermKey>& out);
    std::string seq_; // ESC and what has come after it
    int utf8_left_ = 0;
};
