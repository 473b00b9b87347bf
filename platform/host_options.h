// host_options.h: the command line's wishes for the live hosts.
#pragma once

#include <cstdint>

// How the user asked the live hosts to present the PC, from the command line. The start-up
// fills it before pc_start(); hosts read it when they open the display. Its defaults are what
// the program does with no options.
struct HostOptions {
    bool fullscreen = false;     // window: start in desktop fullscreen
    int width = 0, height = 0;   // window: inner size; 0 x 0: chosen to suit the screen
    bool root = false;           // screensaver: draw on the (virtual) root window
    unsigned long window_id = 0; // screensaver: draw into this X window; 0: none
    std::int64_t seed = -1;      // calendar seconds the program sees at start; -1: real time
    const char* terminal_graphics = nullptr; // terminal: "kitty", "sixel" or "blocks"; null: auto
    const char* playing = nullptr;           // --play: the saved run shown; null: a live run
};
extern HostOptions host_options;
