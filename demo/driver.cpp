/*
 * Sets up the state, palette and figure once, then animates the still picture by rewriting the
 * palette on each turn of the loop.
 */
#include "driver.h"

#include "figure.h"
#include "keys.h"
#include "palette.h"
#include "platform/pc.h"

#include <cmath>

namespace demo {

double phase[3];
int speed[3];
int level[3];
int brightness[3];
double pi, two_pi;

void restore_text_mode() {
    set_video_mode(0x03);
}

int main(int, char**) {
    for (int i = 0; i < 3; ++i) phase[i] = 0.0, speed[i] = 0, level[i] = 0, brightness[i] = 127;

    // Comes before randomize_channels and draw_figure, as both scale by two_pi.
    pi = std::atan(1.0) * 4.0;
    two_pi = pi * 2.0;
    randomize_channels();
    set_video_mode(0x13);
    update_palette();
    draw_figure();

    int key = 0;
    while (key != 27) {
        if (key_waiting()) {
            key = wait_key();
            // Scan code 27 becomes 283 here, so it cannot pass for ESC.
            if (key == 0) key = wait_key() | 0x100;
            handle_key(key);
        } else {
            pause_ms(10);
        }
        update_palette();
    }

    restore_text_mode();
    return 0;
}

} // namespace demo
