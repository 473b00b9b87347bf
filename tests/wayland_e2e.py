#!/usr/bin/python3
"""End to end on Wayland: ringflow with only WAYLAND_DISPLAY set, under weston (its x11 backend
in a private Xvfb, which gives it a seat; kiosk shell, pixman renderer). weston's output is an X
window, so xdotool types into it and screenshots read what the compositor showed. Also: a
compositor that accepts the connection and never answers holds the start-up only a few
seconds."""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

from harness import check, check_display_lost, finish, start_xvfb, wait_exit
from screen import plte, read_rgb_png

RINGFLOW = sys.argv[1]
RECORDER = sys.argv[2]
OUTPUT = (1600, 1000)
SEED = 1987


def start_weston(xname, runtime, shell="kiosk-shell.so", size=OUTPUT, scale=1):
    """weston on its own socket in `runtime`; returns (process, socket name) once it listens."""
    socket = f"ringflow-{os.getpid()}-{shell.split('-')[0]}-{scale}"
    log = open(os.path.join(runtime, socket + ".log"), "w")
    # No panel over the windows, a plain background, the screen never blanks, and a held key
    # repeats fast (after 0.2 s, 100 a second).
    config = os.path.join(runtime, "weston.ini")
    with open(config, "w") as f:
        f.write("[core]\nidle-time=0\n[shell]\npanel-position=none\nbackground-color=0xff336699\n"
                "[keyboard]\nrepeat-delay=200\nrepeat-rate=100\n")
    p = subprocess.Popen(["weston", "--backend=x11-backend.so", f"--shell={shell}", "--use-pixman",
                          f"--width={size[0] // scale}", f"--height={size[1] // scale}",
                          f"--scale={scale}", f"--socket={socket}",
                          f"--config={config}"],
                         env=dict(os.environ, DISPLAY=xname, XDG_RUNTIME_DIR=runtime),
                         stdout=log, stderr=subprocess.STDOUT)
    for _ in range(200):
        if os.path.exists(os.path.join(runtime, socket)) or p.poll() is not None:
            break
        time.sleep(0.05)
    return p, socket


def output_window(d, size=OUTPUT):
    """weston's output: the viewable X window of that size."""
    for _ in range(100):
        for w in d.screen().root.query_tree().children:
            g = w.get_geometry()
            if (g.width, g.height) == size and w.get_attributes().map_state == X.IsViewable:
                return w
        time.sleep(0.05)
    return None


def screenshot(w):
    g = w.get_geometry()
    raw = w.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data

    def px(x, y):
        i = (y * g.width + x) * 4
        return raw[i + 2], raw[i + 1], raw[i]  # BGRX
    return px


def wait_for(w, ok, timeout=3.0):
    """A screenshot of `w` once `ok` holds for it, or the last one after `timeout` seconds."""
    end = time.time() + timeout
    while True:
        px = screenshot(w)
        if ok(px) or time.time() > end:
            return px
        time.sleep(0.1)


def recorded_palettes(frames):
    """The colour table (6-bit) of each of the recorder's first frames for the seed."""
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        for n in range(1, frames + 1):
            path = os.path.join(tmp, "f.png")
            subprocess.run([RECORDER, "--seed", str(SEED), "--frames", str(n), path], check=True)
            out.append([tuple(c >> 2 for c in entry) for entry in plte(path)])
    return out


def output_geometry(size):
    """Where the picture lies in an output of `size` filled by the window: (left, width, height)."""
    return (size[0] - size[1] * 4 // 3) // 2, size[1] * 4 // 3, size[1]


def picture_checks(px, what, size=OUTPUT, origin=(0, 0), recorded=True):
    """Colours exact at the pixel centres against the recorder (unless keys changed them), each
    PC row whole physical rows (sharp, not a blurred upscale), black outside the figure.
    Returns the colours of the disc and the rings."""
    left, width, height = output_geometry(size)
    left += origin[0]

    def at(x, y):
        return tuple(c >> 2 for c in px(left + int((x + 0.5) * width / 320),
                                        origin[1] + int((y + 0.5) * height / 200)))
    check(at(10, 10) == (0, 0, 0) and at(309, 189) == (0, 0, 0),
          f"{what}: black outside the figure")
    # The disc (entry 1) at x 160 and the 64 rings (entries 2 to 65) at x 166 to 229.
    shown = [at(160, 100)] + [at(164 + k, 100) for k in range(2, 66)]
    if recorded:
        match = [n + 1 for n, pal in enumerate(PALETTES) if pal[1:66] == shown]
        check(bool(match), f"{what}: colours exactly the recorder's at one of its frames ({match})")
    check(at(160, 105) == shown[0] and at(159, 105) == shown[1] and at(161, 105) == shown[1],
          f"{what}: row 105 holds one disc pixel, at x 160")
    if height % 200 == 0:
        # Down a column across the rings each physical row is the colour of its PC row's centre.
        x = left + int((200 + 0.5) * width / 320)
        rows_per = height // 200
        blurred = [r for r in range(60 * rows_per, 140 * rows_per)
                   if tuple(c >> 2 for c in px(x, origin[1] + r)) != at(200, r // rows_per)]
        check(not blurred, f"{what}: each PC row is {rows_per} sharp rows ({len(blurred)} blended)")
    return shown


def find_window(px, size):
    """The ringflow window on the desktop shell: (left, top, right) of its content, the first
    row with a long run of pure black, and the top of the title bar above it."""
    for y in range(size[1]):
        run = 0
        for x in range(size[0] + 1):
            if x < size[0] and px(x, y) == (0, 0, 0):
                run += 1
                continue
            if run >= 640:
                title = y
                while title > 0 and max(px(x - 40, title - 1)) < 20:
                    title -= 1
                return x - run, y, x, title
            run = 0
    return None


def pictures_home(runtime):
    """A home whose pictures folder is Pics, for F12's screenshots."""
    home = f"{runtime}/home"
    os.makedirs(f"{home}/.config", exist_ok=True)
    os.makedirs(f"{home}/Pics", exist_ok=True)
    with open(f"{home}/.config/user-dirs.dirs", "w") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Pics"\n')
    return home


def main():
    global PALETTES
    PALETTES = recorded_palettes(150)
    runtime = tempfile.mkdtemp(prefix="ringflow-wayland-")
    os.chmod(runtime, 0o700)
    xvfb, xname = start_xvfb()
    xenv = dict(os.environ, DISPLAY=xname)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "SDL_VIDEODRIVER", "XDG_CONFIG_HOME")}
    env["XDG_RUNTIME_DIR"] = runtime
    d = display.Display(xname)
    weston = None
    try:
        # 1. The kiosk shell fills its output: at scale 1, and at scale 2 as on a HiDPI screen,
        # where the window must draw all the output's pixels itself.
        for scale in (1, 2):
            weston, socket = start_weston(xname, runtime, scale=scale)
            out = output_window(d)
            check(out is not None, f"scale {scale}: weston's output window is there")
            if out is None:
                return
            # weston draws the pointer into its output: park it in the bar, away from all we read.
            subprocess.run(["xdotool", "mousemove", "--window", str(out.id), "2", "2"],
                           env=xenv, check=True)
            # weston's seat takes keys once its window has the X focus.
            out.set_input_focus(X.RevertToParent, X.CurrentTime)
            d.sync()
            env["WAYLAND_DISPLAY"] = socket
            env["HOME"] = pictures_home(runtime)
            p = subprocess.Popen([RINGFLOW, "--seed", str(SEED)], env=env, stderr=subprocess.PIPE)
            time.sleep(1.5)
            check(p.poll() is None, f"scale {scale}: ringflow runs with only WAYLAND_DISPLAY")
            px = screenshot(out)
            left, width, _ = output_geometry(OUTPUT)
            bars = [px(left - 5, 500), px(left + width + 5, 500), px(OUTPUT[0] - 3, OUTPUT[1] - 3)]
            check(all(c == (0, 0, 0) for c in bars), f"scale {scale}: black bars either side")
            picture_checks(px, f"scale {scale}")

            if scale == 1:
                # Our own window, with no GL behind it (SDL would load EGL and a software GL; it is
                # linked for X11, never started here).
                maps = open(f"/proc/{p.pid}/maps").read()
                heavy = sorted({lib for lib in ("libEGL", "libGL", "libLLVM")
                                if lib in maps})
                check(not heavy, f"no GL loaded ({heavy})")
                # Keys: "f" held for 2 s repeats at the compositor's rate, and 130 presses take
                # red to 0 in every ring; without the repeat it would be one press.
                subprocess.run(["xdotool", "keydown", "f", "sleep", "2", "keyup", "f"], env=xenv,
                               check=True)
                time.sleep(0.3)
                shown = picture_checks(screenshot(out), "after f held", recorded=False)
                check(all(c[0] == 0 for c in shown), "after f held red is gone")
                check(any(c != (0, 0, 0) for c in shown), "green and blue still flow")

            if scale == 2:
                # F12: the picture as the buffer holds it, every output pixel of it, once the
                # oscillators are stopped (speeds start at 64 to 95) so that it holds still.
                for _ in range(24):
                    subprocess.run(["xdotool", "type", "--delay", "1", "asd" * 5], env=xenv,
                                   check=True)
                    time.sleep(0.05)
                time.sleep(0.3)
                subprocess.run(["xdotool", "key", "F12"], env=xenv, check=True)
                time.sleep(0.5)
                shots = glob.glob(f"{env['HOME']}/Pics/ringflow-*.png")
                check(len(shots) == 1, f"scale 2: F12 writes a screenshot ({shots})")
                if shots:
                    w, h, rows = read_rgb_png(shots[0])
                    left, width, _ = output_geometry(OUTPUT)
                    px = screenshot(out)
                    top = (OUTPUT[1] - h) // 2
                    same = all(tuple(rows[y][x * 3:x * 3 + 3]) == px(left + x, top + y)
                               for y in range(0, h, 7) for x in range(0, w, 7))
                    check(w == width and same,
                          f"scale 2: at the output's pixels, the window's picture ({w}x{h})")

            t = time.time()
            subprocess.run(["xdotool", "key", "Escape"], env=xenv, check=True)
            status = wait_exit(p, 3)
            err = p.stderr.read().decode()
            check(status == 0 and time.time() - t < 1.0,
                  f"scale {scale}: ESC ends it with status 0 ({status}, {time.time() - t:.2f} s)"
                  f" {err.strip()}")
            if scale == 2:
                break
            weston.terminate()
            weston.wait()

        # 2. SIGTERM ends it with 128 + 15; then the compositor goes away under it: one line,
        # status 1.
        p = subprocess.Popen([RINGFLOW], env=env, stderr=subprocess.PIPE)
        time.sleep(1.0)
        p.send_signal(signal.SIGTERM)
        status = wait_exit(p, 3)
        err = p.stderr.read().decode()
        check(status == 143, f"SIGTERM ends it with status 143 ({status}) {err.strip()}")
        p = subprocess.Popen([RINGFLOW], env=env, stderr=subprocess.PIPE)
        time.sleep(1.0)
        weston.terminate()
        weston.wait()
        weston = None
        check_display_lost(p, "compositor")

        # 3. On the desktop shell: a decorated window of the size that suits the output, which
        # its close button ends with 0.
        weston, socket = start_weston(xname, runtime, shell="desktop-shell.so")
        out = output_window(d)
        check(out is not None, "desktop: weston's output window is there")
        if out is None:
            return
        env["WAYLAND_DISPLAY"] = socket
        p = subprocess.Popen([RINGFLOW, "--seed", str(SEED)], env=env, stderr=subprocess.PIPE)
        time.sleep(2.0)
        px = screenshot(out)
        win = find_window(px, OUTPUT)
        check(win is not None and win[2] - win[0] == 960 and win[1] > win[3],
              f"desktop: a window 960 wide under a title bar ({win})")
        if win is not None:
            left, top, right, title = win
            picture_checks(px, "desktop 960x720", size=(960, 720), origin=(left, top))
            # F11 to fullscreen and back: new buffers at each size, drawn whole.
            out.set_input_focus(X.RevertToParent, X.CurrentTime)
            d.sync()
            for what in ("fullscreen", "windowed again"):
                subprocess.run(["xdotool", "key", "F11"], env=xenv, check=True)
                # Fullscreen covers the blue background; windowed, the window is back.
                px = wait_for(out, (lambda px: px(3, 3) == (0, 0, 0)) if what == "fullscreen"
                              else (lambda px: find_window(px, OUTPUT) == win))
                if what == "fullscreen":
                    picture_checks(px, f"desktop {what}")
                else:
                    check(find_window(px, OUTPUT) == win, f"desktop {what}: where it was")
                    picture_checks(px, f"desktop {what}", size=(960, 720), origin=(left, top))
            # The close button is the last of the title bar's buttons. The pointer comes in from
            # outside weston's output, as weston follows it only from there.
            subprocess.run(["xdotool", "mousemove", "1910", "1070", "sleep", "0.1", "mousemove",
                            "--window", str(out.id), str(right - 16), str((title + top) // 2),
                            "sleep", "0.1", "click", "1"], env=xenv, check=True)
            status = wait_exit(p, 3)
            err = p.stderr.read().decode()
            check(status == 0, f"desktop: the close button ends it with status 0 ({status}) {err}")
        else:
            p.kill()
            p.wait()

        # 4. A socket that accepts and never answers, with no terminal to fall back on: one
        # line within a few seconds, status 1.
        silent = subprocess.Popen(["socat", "-u", f"UNIX-LISTEN:{runtime}/silent,fork",
                                   "OPEN:/dev/null"], stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(os.path.join(runtime, "silent")):
                break
            time.sleep(0.05)
        t = time.time()
        p = subprocess.Popen([RINGFLOW], env=dict(env, WAYLAND_DISPLAY="silent"),
                             stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        status = wait_exit(p, 8)
        err = p.stderr.read().decode()
        silent.terminate()
        silent.wait()
        check(status == 1 and time.time() - t < 6 and err.count("\n") == 1
              and "not answer" in err,
              f"a compositor that never answers: one line and status 1 within a few seconds"
              f" ({status}, {time.time() - t:.1f} s) {err.strip()}")
    finally:
        d.close()
        if weston:
            weston.terminate()
            weston.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(runtime, ignore_errors=True)


main()
finish()
