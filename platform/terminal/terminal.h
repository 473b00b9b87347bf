// terminal/terminal.h: the PC in the terminal it was started from, for machines without a display.
//
// The picture is drawn on the alternate screen, with half blocks (terminal/blocks.h) or in
// the terminal's pixels (terminal/image.h); keys are read in raw mode and decoded
// (terminal/keys.h). Every way out, fatal signals and uncaught
// exceptions included, leaves the terminal as it was found; a job moved to the background
// keeps its hands off the terminal until it is in the foreground again.
#pragma once

#include "platform/host.h"

extern const Host term_host;
