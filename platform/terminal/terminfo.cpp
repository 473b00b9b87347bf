// What terminfo says about the terminal. Apart from the rest of the host: <term.h> defines
// macros by the names of every capability.
#include "platform/terminal/blocks.h"

#include <term.h>
#include <unistd.h>

bool terminfo_direct_colour() {
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != 0) return false;
    return tigetflag("RGB") > 0 || tigetflag("Tc") > 0;
}
