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
// an ESC sequence that is not an answer's goes on as it came. The strings a terminal sends
// (DCS, APC, OSC and PM: ESC P, ESC _, ESC ] and ESC ^ up to ST or BEL), asked for or not,
// never go on. Nothing is held for long: an ESC is decided once nothing has followed it for
// the sequence time, as is a CSI that is no answer's; an answer's CSI or a string that may
// come in pieces with pauses between is held at most string_limit_us from its start. A
// control byte (Ctrl+C, Ctrl+Z) ends whatever it comes in and goes on, and an ESC in a string
// ends it and is read afresh, so that ESC and Ctrl+C always reach the program.
class TermAnswerFilter {
  public:
    // The sequence time, and how long an answer or a string may stay open, in microseconds.
    static constexpr std::int64_t sequence_us = 100000, string_limit_us = 1000000;

    // Filters `bytes`, which came at `now_us`, appending what is not an answer to `keys`.
    void feed(std::string_view bytes, std::string& keys, std::int64_t now_us = 0);

    // True while bytes are held, for timeout() to decide by due().
    bool pending() const { return !held_.empty(); }

    // When what is held is decided if nothing follows: the last byte's time and the sequence
    // time, or for an answer's CSI or a string its start and string_limit_us.
    std::int64_t due() const;

    // Nothing has followed until `now_us`: what is due by then is decided. A lone ESC goes on
    // (the key), as does a CSI cut short (for the key decoder to drop) and an ESC and a
    // string's introducer with nothing after it (Alt+P, Alt+_ ...); a string cut short is
    // dropped, and an ESC that came in it goes on.
    void timeout(std::string& keys, std::int64_t now_us);

    const TermReport& report() const { return report_; }

  private:
    void byte(char c, std::string& keys, std::int64_t now_us);
    void finish_csi(std::string& keys);
    void finish_string();
    bool held_long() const;
    enum class State : std::uint8_t {
        ground,
        escape,
        csi,
        string,
        string_escape
    } state_ = State::ground;
    std::string held_;          // the sequence so far (of a string, its start)
    std::int64_t start_us_ = 0; // when it began
    std::int64_t last_us_ = 0;  // when its last byte came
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
