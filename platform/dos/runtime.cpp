// What the compiler expects of a C library, and the stack check: the DOS build has no other
// run time.
#include "platform/dos/dos.h"

extern "C" {

extern char dos_stack_limit[]; // the linker script: the lowest byte of the program's stack

[[gnu::no_instrument_function]] void* memset(void* to, int value, unsigned n) {
    auto* p = static_cast<unsigned char*>(to);
    while (n--) *p++ = static_cast<unsigned char>(value);
    return to;
}

[[gnu::no_instrument_function]] void* memcpy(void* to, const void* from, unsigned n) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    while (n--) *d++ = *s++;
    return to;
}

// Every function's entry (-finstrument-function-entry-bare): the deepest frame is well under
// 128 bytes, so while that much of the stack is left the call fits. Else the program ends as
// its run time did: one line and status 1.
[[gnu::no_instrument_function]] void __cyg_profile_func_enter_bare() {
    char* sp;
    asm("movl %%esp, %0" : "=r"(sp));
    if (sp < dos_stack_limit + 128) {
        dos_say("Stack Overflow!");
        dos_exit(1);
    }
}
}
