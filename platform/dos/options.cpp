// The test options on the PC: read from the command tail, the key script typed into the BIOS
// buffer as the frames pass, and the trace of the colour table written at each frame.
#include "platform/dos/dos.h"
#include "platform/pc.h"

DosOptions dos_options = {false, 0, 0, -1};

namespace {

// A key of the script as the BIOS holds it; `brk` for Ctrl+Break.
struct Key {
    std::uint8_t character, scan;
    bool brk;
};
struct Group {
    long frame;
    unsigned first, end; // its keys in `script.keys`
};

constexpr unsigned max_keys = 4096, max_groups = 512, max_text = 12288;

struct Script {
    char text[max_text];
    Key keys[max_keys];
    Group groups[max_groups];
    unsigned count, group, key; // groups; next group; next key of it
    bool typing;
} script;

long trace_lines; // the whole lines written to the trace

bool same(const char* a, unsigned n, const char* b) {
    unsigned i = 0;
    for (; i < n && b[i]; ++i)
        if (a[i] != b[i]) return false;
    return i == n && !b[i];
}

// A whole number of at most `most` in text[0..n), or -1.
long long number(const char* text, unsigned n, long long most) {
    if (n == 0 || n > 10) return -1;
    long long v = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v <= most ? v : -1;
}

// The keys a script may name in brackets, as the recorder's scripts name them.
struct Named {
    const char* name;
    std::uint8_t character, scan;
};
const Named named[] = {
    {"esc", 27, 1},  {"enter", 13, 28}, {"tab", 9, 15},  {"backspace", 8, 14}, {"space", 32, 57},
    {"up", 0, 72},   {"down", 0, 80},   {"left", 0, 75}, {"right", 0, 77},     {"home", 0, 71},
    {"end", 0, 79},  {"pgup", 0, 73},   {"pgdn", 0, 81}, {"ins", 0, 82},       {"del", 0, 83},
    {"f1", 0, 59},   {"f2", 0, 60},     {"f3", 0, 61},   {"f4", 0, 62},        {"f5", 0, 63},
    {"f6", 0, 64},   {"f7", 0, 65},     {"f8", 0, 66},   {"f9", 0, 67},        {"f10", 0, 68},
    {"f11", 0, 133}, {"f12", 0, 134},   {"lt", '<', 0},  {"semi", ';', 0},
};

bool bracketed(const char* name, unsigned n, Key& key) {
    for (const Named& k : named)
        if (same(name, n, k.name)) return key = {k.character, k.scan, false}, true;
    if (same(name, n, "break")) return key = {0, 0, true}, true;
    if (n > 2 && name[0] == 'x' && name[1] == ':') {
        long long scan = number(name + 2, n - 2, 255);
        if (scan >= 0) return key = {0, static_cast<std::uint8_t>(scan), false}, true;
        return false;
    }
    long long c = number(name, n, 255);
    if (c < 1) return false;
    return key = {static_cast<std::uint8_t>(c), 0, false}, true;
}

// Groups "F:KEYS" separated by ';', F rising, in the recorder's syntax; a file's bytes of
// 128 and up are their code page 437 characters. Line ends at the end of the file are not
// part of it.
bool parse_script(unsigned length) {
    const char* t = script.text;
    while (length > 0 && (t[length - 1] == '\r' || t[length - 1] == '\n')) --length;
    unsigned i = 0, keys = 0;
    script.count = 0;
    while (i < length) {
        unsigned colon = i;
        while (colon < length && t[colon] != ':' && t[colon] != ';') ++colon;
        if (colon == length || t[colon] != ':') return false;
        long long frame = number(t + i, colon - i, 10000000);
        if (frame < 0 || script.count == max_groups) return false;
        if (script.count > 0 && frame <= script.groups[script.count - 1].frame) return false;
        Group& g = script.groups[script.count++];
        g.frame = static_cast<long>(frame);
        g.first = keys;
        for (i = colon + 1; i < length && t[i] != ';';) {
            if (keys == max_keys) return false;
            auto c = static_cast<std::uint8_t>(t[i]);
            if (c == '<') {
                unsigned close = i + 1;
                while (close < length && t[close] != '>') ++close;
                if (close == length || !bracketed(t + i + 1, close - i - 1, script.keys[keys]))
                    return false;
                i = close + 1;
            } else if (c >= 32 && c != 127) {
                script.keys[keys] = {c, 0, false};
                ++i;
            } else {
                return false;
            }
            ++keys;
        }
        g.end = keys;
        if (i < length && ++i == length) return false; // an empty group at the end
    }
    return true;
}

std::uint64_t trace_digest() {
    std::uint64_t h = 14695981039346656037u;
    port_out(0x3C7, 0);
    for (int i = 0; i < 768; ++i) {
        std::uint8_t v;
        asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(std::uint16_t{0x3C9}));
        h = (h ^ v) * 1099511628211u;
    }
    return h;
}

// The command tail holds at most 127 characters, so every value fits.
constexpr unsigned value_size = 128;
char option_value[value_size];

// The value of /NAME:VALUE in the command tail, copied NUL-terminated into `out`.
bool option(const char* tail, unsigned n, const char* name, char* out) {
    for (unsigned i = 0; i < n; ++i) {
        if (tail[i] != '/' || (i > 0 && tail[i - 1] != ' ' && tail[i - 1] != '\t')) continue;
        unsigned j = 0;
        while (name[j] && i + 1 + j < n && (tail[i + 1 + j] & ~0x20) == name[j]) ++j;
        if (name[j] || i + 1 + j >= n || tail[i + 1 + j] != ':') continue;
        unsigned k = 0;
        for (unsigned at = i + 2 + j; at < n && tail[at] != ' ' && tail[at] != '\t'; ++at)
            if (k + 1 < value_size) out[k++] = tail[at];
        out[k] = 0;
        return true;
    }
    return false;
}

unsigned length(const char* text) {
    unsigned n = 0;
    while (text[n]) ++n;
    return n;
}

const char* load_keys(const char* name) {
    int file = dos_open(name, false);
    if (file < 0) return "RINGFLOW: /KEYS: cannot open the file";
    if (dos_is_device(file)) return "RINGFLOW: /KEYS: names a device, not a file";
    int length = dos_read(file, script.text, max_text);
    dos_close(file);
    if (length < 0) return "RINGFLOW: /KEYS: cannot read the file";
    if (length == static_cast<int>(max_text)) return "RINGFLOW: /KEYS: the script is too long";
    if (!parse_script(static_cast<unsigned>(length)))
        return "RINGFLOW: /KEYS: the file is not a key script";
    return nullptr;
}

} // namespace

const char* dos_take_options(const char* tail, unsigned n) {
    char* value = option_value;
    if (option(tail, n, "SEED", value)) {
        long long seed = number(value, length(value), 4294967295);
        if (seed < 0) return "RINGFLOW: /SEED: takes a number from 0 to 4294967295";
        dos_options.seed_given = true;
        dos_options.seed = static_cast<std::uint32_t>(seed);
    }
    if (option(tail, n, "FRAMES", value)) {
        long long frames = number(value, length(value), 10000000);
        if (frames < 1) return "RINGFLOW: /FRAMES: takes a number from 1 to 10000000";
        dos_options.frames = static_cast<long>(frames);
    }
    if (option(tail, n, "KEYS", value))
        if (const char* wrong = load_keys(value)) return wrong;
    if (option(tail, n, "TRACE", value)) {
        dos_options.trace = dos_open(value, true);
        if (dos_options.trace < 0) return "RINGFLOW: /TRACE: cannot create the file";
    }
    return nullptr;
}

void dos_frame(long) {
    if (dos_options.trace < 0) return;
    std::uint64_t h = trace_digest();
    char line[17];
    for (int i = 15; i >= 0; --i, h >>= 4) line[i] = "0123456789abcdef"[h & 15];
    line[16] = '\n';
    int wrote = dos_write(dos_options.trace, line, 17);
    if (wrote == 17) {
        ++trace_lines;
        return;
    }
    // A short write is a full disk: the trace ends with its last whole line, and so does the
    // run, in one line.
    if (wrote > 0) dos_truncate(dos_options.trace, static_cast<std::uint32_t>(trace_lines) * 17);
    set_video_mode(0x03);
    dos_end(1, wrote < 0 ? "RINGFLOW: /TRACE: cannot write the file"
                         : "RINGFLOW: /TRACE: the disk is full: the trace ends early");
}

void dos_feed(long frames) {
    while (script.group < script.count) {
        const Group& g = script.groups[script.group];
        if (!script.typing) {
            if (g.frame > frames) return;
            script.typing = true;
            script.key = g.first;
        }
        // Ctrl+Break goes in however full the buffer is: the BIOS acts on it, not the buffer.
        for (; script.key < g.end; ++script.key) {
            const Key& k = script.keys[script.key];
            if (k.brk)
                dos_note_break();
            else if (!bios_store_key(k.character, k.scan))
                return; // full: the rest once the program has read some
        }
        script.typing = false;
        ++script.group;
    }
}
