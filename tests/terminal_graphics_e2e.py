#!/usr/bin/python3
"""End to end: ringflow in the real kitty (its graphics protocol) and the real xterm (sixel, as
a VT340) under Xvfb, both of 80 x 24 cells of 10 x 20 pixels. It finds what the terminal can
show by itself; the screenshot's colours at the picture's pixel centres are those of the
recorder's frame for the seed (exact in kitty, within 2/255 in sixel, whose colours are whole
percents); resized, it draws again at the new size; keys act; ESC leaves the screen as it was
and the terminal's settings restored."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import display

from harness import PATIENCE, Png, check, finish, grab, start_xvfb, wait_until
from screen import Layout, model_frames

RINGFLOW, RECORDER = sys.argv[1], sys.argv[2]
SEED = 1987
FRAMES = model_frames(RECORDER, SEED, 200)


def indices():
    """The picture's palette indices, 320 x 200, from the recorder's indexed PNG."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([RECORDER, "--seed", str(SEED), f"{tmp}/f.png"], check=True)
        return [bytes(row) for row in Png(f"{tmp}/f.png").rows]


PIXELS = indices()


def shot(d, w, h):
    """The screen's top-left w x h pixels as a function (x, y) -> (r, g, b)."""
    return grab(d.screen().root, 0, 0, w, h)


def centres(layout):
    """(source x, y, screen x, y) for every source pixel some screen pixel shows unblended."""
    return [(sx, sy, *layout.at(sx, sy)) for sy in range(200) for sx in range(320)
            if layout.at(sx, sy)]


def frame_of(px, layout, tolerance):
    """The first model frame whose colours the rings along row 100 show, within tolerance."""
    rings = []
    for k in range(1, 66):
        at = layout.at(160 if k == 1 else 164 + k, 100)
        if at:
            rings.append((k - 1, px(*at)))
    near = lambda a, b: all(abs(p - q) <= tolerance for p, q in zip(a, b))
    if len(rings) < 48:
        return None
    return next((n for n, f in enumerate(FRAMES) if all(near(f[k], c) for k, c in rings)), None)


def worst(px, layout, frame, tolerance):
    """How many pixel centres are off the frame's colours by more than the tolerance, and the
    largest difference of any component."""
    colours = [(0, 0, 0)] + FRAMES[frame] + [(0, 0, 0)] * 190
    off, most = 0, 0
    for sx, sy, x, y in centres(layout):
        d = max(abs(p - q) for p, q in zip(px(x, y), colours[PIXELS[sy][sx]]))
        most = max(most, d)
        off += d > tolerance
    return off, most


def shown_exactly(d, width, height, layout, tolerance):
    """Screenshots until one shows a frame of the model within the tolerance at every pixel
    centre, for the harness's patience: a shot may catch the terminal between two frames, or
    before the picture has come whole. The last shot, its frame (or None), how many centres are
    off it and the largest difference."""
    end = time.monotonic() + PATIENCE
    while True:
        time.sleep(0.2)
        px = shot(d, width, height)
        frame = frame_of(px, layout, tolerance)
        off, most = worst(px, layout, frame, tolerance) if frame is not None else (None, None)
        if off == 0 or time.monotonic() > end:
            return px, frame, off, most


def run(name, command, size, tolerance, state, resize=True):
    xvfb, disp = start_xvfb(screen="1024x768x24")
    d = None
    env = dict(os.environ, DISPLAY=disp, LIBGL_ALWAYS_SOFTWARE="1")
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("TMUX", None)
    env.pop("STY", None)
    for f in ("ws", "status", "before", "after"):
        if os.path.exists(f"{state}/{f}"):
            os.remove(f"{state}/{f}")
    script = (f"stty -g > {state}/before; echo ringflow in {name}; "
              f"python3 -c 'import fcntl, termios, struct; "
              f"print(*struct.unpack(\"HHHH\", fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8))))'"
              f" > {state}/ws.part; mv {state}/ws.part {state}/ws; sleep 1; "
              f"env -u DISPLAY {RINGFLOW} --seed {SEED}; echo $? > {state}/status; "
              f"stty -g > {state}/after.part; mv {state}/after.part {state}/after; sleep 60")
    term = subprocess.Popen([*command, "sh", "-c", script], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: os.path.exists(f"{state}/ws"))
        rows, cols, xpixel, ypixel = map(int, open(f"{state}/ws").read().split())
        width, height = xpixel // cols * cols, ypixel // rows * rows
        check((cols, rows, width, height) == size,
              f"{name}: {size[0]} x {size[1]} cells, {size[2]} x {size[3]} pixels "
              f"({cols} x {rows}, {width} x {height})")
        d = display.Display(disp)
        time.sleep(0.5)
        before = shot(d, width, height)
        before_all = [before(x, y) for y in range(0, height, 2) for x in range(0, width, 2)]
        layout = Layout(width, height)

        # The picture, as the recorder has it for some frame, once the hint at the start has
        # gone from its foot where it covers the picture (no key takes it away here: a key
        # would cost the program a turn).
        px, frame, off, most = shown_exactly(d, width, height, layout, tolerance)
        check(frame is not None and off == 0,
              f"{name}: every pixel centre shows frame {frame} of the recorder's, within "
              f"{tolerance}/255 ({off} off, largest difference {most})")
        bars = [(0, 0), (layout.x - 1, height // 2), (layout.x + layout.width, height // 2),
                (width - 1, height - 1)]
        check(all(px(x, y) == (0, 0, 0) for x, y in bars), f"{name}: black bars beside it")
        # Nothing of the terminal's own background beside the picture: the image covers the
        # cells it is in, black beyond the picture.
        beside = [(x, y) for y in range(0, height, 3) for x in range(0, width, 3)
                  if not (layout.x <= x < layout.x + layout.width
                          and layout.y <= y < layout.y + layout.height) and px(x, y) != (0, 0, 0)]
        check(not beside, f"{name}: black all round the picture ({len(beside)} pixels not, "
              f"{beside[:3]})")

        # Resized, it draws again at the new size, in the whole cells it has. (Not where that
        # is smaller: xterm then loses the main screen's lines, which the last check compares.)
        if resize:
            win = subprocess.run(["xdotool", "search", "--pid", str(term.pid)], env=env,
                                 capture_output=True, text=True).stdout.split()
            subprocess.run(["xdotool", "windowsize", win[-1], "1000", "600"], env=env)
            cw, ch = width // cols, height // rows
            big_w, big_h = 1000 // cw * cw, 600 // ch * ch
            big = Layout(big_w, big_h)
            px, frame, off, most = shown_exactly(d, big_w, big_h, big, tolerance)
            outside = [(x, y) for x in range(0, big_w, 5) for y in range(0, big_h, 5)
                       if not big.x <= x < big.x + big.width]
            check(frame is not None and off == 0
                  and all(px(x, y) == (0, 0, 0) for x, y in outside),
                  f"{name}: resized to {big_w} x {big_h}, drawn again there, frame {frame} "
                  f"({off} off, largest difference {most})")
            layout = big
        else:
            big_w, big_h = width, height

        # Keys act: red's brightness all the way down leaves no red in the picture.
        # A key each 12 ms: fewer than the 15 the PC's buffer holds come in a tick.
        subprocess.run(["xdotool", "type", "--delay", "12", "f" * 135], env=env, check=True)
        lit = []

        def red_gone():
            px = shot(d, big_w, big_h)
            lit[:] = [px(x, y) for _, _, x, y in centres(layout)[::7]]
            return all(c[0] == 0 for c in lit) and any(c[1] or c[2] for c in lit)
        check(wait_until(red_gone),
              f"{name}: f lowers red's brightness to nothing, green and blue still lit "
              f"({sorted(set(lit))[-3:]})")

        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
        wait_until(lambda: os.path.exists(f"{state}/after"))
        status = open(f"{state}/status").read().strip() if os.path.exists(f"{state}/status") else None
        restored = (os.path.exists(f"{state}/after")
                    and open(f"{state}/before").read() == open(f"{state}/after").read())
        check(status == "0" and restored, f"{name}: ESC ends it with status 0, settings restored ({status})")
        time.sleep(0.5)
        # Where the window is, at both sizes.
        after = shot(d, width, height)
        same = sum(after(x, y) != c for (x, y), c in
                   zip(((x, y) for y in range(0, height, 2) for x in range(0, width, 2)), before_all)
                   if x < 1000 and y < 600)
        check(same == 0, f"{name}: the screen is as it was before, no picture left ({same} pixels differ)")
    finally:
        if d:
            d.close()
        term.kill()
        term.wait()
        xvfb.kill()
        xvfb.wait()


def kitty_in_tmux(state):
    """kitty's graphics through tmux (allow-passthrough on, kitty forced): the picture in the
    pane, centred and exact, the pane's title not taken from the commands; ESC leaves nothing
    (but the shell's cursor, in the first row)."""
    xvfb, disp = start_xvfb(screen="1024x768x24")
    d = None
    env = dict(os.environ, DISPLAY=disp, LIBGL_ALWAYS_SOFTWARE="1")
    for k in ("WAYLAND_DISPLAY", "TMUX", "STY"):
        env.pop(k, None)
    sock = f"{state}/tmux"
    with open(f"{state}/tmux.conf", "w") as f:
        f.write("set -g allow-passthrough on\nset -g status off\n")
    if os.path.exists(f"{state}/status"):
        os.remove(f"{state}/status")
    inner = (f"tmux -S {sock} -f {state}/tmux.conf new-session 'env -u DISPLAY "
             f"RINGFLOW_TERMINAL_GRAPHICS=kitty {RINGFLOW} --seed {SEED}; echo $? > {state}/status; "
             f"sleep 60'")
    term = subprocess.Popen(["kitty", *KITTY, "sh", "-c", inner], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tmux = lambda *a: subprocess.run(["tmux", "-S", sock, *a], capture_output=True, text=True).stdout
    try:
        d = display.Display(disp)
        layout = Layout(800, 480)  # the pane: all of the window's 80 x 24 cells of 10 x 20
        px, frame, off, most = shown_exactly(d, 800, 480, layout, 0)
        title = tmux("display", "-p", "#{pane_title}").strip()
        check(frame is not None and off == 0 and not title.startswith("G"),
              f"kitty in tmux: every pixel centre of the pane's picture shows frame {frame} "
              f"({off} off, largest difference {most}); the pane's title {title!r}")
        tmux("send-keys", "Escape")
        wait_until(lambda: os.path.exists(f"{state}/status"))
        time.sleep(0.5)
        px = shot(d, 800, 480)
        left = sum(px(x, y) != (0, 0, 0) for y in range(20, 480, 2) for x in range(0, 800, 2))
        status = open(f"{state}/status").read().strip() if os.path.exists(f"{state}/status") else None
        check(status == "0" and left == 0,
              f"kitty in tmux: ESC ends it ({status}), no picture left ({left} pixels lit)")
    finally:
        if d:
            d.close()
        subprocess.run(["tmux", "-S", sock, "kill-server"], capture_output=True)
        term.kill()
        term.wait()
        xvfb.kill()
        xvfb.wait()


KITTY = ["--config", "NONE", "-o", "font_family=DejaVu Sans Mono", "-o", "font_size=12",
         "-o", "adjust_line_height=1", "-o", "placement_strategy=top-left",
         "-o", "window_padding_width=0", "-o", "initial_window_width=80c",
         "-o", "initial_window_height=24c", "-o", "remember_window_size=no",
         "-o", "cursor_blink_interval=0", "-o", "enable_audio_bell=no",
         "-o", "linux_display_server=x11"]


def main():
    with tempfile.TemporaryDirectory() as state:
        if shutil.which("kitty"):
            run("kitty", ["kitty", *KITTY], (80, 24, 800, 480), 0, state)
            if shutil.which("tmux"):
                kitty_in_tmux(state)
        else:
            check(False, "kitty is installed")
        if shutil.which("xterm"):
            run("xterm", ["xterm", "-ti", "vt340", "-b", "0", "-bw", "0",
                          "-fa", "DejaVu Sans Mono:pixelsize=16", "-xrm", "XTerm*scaleHeight: 1.05",
                          "-geometry", "80x24+0+0", "+sb", "-e"],
                (80, 24, 800, 480), 2, state)
            # Cells of 8 x 17, that neither the picture's size nor its place divide.
            run("xterm 120x45", ["xterm", "-ti", "vt340", "-b", "0", "-bw", "0",
                                 "-fa", "DejaVu Sans Mono", "-fs", "10",
                                 "-geometry", "120x45+0+0", "+sb", "-e"],
                (120, 45, 960, 765), 2, state, resize=False)
        else:
            check(False, "xterm is installed")


main()
finish()
