// web/page.h: the PC on a web page's canvas (WebAssembly only). The page's start-up runs the
// program again and again, each run until it ends and the visitor starts the next:
//
//     page_setup();
//     for (;;) {
//         page_run_begin();
//         pc_start(&web_host);
//         if (setjmp(page_run_end) == 0) program();
//         page_run_over();
//     }
#pragma once

#include "platform/host.h"

#include <csetjmp>

extern const Host web_host;

// Where the host's exit goes back to when the program ends: the start-up's setjmp around the
// program.
extern std::jmp_buf page_run_end;

// Reads what the page asks of every run (its seed). Called once, first.
void page_setup();

// Before each run: the run's clock, its saved frames and its run file start afresh, and keys
// go to the program.
void page_run_begin();

// After each run: keys no longer go to it, its run file gets its end line, and this waits for
// the visitor to start the next.
void page_run_over();
