// RINGFLOW.COM's start-up, after start.asm has checked the machine: the test options from the
// command line (platform/dos/options.cpp), then the program.
//
//   RINGFLOW [/SEED:N] [/FRAMES:N] [/TRACE:FILE] [/KEYS:FILE]
//
// Anything else on the command line is ignored, as the program ignores its arguments.
#include "demo/driver.h"
#include "platform/dos/dos.h"

extern "C" [[gnu::no_instrument_function]] int dos_main() {
    // The PSP's command tail: its length at 80h, its characters from 81h.
    const char* tail = reinterpret_cast<const char*>(0x81);
    unsigned n = *reinterpret_cast<const std::uint8_t*>(0x80);
    if (const char* wrong = dos_take_options(tail, n)) dos_end(2, wrong);
    return demo::main(0, nullptr);
}
