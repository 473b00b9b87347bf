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

from harness import Png, check, check_display_lost, finish, keep_view, start_xvfb, wait_exit
from weston import (find_window, output_geometry, output_window, picture_checks, picture_faults,
                    recorded_palettes, screenshot, start_weston, wait_for)

RINGFLOW = sys.argv[1]
RECORDER = sys.argv[2]
OUTPUT = (1600, 1000)
SEED = 1987


def pictures_home(runtime):
    """A home whose pictures folder is Pics, for F12's screenshots."""
    home = f"{runtime}/home"
    os.makedirs(f"{home}/.config", exist_ok=True)
    os.makedirs(f"{home}/Pics", exist_ok=True)
    with open(f"{home}/.config/user-dirs.dirs", "w") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Pics"\n')
    return home


def picture_right(px, palettes=None, size=OUTPUT, origin=(0, 0)):
    """Whether the picture in an area of `size` at `origin` passes all of picture_faults()."""
    return all(ok for ok, _ in picture_faults(px, palettes, size, origin)[0])


def wait_for_a_run(out):
    """Waits until a run's picture is on the output and moving: right, in many colours, and
    other colours than a moment before (a run that has ended may leave its last frame)."""
    last = []

    def moving(px):
        faults, shown = picture_faults(px)
        ok = all(good for good, _ in faults) and len(set(shown)) > 8
        moved = ok and bool(last) and shown != last[-1]
        last[:] = [shown] if ok else []
        return moved
    wait_for(out, moving)


def main():
    # Two minutes of frames: the longest a run here may take on a busy machine.
    palettes = recorded_palettes(RECORDER, SEED, 2200)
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
            out = output_window(d, OUTPUT)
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
            px = wait_for(out, lambda px: picture_right(px, palettes))
            check(p.poll() is None, f"scale {scale}: ringflow runs with only WAYLAND_DISPLAY")
            left, _, width, _ = output_geometry(OUTPUT)
            bars = [px(left - 5, 500), px(left + width + 5, 500), px(OUTPUT[0] - 3, OUTPUT[1] - 3)]
            check(all(c == (0, 0, 0) for c in bars), f"scale {scale}: black bars either side")
            picture_checks(px, f"scale {scale}", palettes)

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
                px = wait_for(out, lambda px: all(c[0] == 0 for c in picture_faults(px)[1]))
                shown = picture_checks(px, "after f held")
                check(all(c[0] == 0 for c in shown), "after f held red is gone")
                check(any(c != (0, 0, 0) for c in shown), "green and blue still flow")

            if scale == 2:
                bar = lambda px: sum(px(x, y) == (255, 255, 255)  # noqa: E731
                                     for y in range(0, OUTPUT[1], 2) for x in range(0, 130, 2))

                def view(name, px):
                    keep_view(name, OUTPUT[0], OUTPUT[1], px)
                # The hint on the bar from the start; F1's keys, F1 again, and Pause's word.
                px = wait_for(out, lambda px: bar(px) > 20, 10)
                check(bar(px) > 20, f"scale 2: the hint on the bar ({bar(px)} lit)")
                view("wayland-hint", px)
                subprocess.run(["xdotool", "key", "F1"], env=xenv, check=True)
                px = wait_for(out, lambda px: bar(px) > 300, 10)
                check(bar(px) > 300, f"scale 2: F1 shows the keys on the bar ({bar(px)} lit)")
                view("wayland-keys", px)
                subprocess.run(["xdotool", "key", "F1"], env=xenv, check=True)
                check(bar(wait_for(out, lambda px: bar(px) == 0, 10)) == 0, "scale 2: F1 again takes them away")
                subprocess.run(["xdotool", "key", "Pause"], env=xenv, check=True)
                px = wait_for(out, lambda px: bar(px) > 20, 10)
                check(bar(px) > 20, f"scale 2: Pause says so on the bar ({bar(px)} lit)")
                view("wayland-paused", px)
                time.sleep(0.3)
                check(screenshot(out)(OUTPUT[0] // 2, OUTPUT[1] // 2) == px(OUTPUT[0] // 2, OUTPUT[1] // 2),
                      "scale 2: and the picture holds still")
                subprocess.run(["xdotool", "key", "z"], env=xenv, check=True)
                check(bar(wait_for(out, lambda px: bar(px) == 0, 10)) == 0, "scale 2: a key lets it go on")
                # F12: the picture as the buffer holds it, every output pixel of it, once the
                # oscillators are stopped (speeds start at 64 to 95) so that it holds still.
                for _ in range(24):
                    subprocess.run(["xdotool", "type", "--delay", "1", "asd" * 5], env=xenv,
                                   check=True)
                    time.sleep(0.05)
                time.sleep(0.3)
                subprocess.run(["xdotool", "key", "F12"], env=xenv, check=True)
                # The file is written beside the picture; its line on the bar once it is there
                # (the kiosk shows the window fullscreen).
                lit = bar(wait_for(out, lambda px: bar(px) > 50, 30))
                shots = glob.glob(f"{env['HOME']}/Pics/ringflow-*.png")
                check(len(shots) == 1, f"scale 2: F12 writes a screenshot ({shots})")
                check(lit > 50, f"scale 2: and says so on the black bar, in fullscreen ({lit} lit)")
                # The picture without the line, for the file to match.
                wait_for(out, lambda px: bar(px) == 0, 30)
                if shots:
                    png = Png(shots[0])
                    w, h = png.width, png.height
                    left, top, width, _ = output_geometry(OUTPUT)
                    px = screenshot(out)
                    same = all(png.px(x, y) == px(left + x, top + y)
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
        wait_for_a_run(out)  # its signals are caught by then
        p.send_signal(signal.SIGTERM)
        status = wait_exit(p, 3)
        err = p.stderr.read().decode()
        check(status == 143, f"SIGTERM ends it with status 143 ({status}) {err.strip()}")
        p = subprocess.Popen([RINGFLOW], env=env, stderr=subprocess.PIPE)
        wait_for_a_run(out)
        weston.terminate()
        weston.wait()
        weston = None
        check_display_lost(p, "compositor")

        # 3. On the desktop shell: a decorated window of the size that suits the output, which
        # its close button ends with 0.
        weston, socket = start_weston(xname, runtime, shell="desktop")
        out = output_window(d, OUTPUT)
        check(out is not None, "desktop: weston's output window is there")
        if out is None:
            return
        env["WAYLAND_DISPLAY"] = socket
        p = subprocess.Popen([RINGFLOW, "--seed", str(SEED)], env=env, stderr=subprocess.PIPE)
        def window_drawn(px):
            w = find_window(px, OUTPUT)
            return (w is not None and w[2] - w[0] == 960 and
                    picture_right(px, palettes, (960, 720), w[:2]))
        px = wait_for(out, window_drawn)
        win = find_window(px, OUTPUT)
        check(win is not None and win[2] - win[0] == 960 and win[1] > win[3],
              f"desktop: a window 960 wide under a title bar ({win})")
        if win is not None:
            left, top, right, title = win
            picture_checks(px, "desktop 960x720", palettes, (960, 720), (left, top))
            # F11 to fullscreen and back: new buffers at each size, drawn whole.
            out.set_input_focus(X.RevertToParent, X.CurrentTime)
            d.sync()
            for what in ("fullscreen", "windowed again"):
                subprocess.run(["xdotool", "key", "F11"], env=xenv, check=True)
                # Fullscreen covers the blue background; windowed, the window is back.
                # Once the picture is drawn at the new size.
                px = wait_for(out, (lambda px: px(3, 3) == (0, 0, 0) and
                                    picture_right(px, palettes)) if what == "fullscreen"
                              else (lambda px: find_window(px, OUTPUT) == win and
                                    picture_right(px, palettes, (960, 720), (left, top))))
                if what == "fullscreen":
                    picture_checks(px, f"desktop {what}", palettes)
                else:
                    check(find_window(px, OUTPUT) == win, f"desktop {what}: where it was")
                    picture_checks(px, f"desktop {what}", palettes, (960, 720), (left, top))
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
