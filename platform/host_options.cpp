// The command line's wishes for the live hosts, as the start-up filled them.
#include "platform/host_options.h"

HostOptions host_options;
