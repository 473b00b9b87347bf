// x11/saver.h: the PC drawn into a window it is given, as screensavers run their hacks.
#pragma once

#include "platform/host.h"

extern const Host xsaver_host;
