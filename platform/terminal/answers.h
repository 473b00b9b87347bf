// terminal/answers.h: asking the terminal what it can show, and picking its answers out of
// what it sends, keys and answers mixed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the host sends at start: the kitty graphics query (a 1 x 1 RGB image, id 31, sent
// nowhere), the cell size in pixels (CSI 16 t) and last the primary device attributes (DA1),
// which every terminal answers: once its answer is in, every answer that will come has come.
extern const char term_queries[];
// Sent next, only to a terminal that has sixel: how many colour registers it has
// (XTSMGRAPHICS), then DA1 again.
extern const char term_register_query[];

// What the answers said.
struct TermReport {
    int da1 = 0;                         // how many device attributes answers came
    bool sixel = false;                  // they list attribute 4, sixel graphics
    bool kitty = false;                  // the kitty query was answered OK
    bool kitty_error = false;            // ... or with an error
    int cell_width = 0, cell_height = 0; // pixels, if told
    int colour_registers = 0;            // sixel colour registers, if told
};

// Takes the terminal's answers (kitty's APC strings, DA1, the cell size, the colour registers)
// out of a byte stream that may arrive in any pieces, and passes every other byte on, in
// order, to the key decoder. Keys typed before, between or after the answers are kept whole:
// an ESC sequence that is not an answer's goes on as it came. Answers that come late, in
// pieces with pauses between, or longer than any this program asks for are still taken out
// whole, so they never reach the program as keys.
class TermAnswerFilter {
  public:
    // Filters `bytes`, appending what is not an answer to `keys`.
    void feed(std::string_view bytes, std::string& keys);

    // True while bytes are held back that timeout() would pass on: an ESC that may be the
    // key, or a sequence that cannot be the start of an answer.
    bool pending() const;

    // Nothing has followed for a while (the lone-ESC time): what is held that may be keys
    // goes on. The start of an answer stays held, as its rest may come after a pause; a key's
    // ESC then breaks a CSI off, and a second ESC an APC string cut short.
    void timeout(std::string& keys);

    const TermReport& report() const { return report_; }

  private:
    void byte(char c, std::string& keys);
    void finish_csi(std::string& keys);
    void finish_apc();
    bool answer_start() const;
    enum class State : std::uint8_t { ground, escape, csi, apc, apc_escape } state_ = State::ground;
    std::string held_; // the sequence so far
    TermReport report_;
};

// How the terminal host draws the picture.
enum class TermGraphics : std::uint8_t { blocks, sixel, kitty };

// The choice at start. `forced`: "kitty", "sixel" or "blocks" (from the command line, else
// the environment), anything else (or null) for the best the terminal has; `multiplexer`:
// running inside tmux or screen, where the queries are not sent and half blocks are used
// unless forced; `pixels_known`: the terminal's size in pixels is known (TIOCGWINSZ or the
// cell size it reported), without which auto gives half blocks. Called by the host once the
// answers are in (or at once, when no queries are sent).
TermGraphics term_graphics(const char* forced, bool multiplexer, const TermReport& report,
                           bool pixels_known);

// True when `term` (TERM), `tmux` (TMUX) or `sty` (STY) say the program runs inside tmux or
// GNU screen.
bool term_in_multiplexer(const char* term, const char* tmux, const char* sty);
