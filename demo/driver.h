// driver.h: the program's entry, its animation state and the way back to text mode.
#pragma once

namespace demo {

// The animation state, one instance for the whole run; per channel 0 red, 1 green, 2 blue.
extern double phase[3];   // oscillator angle, kept in [0, two_pi) by each palette step
extern int speed[3];      // phase advance per palette step, in 1/1024 radian; 0 to 1023
extern int level[3];      // oscillator output, 1 to 63, before brightness
extern int brightness[3]; // factor out of 127 applied to level; 0 to 127
extern double pi, two_pi;

// The program: start-up, the main loop until ESC, text mode again. Arguments are ignored;
// returns the exit status 0. Called by the platform's start-up once the PC is booted. Sets
// the state's start values on entry, so it can be run again in the same process.
int main(int argc, char** argv);

// Back to 80 x 25 colour text mode.
void restore_text_mode();

} // namespace demo
