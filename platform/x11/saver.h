// x11/saver.h: the PC drawn into a window it is given, as screensavers run their hacks.
#pragma once

#include "platform/host.h"

extern const Host xsaver_host;

// Whether the start-up should choose the screensaver host: --root or --window-id given, or
// XSCREENSAVER_WINDOW set in the environment.
bool xsaver_wanted();
