// The PC services on the real PC: the BIOS for the video mode and the keyboard, the VGA's DAC
// through its ports (pc.h), DOS for the time of day, the date and files, the BIOS tick count
// for the waits.
#include "platform/pc.h"

#include "platform/dos/dos.h"

std::uint8_t* framebuffer;

namespace {

struct Pc {
    int text_mode;    // the mode on screen at start, restored at the end
    int pending_scan; // the second half of an extended key, -1 when none
    long frames;      // pauses so far
    std::uint32_t random_state;
} pc = {3, -1, 0, 0};

std::uint32_t bios_ticks() {
    return dos_read_far32(0x40, 0x6C);
}

// Sleeps until the BIOS tick count moves past `tick`: the timer's interrupt ends each halt.
void wait_for_tick(std::uint32_t tick) {
    while (bios_ticks() == tick) asm volatile("sti\n\thlt");
}

// The DOS time of day as the program read it: (h*3600 + m*60 + s) * 1000 + hundredths * 10.
long dos_time_ms() {
    std::uint16_t cx, dx;
    asm volatile("int $0x21" : "=c"(cx), "=d"(dx) : "a"(std::uint16_t{0x2C00}));
    long h = cx >> 8, m = cx & 0xFF, s = dx >> 8, c = dx & 0xFF;
    return ((h * 60 + m) * 60 + s) * 1000 + c * 10;
}

// DOS's look before a key call: a break pressed since the last one, or Ctrl-C as the next
// character, ends the program at once, as DOS's Ctrl-C handling did: the keys typed ahead
// gone, the screen left as it is, and the status the other builds give, 130.
void check_break() {
    bool ctrl_c_next = false;
    if (pc.pending_scan < 0) {
        std::uint16_t ax = 0x1100, flags;
        asm volatile("int $0x16\n\tpushfw\n\tpopw %1" : "+a"(ax), "=r"(flags));
        ctrl_c_next = !(flags & 0x40) && (ax & 0xFF) == 3; // ZF clear: a key waits
    }
    if (dos_break_flag || ctrl_c_next) {
        bios_flush_keys();
        dos_exit(130);
    }
}

} // namespace

int dos_open(const char* name, bool create) {
    std::uint16_t ax = create ? 0x3C00 : 0x3D00, flags;
    asm volatile("int $0x21\n\tpushfw\n\tpopw %1"
                 : "+a"(ax), "=r"(flags)
                 : "d"(name), "c"(std::uint16_t{0})
                 : "memory");
    return flags & 1 ? -1 : ax;
}

bool dos_is_device(int handle) {
    std::uint16_t ax = 0x4400, dx, flags;
    asm volatile("int $0x21\n\tpushfw\n\tpopw %1"
                 : "+a"(ax), "=r"(flags), "=d"(dx)
                 : "b"(std::uint16_t(handle)));
    return !(flags & 1) && (dx & 0x80);
}

int dos_read(int handle, char* buffer, unsigned size) {
    std::uint16_t ax = 0x3F00, flags;
    asm volatile("int $0x21\n\tpushfw\n\tpopw %1"
                 : "+a"(ax), "=r"(flags)
                 : "b"(std::uint16_t(handle)), "c"(std::uint16_t(size)), "d"(buffer)
                 : "memory");
    return flags & 1 ? -1 : ax;
}

int dos_write(int handle, const char* text, unsigned length) {
    std::uint16_t ax = 0x4000, flags;
    asm volatile("int $0x21\n\tpushfw\n\tpopw %1"
                 : "+a"(ax), "=r"(flags)
                 : "b"(std::uint16_t(handle)), "c"(std::uint16_t(length)), "d"(text)
                 : "memory");
    return flags & 1 ? -1 : ax;
}

void dos_truncate(int handle, std::uint32_t size) {
    // The file pointer to `size` (DOS answers with it in DX:AX), then a write of nothing.
    std::uint16_t ax = 0x4200, dx = static_cast<std::uint16_t>(size);
    asm volatile("int $0x21"
                 : "+a"(ax), "+d"(dx)
                 : "b"(std::uint16_t(handle)), "c"(std::uint16_t(size >> 16))
                 : "memory");
    dos_write(handle, "", 0);
}

void dos_close(int handle) {
    std::uint16_t ax = 0x3E00;
    asm volatile("int $0x21" : "+a"(ax) : "b"(std::uint16_t(handle)) : "memory");
}

void dos_say(const char* line) {
    unsigned n = 0;
    while (line[n]) ++n;
    dos_write(1, line, n);
    dos_write(1, "\r\n", 2);
}

void dos_end(int status, const char* line) {
    dos_say(line);
    dos_exit(status);
}

std::uint32_t dos_read_far32(std::uint16_t segment, std::uint16_t offset) {
    std::uint32_t v;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0"
                 : "=r"(v)
                 : "r"(segment), "r"(std::uint32_t{offset})
                 : "memory");
    return v;
}

void dos_write_far16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    asm volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:(%1)"
                 :
                 : "r"(segment), "r"(std::uint32_t{offset}), "r"(value)
                 : "memory");
}

bool bios_store_key(std::uint8_t character, std::uint8_t scan) {
    std::uint16_t ax = 0x0500;
    asm volatile("int $0x16" : "+a"(ax) : "c"(std::uint16_t(scan << 8 | character)) : "memory");
    return (ax & 0xFF) == 0;
}

void bios_flush_keys() {
    asm volatile("cli" ::: "memory");
    dos_write_far16(0x40, 0x1A, static_cast<std::uint16_t>(dos_read_far32(0x40, 0x1C)));
    asm volatile("sti" ::: "memory");
}

void dos_note_break() {
    bios_flush_keys();
    dos_break_flag = 1;
}

void set_video_mode(int mode) {
    if (mode == 0x13) {
        std::uint16_t ax = 0x0F00;
        asm volatile("int $0x10" : "+a"(ax) : : "bx", "memory");
        pc.text_mode = ax & 0x7F;
    }
    std::uint16_t ax = static_cast<std::uint16_t>(mode == 0x13 ? 0x13 : pc.text_mode);
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax)
                 :
                 : "bx", "cx", "dx", "si", "di", "memory");
    dos_flat_data();
    std::uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    framebuffer = reinterpret_cast<std::uint8_t*>(0xA0000 - (std::uint32_t{cs} << 4));
}

int key_waiting() {
    dos_feed(pc.frames);
    check_break();
    if (pc.pending_scan >= 0) return 1;
    std::uint16_t ax = 0x1100, flags;
    asm volatile("int $0x16\n\tpushfw\n\tpopw %1" : "+a"(ax), "=r"(flags));
    return !(flags & 0x40);
}

int wait_key() {
    check_break();
    if (pc.pending_scan >= 0) {
        int scan = pc.pending_scan;
        pc.pending_scan = -1;
        return scan;
    }
    for (;;) {
        std::uint32_t tick = bios_ticks();
        std::uint16_t ax = 0x1100, flags;
        asm volatile("int $0x16\n\tpushfw\n\tpopw %1" : "+a"(ax), "=r"(flags));
        if (!(flags & 0x40)) break;
        wait_for_tick(tick);
        check_break();
    }
    std::uint16_t ax = 0x1000;
    asm volatile("int $0x16" : "+a"(ax) : : "memory");
    int character = ax & 0xFF, scan = ax >> 8;
    // The enhanced keyboard's grey keys come as E0h with their scan code: DOS gives 0.
    if (character == 0xE0 && scan != 0) character = 0;
    if (character == 0) pc.pending_scan = scan;
    return character;
}

void pause_ms(int ms) {
    if (ms <= 0) return;
    dos_frame(++pc.frames);
    long start = dos_time_ms(), previous = start, step = 0;
    for (;;) {
        std::uint32_t tick = bios_ticks();
        long r = dos_time_ms();
        if (r < start) r += 86400000;
        if (r != previous) step = (r - previous) / 10, previous = r;
        if (r >= start + ms - (step >= 2 && step <= 10 ? 5 * step : 0)) break;
        wait_for_tick(tick);
    }
    if (dos_options.frames > 0 && pc.frames >= dos_options.frames) {
        set_video_mode(0x03); // the end, as ESC would make it
        dos_exit(0);
    }
    dos_feed(pc.frames);
}

std::int64_t calendar_time() {
    if (dos_options.seed_given) return dos_options.seed;
    std::uint16_t year = 0, md = 0, hm = 0, sc = 0, again = 0; // set by DOS below
    do {
        asm volatile("int $0x21" : "=c"(year), "=d"(md) : "a"(std::uint16_t{0x2A00}) : "memory");
        asm volatile("int $0x21" : "=c"(hm), "=d"(sc) : "a"(std::uint16_t{0x2C00}) : "memory");
        asm volatile("int $0x21" : "=d"(again) : "a"(std::uint16_t{0x2A00}) : "cx", "memory");
    } while (again != md); // midnight passed between the two readings
    static const std::uint16_t before_month[12] = {0,   31,  59,  90,  120, 151,
                                                   181, 212, 243, 273, 304, 334};
    int month = md >> 8, day = md & 0xFF;
    long days = day - 1 + before_month[month - 1];
    if (month > 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ++days;
    for (int y = 1970; y < year; ++y)
        days += y % 4 == 0 && (y % 100 != 0 || y % 400 == 0) ? 366 : 365;
    std::int64_t secs =
        std::int64_t{days} * 86400 + (hm >> 8) * 3600 + (hm & 0xFF) * 60 + (sc >> 8);
    return secs + ((sc & 0xFF) >= 50 ? 1 : 0); // the hundredths round
}

void seed_random(std::uint32_t seed) {
    pc.random_state = seed;
}

int random_value() {
    pc.random_state = pc.random_state * 1103515245u + 12345u;
    return static_cast<int>((pc.random_state >> 16) & 0x7FFF);
}
