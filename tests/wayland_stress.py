#!/usr/bin/python3
"""Wayland as a hostile user finds it, under weston (its x11 backend in a private Xvfb, pixman):
-f on the desktop and the kiosk shell; the connection cut after each number of the
compositor's messages through the start-up; a key held where the compositor repeats it two
million times a second; outputs smaller than the picture, at scales 1 to 3; two quick presses
of F11; a window too large for any buffer. Every way out is a status and at most one line,
never a signal."""
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

from harness import PATIENCE, check, finish, run_parts, start_xvfb, wait_exit
from weston import (CuttingProxy, find_window, output_window, picture_checks, picture_faults,
                    recorded_palettes, start_weston, stop, wait_for,
                    wait_for_picture)

RINGFLOW = sys.argv[1]
RECORDER = sys.argv[2]
# The most of a core that a held key may cost (it is 1 on a hang); higher under a sanitizer.
HELD_KEY_CPU = float(sys.argv[3]) if len(sys.argv) > 3 else 0.25
SEED = 1987
DESKTOP = (1600, 1000)
BACKGROUND = (0x33, 0x66, 0x99)  # the desktop shell's, as weston.start_weston sets it
SESSIONS = []  # every weston started, stopped at the end whatever happened


def cpu_seconds(pid):
    """User and system time of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Session:
    """weston in the shared Xvfb, with its output's X window focused and the pointer parked
    in its corner, and ringflow started on it."""

    def __init__(self, shell, size=DESKTOP, scale=1, keyboard=None):
        SESSIONS.append(self)
        self.size = size
        self.weston, self.socket = start_weston(XNAME, RUNTIME, shell, size, scale, keyboard)
        self.out = output_window(D, size)
        check(self.out is not None, f"{shell} {size[0]}x{size[1]} at scale {scale}: weston's "
              "output window is there")
        if self.out is not None:
            xdotool("mousemove", "--window", str(self.out.id), "2", "2")
            self.out.set_input_focus(X.RevertToParent, X.CurrentTime)
            D.sync()
            if shell == "desktop":
                # The output is black until the shell has drawn its background.
                corner = (size[0] - 2, size[1] - 2)
                wait_for(self.out, lambda px: px(*corner) == BACKGROUND)

    def start(self, *args):
        return subprocess.Popen([RINGFLOW, *args], env=dict(ENV, WAYLAND_DISPLAY=self.socket),
                                stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def close(self):
        stop(self.weston)


def xdotool(*args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=XNAME), check=True)


def ends(p, what, status, timeout=PATIENCE):
    """ringflow ends with `status` (killed if it has not after `timeout` s), with at most one
    line."""
    t = time.time()
    got = wait_exit(p, timeout)
    err = p.stderr.read().decode()
    check(got == status and err.count("\n") <= 1,
          f"{what}: status {got} in {time.time() - t:.2f} s {err.strip()}")


def picture_up(s):
    """Waits until the picture is on the output, so that the window has the keyboard."""
    wait_for(s.out, lambda px: all(ok for ok, _ in picture_faults(px, size=s.size)[0]))


def on_desktop(part):
    """`part` on a session of the desktop shell of its own."""
    s = Session("desktop")
    part(s)
    s.close()


def fullscreen_at_start():
    """-f on the desktop shell: the picture over the whole output, at once."""
    s = Session("desktop")
    p = s.start("-f", "--seed", str(SEED))
    wait_for_picture(s.out, "desktop -f", PALETTES)
    check(p.poll() is None, "desktop -f: runs")
    xdotool("key", "Escape")
    ends(p, "desktop -f: ESC", 0)
    return s


def two_quick_toggles(s):
    """F11 twice before the compositor can answer the first (both read at once, the program
    stopped meanwhile), and 30 ms apart: each press toggles what the one before it asked, so
    the window is back where it was."""
    p = s.start("--seed", str(SEED))
    px = wait_for(s.out, lambda px: (find_window(px, DESKTOP) or (0, 0, 0))[2] -
                  (find_window(px, DESKTOP) or (0, 0, 0))[0] == 960)
    win = find_window(px, DESKTOP)
    check(win is not None and win[2] - win[0] == 960, f"desktop: a window 960 wide ({win})")
    xdotool("key", "F11")
    px = wait_for(s.out, lambda px: px(3, 3) == (0, 0, 0))
    check(px(3, 3) == (0, 0, 0), "F11 once: fullscreen")
    xdotool("key", "F11")
    px = wait_for(s.out, lambda px: find_window(px, DESKTOP) == win)
    check(find_window(px, DESKTOP) == win, "F11 again: windowed, where it was")
    code = D.keysym_to_keycode(XK.string_to_keysym("F11"))
    for how, trials in (("read at once", 1), ("30 ms apart, twice", 2)):
        # 30 ms apart, whether the compositor answers in between is a race: twice.
        missed = []
        for trial in range(trials):
            if how == "read at once":
                p.send_signal(signal.SIGSTOP)
            for n in range(2):
                if n and how != "read at once":
                    D.sync()
                    time.sleep(0.03)
                xtest.fake_input(D, X.KeyPress, code)
                xtest.fake_input(D, X.KeyRelease, code)
            D.sync()
            if how == "read at once":
                time.sleep(0.2)  # both presses with the program before it reads either
                p.send_signal(signal.SIGCONT)
            # Once settled: weston may leave the second request unanswered, which is asked
            # again half a second after it.
            time.sleep(1.0)
            px = wait_for(s.out, lambda px: find_window(px, DESKTOP) == win and
                          px(3, 3) != (0, 0, 0))
            if find_window(px, DESKTOP) != win or px(3, 3) == (0, 0, 0):
                missed.append((trial, find_window(px, DESKTOP)))
        check(p.poll() is None and not missed,
              f"F11 twice, {how}: windowed again, where it was {missed}")
    xdotool("key", "Escape")
    ends(p, "two quick toggles: ESC", 0)


def cut_during_start_up(s):
    """The connection cut after each number of the compositor's messages, from none to past
    the first frames: status 1 and one line every time, never a signal."""
    def run(n):
        proxy = CuttingProxy(RUNTIME, f"cut-{n}", s.socket, n)
        try:
            r = subprocess.run([RINGFLOW], env=dict(ENV, WAYLAND_DISPLAY=f"cut-{n}"),
                               stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               timeout=PATIENCE)
            return n, r.returncode, r.stderr.decode()
        except subprocess.TimeoutExpired:
            return n, None, ""
        finally:
            proxy.close()
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = sorted(pool.map(run, range(CUTS)))
    wrong = [(n, status) for n, status, _ in runs if status != 1]
    check(not wrong, f"cut after 0 to {CUTS - 1} messages: status 1 every time "
          f"(otherwise: {wrong[:10]})")
    lines = [(n, err) for n, _, err in runs if err.count("\n") != 1 or "display" not in err]
    check(not lines, f"and one line that names the display ({lines[:3]})")
    check("closed the connection" in runs[0][2],
          f"closed at once: said so ({runs[0][2].strip()})")


def held_key_at_huge_rate():
    """The kiosk shell at scale 2, its keys repeating 2,000,000 a second: -f shows the
    picture; with f held the repeats come fast (red gone from every ring within a second)
    but cost little, and SIGTERM ends it; with q held, ESC does. Then a window too large for
    its buffers."""
    s = Session("kiosk", scale=2, keyboard="repeat-delay=200\nrepeat-rate=2000000\n")
    p = s.start("-f", "--seed", str(SEED))
    wait_for_picture(s.out, "kiosk -f", PALETTES)
    check(p.poll() is None, "kiosk -f: runs")
    xdotool("key", "Escape")
    ends(p, "kiosk -f: ESC", 0)
    p = s.start()
    picture_up(s)
    xdotool("keydown", "f")
    try:
        used, t = cpu_seconds(p.pid), time.time()
        # 127 presses take red away: 0.2 s before the repeats, then half a second of them on
        # a quiet machine.
        px = wait_for(s.out, lambda px: all(c[0] == 0 for c in picture_faults(px, size=s.size)[1]))
        shown = picture_checks(px, "f held", size=s.size)
        check(all(c[0] == 0 for c in shown),
              f"f held: red gone from every ring (after {time.time() - t:.1f} s)")
        time.sleep(max(0.0, t + 2.0 - time.time()))
        share = (cpu_seconds(p.pid) - used) / (time.time() - t)
        check(share < HELD_KEY_CPU, f"f held at 2,000,000 a second: {share:.0%} of a core "
              f"(at most {HELD_KEY_CPU:.0%})")
        p.send_signal(signal.SIGTERM)
        ends(p, "f held: SIGTERM", 143)
    finally:
        xdotool("keyup", "f")
    p = s.start()
    picture_up(s)
    xdotool("keydown", "q", "sleep", "0.5", "key", "Escape", "keyup", "q")
    ends(p, "q held: ESC", 0)
    huge_window(s)
    s.close()


def small_outputs():
    """Outputs smaller than 320x200 in the compositor's units: the window takes the size it
    is given and the picture fits inside it, at 4:3."""
    for size, scale in (((300, 180), 1), ((900, 540), 3), ((638, 400), 2)):
        s = Session("kiosk", size, scale)
        p = s.start("--seed", str(SEED))
        wait_for_picture(s.out, f"kiosk {size[0]}x{size[1]} at scale {scale}", PALETTES, size)
        check(p.poll() is None, f"kiosk {size[0]}x{size[1]} at scale {scale}: not disconnected")
        xdotool("key", "Escape")
        ends(p, f"kiosk {size[0]}x{size[1]}: ESC", 0)
        s.close()
    # F11 on a desktop output narrower than the picture.
    s = Session("desktop", (300, 400))
    p = s.start("--seed", str(SEED))
    wait_for(s.out, lambda px: px(150, 200) != BACKGROUND)  # the window is over the middle
    xdotool("key", "F11")
    wait_for_picture(s.out, "desktop 300x400 fullscreen", PALETTES, (300, 400))
    check(p.poll() is None, "desktop 300x400, F11: not disconnected")
    xdotool("key", "Escape")
    ends(p, "desktop 300x400: ESC", 0)
    s.close()


def huge_window(s):
    """-s 16384x16384 at scale 2 needs buffers of 4 GiB, more than wl_shm can describe: one
    line and status 1, before memory is spent on it."""
    t = time.time()
    p = s.start("-s", "16384x16384")
    status = usage = None
    while time.time() < t + PATIENCE:
        pid, got, used = os.wait4(p.pid, os.WNOHANG)
        if pid:
            status, usage = os.waitstatus_to_exitcode(got), used
            break
        time.sleep(0.02)
    if status is None:
        p.kill()
    p.returncode = status
    err = p.stderr.read().decode()
    check(status == 1 and err.count("\n") == 1 and "16384x16384" in err,
          f"-s 16384x16384 at scale 2: one line, status {status} "
          f"in {time.time() - t:.2f} s ({err.strip()})")
    check(usage is not None and usage.ru_maxrss < 300 * 1024,
          f"and no memory spent ({usage.ru_maxrss // 1024 if usage else '?'} MB at most)")


def main():
    global PALETTES, RUNTIME, XNAME, D, ENV, CUTS
    PALETTES = recorded_palettes(RECORDER, SEED, 150)
    # Past the start-up's messages (about 130 to the first frames on the desktop shell).
    CUTS = 140
    RUNTIME = tempfile.mkdtemp(prefix="ringflow-wayland-")
    os.chmod(RUNTIME, 0o700)
    xvfb, XNAME = start_xvfb()
    ENV = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SDL_VIDEODRIVER")}
    ENV["XDG_RUNTIME_DIR"] = RUNTIME
    D = display.Display(XNAME)
    try:
        run_parts({"fullscreen": lambda: fullscreen_at_start().close(),
                   "toggles": lambda: on_desktop(two_quick_toggles),
                   "cuts": lambda: on_desktop(cut_during_start_up),
                   "held_key": held_key_at_huge_rate, "small_outputs": small_outputs})
    finally:
        for s in SESSIONS:
            s.close()
        D.close()
        stop(xvfb)
        shutil.rmtree(RUNTIME, ignore_errors=True)


main()
finish()
