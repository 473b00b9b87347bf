// terminal/keys.h: what terminals send for keys, decoded into the PC's key codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TermKey {
    enum Kind : std::uint8_t { key, suspend, pause_key, ctrl_break } kind;
    std::uint8_t character, scan; // for key: as the BIOS holds it (character 0: extended)
};

// Decodes a byte stream that may arrive in any pieces into the PC's keys (pc_keys.h).
// Printable ASCII is itself, and UTF-8 characters that code page 437 has are their codes;
// Enter, Tab, Backspace and the Ctrl keys their control codes (Ctrl+C among them, for the PC
// to act on); the CSI and SS3 sequences of xterm, VT220 and the Linux console for cursor,
// editing and function keys, with xterm's modifiers, become 0 then the scan code. An ESC
// before any key is Alt (but Ctrl+C is Ctrl+C after an ESC too). Ctrl+Z is a suspend. Pause,
// which most terminals send nothing for, is the PC's Pause (Ctrl+Pause its Ctrl+Break) where it
// comes in the kitty keyboard protocol's form, CSI 57362 u. Sequences it does not know, broken
// ones and other characters are dropped whole.
class TermKeyDecoder {
  public:
    // Decodes `bytes`, appending what they complete to `out`.
    void feed(std::string_view bytes, std::vector<TermKey>& out);

    // True while bytes wait for what follows them (after ESC, or inside a sequence).
    bool pending() const { return !seq_.empty() || !utf8_.empty(); }

    // Nothing has followed for the sequence time (the host's, 100 ms): a lone ESC is the ESC
    // key, ESC ESC is Alt+Esc, a sequence cut short is dropped.
    void timeout(std::vector<TermKey>& out);

  private:
    void byte(unsigned char c, std::vector<TermKey>& out);
    void finish_csi(std::vector<TermKey>& out);
    void start_utf8(unsigned char lead, bool alt);
    std::string seq_;  // ESC and what has come after it
    bool alt_ = false; // another ESC came before seq_'s: Alt
    std::string utf8_; // a UTF-8 character so far
    std::size_t utf8_size_ = 0;
    bool utf8_alt_ = false;
};
