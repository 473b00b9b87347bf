// x11/saver.h: the PC drawn into a window it is given, as screensavers run their hacks.
#pragma once

#include "platform/host.h"

extern const Host xsaver_host;

// Whether the start-up should choose the screensaver host: --root or a window id given (on the
// command line or in XSCREENSAVER_WINDOW, as the command line's parser read them).
bool xsaver_wanted();
