#!/usr/bin/python3
"""End to end on Wayland: ringflow with only WAYLAND_DISPLAY set, under weston (its x11 backend
in a private Xvfb, which gives it a seat; kiosk shell, pixman renderer). weston's output is an X
window, so xdotool types into it and screenshots read what the compositor showed."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

from harness import check, finish, start_xvfb

RINGFLOW = sys.argv[1]
RECORDER = sys.argv[2]
OUTPUT = (1600, 1000)
SEED = 1987


def start_weston(xname, runtime, shell="kiosk-shell.so", size=OUTPUT):
    """weston on its own socket in `runtime`; returns (process, socket name) once it listens."""
    socket = f"ringflow-{os.getpid()}-{shell.split('-')[0]}"
    log = open(os.path.join(runtime, socket + ".log"), "w")
    p = subprocess.Popen(["weston", "--backend=x11-backend.so", f"--shell={shell}", "--use-pixman",
                          f"--width={size[0]}", f"--height={size[1]}", f"--socket={socket}",
                          "--idle-time=0", "--no-config"],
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


def recorded_palettes(frames):
    """The colour table (6-bit) of each of the recorder's first frames for the seed."""
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        for n in range(1, frames + 1):
            path = os.path.join(tmp, "f.png")
            subprocess.run([RECORDER, "--seed", str(SEED), "--frames", str(n), path], check=True)
            data = open(path, "rb").read()
            i = 8
            while i < len(data):
                length, kind = struct.unpack(">I4s", data[i:i + 8])
                if kind == b"PLTE":
                    plte = data[i + 8:i + 8 + length]
                    out.append([tuple(c >> 2 for c in plte[k * 3:k * 3 + 3]) for k in range(256)])
                    break
                i += 12 + length
    return out


def wait_exit(p, timeout):
    try:
        return p.wait(timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return None


def main():
    runtime = tempfile.mkdtemp(prefix="ringflow-wayland-")
    os.chmod(runtime, 0o700)
    xvfb, xname = start_xvfb()
    weston = None
    try:
        weston, socket = start_weston(xname, runtime)
        check(weston.poll() is None and os.path.exists(os.path.join(runtime, socket)),
              "weston listens on its socket")
        d = display.Display(xname)
        out = output_window(d)
        check(out is not None, "weston's output window is there")
        if out is None:
            return
        xenv = dict(os.environ, DISPLAY=xname)
        # weston draws the pointer into its output: park it in the bar, away from all we read.
        subprocess.run(["xdotool", "mousemove", "--window", str(out.id), "2", "2"], env=xenv,
                       check=True)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SDL_VIDEODRIVER")}
        env.update(WAYLAND_DISPLAY=socket, XDG_RUNTIME_DIR=runtime)

        # 1. The picture: fitted at 4:3 in the kiosk's fullscreen, colours exact.
        p = subprocess.Popen([RINGFLOW, "--seed", str(SEED)], env=env, stderr=subprocess.PIPE)
        time.sleep(1.5)
        check(p.poll() is None, "ringflow runs on Wayland alone")
        px = screenshot(out)
        # 1333 x 1000 at x 133: each PC pixel 4.17 wide and 5 tall.
        left, width, height = (OUTPUT[0] - OUTPUT[1] * 4 // 3) // 2, OUTPUT[1] * 4 // 3, OUTPUT[1]
        at = lambda x, y: tuple(c >> 2 for c in px(left + int((x + 0.5) * width / 320),
                                                    int((y + 0.5) * height / 200)))
        bars = [px(left - 5, 500), px(left + width + 5, 500), px(OUTPUT[0] - 3, OUTPUT[1] - 3)]
        check(all(c == (0, 0, 0) for c in bars), f"black bars either side ({bars})")
        check(at(10, 10) == (0, 0, 0) and at(309, 189) == (0, 0, 0), "black outside the figure")
        # The disc (entry 1) at x 160 and the 64 rings (entries 2 to 65) at x 166 to 229.
        shown = [at(160, 100)] + [at(164 + k, 100) for k in range(2, 66)]
        palettes = recorded_palettes(60)
        match = [n + 1 for n, pal in enumerate(palettes) if pal[1:66] == shown]
        check(bool(match), f"the colours are exactly the recorder's at one of its frames ({match})")
        check(at(160, 105) == shown[0] and at(159, 105) == shown[1] and at(161, 105) == shown[1],
              "row 105 holds one disc pixel, at x 160")

        # 2. Keys: 130 presses of "f" take red to 0 in every ring.
        out.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        subprocess.run(["xdotool", "type", "--delay", "8", "f" * 130], env=xenv, check=True)
        time.sleep(0.5)
        px = screenshot(out)
        shown = [at(160, 100)] + [at(164 + k, 100) for k in range(2, 66)]
        check(all(c[0] == 0 for c in shown), "after f x 130 red is gone")
        check(any(c != (0, 0, 0) for c in shown), "green and blue still flow")

        # 3. ESC ends it with 0.
        t = time.time()
        subprocess.run(["xdotool", "key", "Escape"], env=xenv, check=True)
        status = wait_exit(p, 3)
        err = p.stderr.read().decode()
        check(status == 0, f"ESC ends it with status 0 ({status}) {err.strip()}")
        check(time.time() - t < 1.0, f"within a second ({time.time() - t:.2f} s)")

        # 4. The compositor goes away under it: one line, status 1.
        p = subprocess.Popen([RINGFLOW], env=env, stderr=subprocess.PIPE)
        time.sleep(1.0)
        weston.terminate()
        weston.wait()
        weston = None
        t = time.time()
        status = wait_exit(p, 3)
        err = p.stderr.read().decode()
        check(status not in (0, None) and time.time() - t < 1.0,
              f"a lost compositor ends it within a second, status {status} ({time.time() - t:.2f} s)")
        check(err.count("\n") == 1 and "display" in err, f"with one clear line ({err.strip()})")
        d.close()
    finally:
        if weston:
            weston.terminate()
            weston.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(runtime, ignore_errors=True)


main()
finish()
