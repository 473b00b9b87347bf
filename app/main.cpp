// ringflow: the start-up. Boots the emulated PC on a window if a display can be reached,
// otherwise in the terminal it was started from, and runs the program.
#include "demo/driver.h"
#include "platform/host.h"
#include "platform/sdl_host.h"
#include "platform/term_host.h"

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string why;
    const Host* host = nullptr;
    if (sdl_available(why))
        host = &sdl_host;
    else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        host = &term_host;
    if (!host) {
        std::fprintf(stderr, "ringflow: no display to open (%s) and no terminal to run in\n",
                     why.c_str());
        return 1;
    }
    pc_start(host);
    return demo::main(argc, argv);
}
