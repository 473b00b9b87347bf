// Saved runs: the run file's text, read and written.
#include "platform/run_file.h"

namespace {

constexpr std::string_view magic = "ringflow-run";

// A whole number of at most `most`, in plain digits (a leading '-' where `negative` is
// allowed); nothing otherwise.
template <typename T> std::optional<T> number(std::string_view s, T most, bool negative = false) {
    // The limit holds for the size of the number, so a signed one ranges from -most to most. A
    // lone '-' leaves no digits and is refused.
    bool minus = negative && s.starts_with('-');
    std::string_view digits = minus ? s.substr(1) : s;
    // Nineteen digits always fit in 64 unsigned bits, so the sum below cannot overflow before it
    // is compared with the limit.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > static_cast<std::uint64_t>(most)) return std::nullopt;
    return minus ? static_cast<T>(-static_cast<std::int64_t>(v)) : static_cast<T>(v);
}

// The words of a line, split at single spaces; at most `most` of them (one more means too many).
std::vector<std::string_view> words(std::string_view line, std::size_t most) {
    std::vector<std::string_view> out;
    while (out.size() <= most) {
        std::size_t space = line.find(' ');
        // Two spaces in a row give an empty word, and an empty line gives one empty word, so
        // callers can read the first word without a test.
        out.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line = line.substr(space + 1);
    }
    return out;
}

// Shows a line's start in an error, printable ASCII only, so that the message stays one line.
std::string shown(std::string_view line) {
    std::string out = "\"";
    for (char c : line.substr(0, 40)) out += c >= 32 && c <= 126 ? c : '?';
    out += line.size() > 40 ? "...\"" : "\"";
    return out;
}

// The state of the one run being written. `failed` stays set until the next start, so it can still
// be asked after the writing has ended.
struct Writer {
    RunSink sink;
    void* context;
    bool active, failed;
};

Writer writer;

// After the first failed write the sink gets nothing more, so no later line can follow a gap.
void write(std::string_view lines) {
    if (!writer.active || writer.failed) return;
    if (!writer.sink(writer.context, lines)) writer.failed = true;
}

void on_seed(std::int64_t calendar_s) {
    write("seed " + std::to_string(calendar_s) + "\n");
}

std::string input_line(const PcInput& in) {
    if (in.ctrl_break) return "break " + std::to_string(in.look) + "\n";
    if (in.pause)
        return "pause " + std::to_string(in.look) + " " + std::to_string(in.hold_frames) + "\n";
    return "key " + std::to_string(in.look) + " " + std::to_string(in.character) + " " +
           std::to_string(in.scan) + "\n";
}

void on_input(const PcInput& in) {
    write(input_line(in));
}

const PcRecorder recorder = {on_seed, on_input};

std::string header_line() {
    return std::string(magic) + " " + std::to_string(run_file_version) + "\n";
}

} // namespace

// Takes the file in pieces of any size. Lines that lie whole within a piece are parsed in place;
// one cut by the end of a piece waits in `partial` for the rest. Once an error is set, further
// pieces are refused.
bool RunReader::add(std::string_view bytes) {
    if (!error.empty()) return false;
    any = any || !bytes.empty();
    while (!bytes.empty()) {
        std::size_t eol = bytes.find('\n');
        if (eol == std::string_view::npos) {
            partial.append(bytes);
            // No line of a run file is this long: the rest cannot mend it, so it is refused
            // now instead of after everything that follows (a device of zeros never ends).
            return partial.size() <= line_most || line(partial);
        }
        bool ok;
        if (partial.empty()) {
            ok = line(bytes.substr(0, eol));
        } else {
            partial.append(bytes.substr(0, eol));
            ok = line(partial);
            partial.clear();
        }
        if (!ok) return false;
        bytes.remove_prefix(eol + 1);
    }
    return true;
}

std::optional<Run> RunReader::finish() {
    if (!error.empty()) return std::nullopt;
    if (!any) {
        n = 1;
        fail("empty file, not a run file");
        return std::nullopt;
    }
    // A last line without its newline is refused even if it would parse, since "end 10 25" may be
    // the start of "end 10 250". A missing end line, by contrast, is accepted.
    if (!partial.empty()) {
        ++n;
        fail("truncated: the line has no end");
        return std::nullopt;
    }
    if (!seen_seed) {
        ++n;
        fail("truncated: no seed line");
        return std::nullopt;
    }
    // Moves the run out, so a reader gives its result only once.
    return std::move(run);
}

// Returns false so that a caller can record the error and refuse in one statement. The text also
// serves as the flag that stops add and finish, so it must never be empty.
bool RunReader::fail(const std::string& what) {
    error = "line " + std::to_string(n) + ": " + what;
    return false;
}

bool RunReader::line(std::string_view line) {
    ++n;
    // A file saved by an editor that ends its lines with CR LF reads as the same run.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (n == 1) {
        auto w = words(line, 2);
        auto version =
            w.size() == 2 && w[0] == magic ? number<long>(w[1], 1000000000) : std::nullopt;
        if (!version || *version < 1) return fail("not a run file: " + shown(line));
        if (*version > run_file_version)
            return fail("run file version " + std::to_string(*version) +
                        " is newer than this program's (" + std::to_string(run_file_version) + ")");
        return true;
    }
    if (ended) return fail("a line after the end line: " + shown(line));
    auto w = words(line, 4);
    if (w[0] == "seed") {
        if (seen_seed) return fail("a second seed line");
        auto s = w.size() == 2 ? number<std::int64_t>(w[1], run_seed_most, true) : std::nullopt;
        if (!s) return fail("not \"seed N\" with N within 10^12: " + shown(line));
        run.seed = *s;
        seen_seed = true;
        return true;
    }
    if (!seen_seed) return fail("no seed line before " + shown(line));
    if (w[0] == "key" || w[0] == "break") {
        bool key = w[0] == "key";
        auto look =
            w.size() == (key ? 4u : 2u) ? number<std::uint64_t>(w[1], run_look_most) : std::nullopt;
        auto c = key && look ? number<int>(w[2], 255) : std::nullopt;
        auto s = key && c ? number<int>(w[3], 255) : std::nullopt;
        if (!look || *look == 0 || (key && !s))
            return fail(key ? "not \"key LOOK CHARACTER SCAN\": " + shown(line)
                            : "not \"break LOOK\": " + shown(line));
        if (!run.inputs.empty() && *look < run.inputs.back().look)
            return fail("look " + std::to_string(*look) + " is before the line above's");
        run.inputs.push_back({*look, static_cast<std::uint8_t>(key ? *c : 0),
                              static_cast<std::uint8_t>(key ? *s : 0), !key});
        return true;
    }
    if (w[0] == "pause") {
        auto look = w.size() == 3 ? number<std::uint64_t>(w[1], run_look_most) : std::nullopt;
        auto f = look ? number<long>(w[2], run_frames_most) : std::nullopt;
        if (!f || *look == 0) return fail("not \"pause LOOK FRAMES\": " + shown(line));
        if (!run.inputs.empty() && *look < run.inputs.back().look)
            return fail("look " + std::to_string(*look) + " is before the line above's");
        run.inputs.push_back({*look, 0, 0, false, true, *f});
        return true;
    }
    if (w[0] == "end") {
        auto f = w.size() == 3 ? number<long>(w[1], run_frames_most) : std::nullopt;
        auto p = f ? number<std::uint64_t>(w[2], run_look_most) : std::nullopt;
        if (!p || *f == 0) return fail("not \"end FRAMES LOOKS\": " + shown(line));
        // A key is seen at the look it was taken in, or at the next where it came between
        // looks: one after the last look is the latest a run can have.
        if (!run.inputs.empty() && run.inputs.back().look > *p + 1)
            return fail("the end line's look " + std::to_string(*p) + " is before the keys' (" +
                        std::to_string(run.inputs.back().look) + ")");
        run.frames = *f;
        run.looks = *p;
        ended = true;
        return true;
    }
    return fail("not a line of a run file: " + shown(line));
}

std::optional<Run> parse_run(std::string_view text, std::string& error) {
    RunReader reader;
    std::optional<Run> run = reader.add(text) ? reader.finish() : std::nullopt;
    if (!run) error = reader.error;
    return run;
}

std::string run_past(const Run& run, long most) {
    // Lines: the version, the seed, one for each input, then the end line.
    if (run.frames > 0) {
        if (run.frames <= most) return {};
        return "line " + std::to_string(run.inputs.size() + 3) + ": a run of " +
               std::to_string(run.frames) + " frames, more than the " + std::to_string(most) +
               " a run may last";
    }
    // Frames a Pause held the program for come on top of those its looks take.
    std::uint64_t held = 0;
    for (std::size_t i = 0; i < run.inputs.size(); ++i) {
        std::uint64_t look = run.inputs[i].look, taken = 2 + 2 * std::uint64_t{i};
        held += static_cast<std::uint64_t>(run.inputs[i].hold_frames);
        std::uint64_t frames = (look > taken ? look - taken : 0) + held;
        if (frames <= static_cast<std::uint64_t>(most)) continue;
        if (run.inputs[i].pause)
            return "line " + std::to_string(i + 3) + ": a pause that holds past frame " +
                   std::to_string(most) + ", the most a run may last";
        return "line " + std::to_string(i + 3) + ": look " + std::to_string(look) +
               " comes after frame " + std::to_string(most) + ", the most a run may last";
    }
    return {};
}

std::string run_end_line(long frames, std::uint64_t looks) {
    return "end " + std::to_string(frames) + " " + std::to_string(looks) + "\n";
}

std::string run_end_line_now() {
    return run_end_line(pc_frames(), pc_looks());
}

std::string run_file_text(const Run& run) {
    std::string out = header_line() + "seed " + std::to_string(run.seed) + "\n";
    for (const PcInput& in : run.inputs) out += input_line(in);
    if (run.frames > 0) out += run_end_line(run.frames, run.looks);
    return out;
}

// The playback only views the run's inputs, so the run must outlive it and its inputs must stay
// unchanged meanwhile.
PcPlayback run_playback(const Run& run, bool end) {
    return {run.seed, run.inputs, run.frames, run.looks, end};
}

void run_writer_start(RunSink sink, void* context) {
    // Set before the header, as write() does nothing while inactive. The recorder goes in last, so
    // that no reported line can come before the header.
    writer = {sink, context, true, false};
    write(header_line());
    pc_record(&recorder);
}

std::string run_writer_tail() {
    std::string out;
    // A run that ended before the program read its seed has no frames to show again.
    if (pc_frames() <= 0) return out;
    if (PcInput hold; pc_holding(hold)) out = input_line(hold);
    return out + run_end_line_now();
}

void run_writer_finish() {
    if (!writer.active) return;
    pc_record(nullptr);
    write(run_writer_tail());
    writer.active = false;
}

namespace {

// Appends `v` in decimal at `out`; returns the end.
char* put_decimal(char* out, std::uint64_t v) {
    // Twenty digits hold the largest 64-bit value. They are produced last digit first and copied
    // out in reverse; the do loop gives 0 its one digit.
    char digits[20];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

} // namespace

std::size_t run_writer_end_line(char* out) {
    if (!writer.active || writer.failed || pc_frames() <= 0) return 0;
    writer.active = false;
    char* at = out;
    if (PcInput hold; pc_holding(hold)) {
        for (char c : std::string_view("pause ")) *at++ = c;
        at = put_decimal(at, hold.look);
        *at++ = ' ';
        at = put_decimal(at, static_cast<std::uint64_t>(hold.hold_frames));
        *at++ = '\n';
    }
    for (char c : std::string_view("end ")) *at++ = c;
    at = put_decimal(at, static_cast<std::uint64_t>(pc_frames()));
    *at++ = ' ';
    at = put_decimal(at, pc_looks());
    *at++ = '\n';
    return static_cast<std::size_t>(at - out);
}

bool run_writer_failed() {
    return writer.failed;
}
