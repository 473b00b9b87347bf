// The page's start-up (WebAssembly): runs the program on the page's host, again each time the
// visitor starts it after it ended.
#include "demo/driver.h"
#include "platform/web/page.h"

#include <csetjmp>

int main() {
    page_setup();
    for (;;) {
        page_run_begin();
        pc_start(&web_host);
        if (setjmp(page_run_end) == 0) demo::main(0, nullptr);
        page_run_over();
    }
}
