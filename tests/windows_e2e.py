#!/usr/bin/python3
"""End to end: ringflow.exe and ringflow.scr (cross-built) under Wine on a private Xvfb, driven
by xdotool, read by screenshots and checked against the native headless trace; F12's files and
saved runs against the native programs (the recorder's replay, ringflow's --record). One Wine
prefix, made once for the run in a temporary folder.

Usage: windows_e2e.py BUILD_WINDOWS_DIR RINGFLOW_TRACE RINGFLOW_RECORD RINGFLOW"""
import glob
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

from harness import (PATIENCE, Png, check, finish, grab, keep_view, plte, speeds_stopped,
                     start_xvfb, type_taken, wait_exit, wait_until)
from screen import Layout, frame_shown, ring_colours

BUILD, TRACE, RECORDER, RINGFLOW = sys.argv[1:5]
EXE = os.path.join(BUILD, "ringflow.exe")
SCR = os.path.join(BUILD, "ringflow.scr")
PARENT = os.path.join(BUILD, "preview-parent.exe")
SCREEN = (1280, 960)
SEED = 1987


def model(frames, keys=""):
    """The native trace's colours, entries 1 to 65 as 8-bit (r, g, b), for frames 1 to `frames`."""
    out = subprocess.run([TRACE, str(SEED), str(frames), keys, "colours"], capture_output=True,
                         text=True, check=True).stdout.split()

    def to8(v):
        return (v << 2) | (v >> 4)
    return [[tuple(to8(b) for b in bytes.fromhex(line)[k * 3:k * 3 + 3]) for k in range(1, 66)]
            for line in out]


def follows_palette(colours):
    """Each ring one step darker (6-bit) per channel than the ring inside it, never below 0."""
    c6 = [tuple(v >> 2 for v in c) for c in colours if c is not None]
    return len(c6) > 48 and all(c6[k + 1][c] == max(c6[k][c] - 1, 0)
                                for k in range(len(c6) - 1) for c in range(3))


class Session:
    def __init__(self, name, prefix):
        self.name = name
        self.prefix = prefix
        self.env = dict(os.environ, DISPLAY=name, WINEPREFIX=prefix, WINEARCH="win64",
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.d = display.Display(name)
        self.root = self.d.screen().root

    def wine(self, *args, **kw):
        return subprocess.Popen(["wine", *args], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **kw)

    def run(self, *args, timeout=20):
        """A program run to its end: (status, stdout, stderr)."""
        r = subprocess.run(["wine", *args], env=self.env, capture_output=True, text=True,
                           timeout=timeout)
        return r.returncode, r.stdout.replace("\r", ""), r.stderr.replace("\r", "")

    def windows(self, parent):
        """Every window under `parent`, the window manager's frames and what they hold."""
        try:
            children = parent.query_tree().children
        except Exception:
            return []
        return [w for c in children for w in [c, *self.windows(c)]]

    def find(self, name, timeout=PATIENCE, size=None):
        """The viewable top-level X window titled `name` (of that size, if given), or None."""
        end = time.time() + timeout
        while time.time() < end:
            for w in self.windows(self.root):
                try:
                    if w.get_wm_name() != name or w.get_attributes().map_state != X.IsViewable:
                        continue
                    g = w.get_geometry()
                    if size is None or (g.width, g.height) == size:
                        return w
                except Exception:
                    pass
            time.sleep(0.05)
        return None

    def grab(self, x, y, width, height):
        """Screen pixels in that rectangle as (x, y) -> (r, g, b), in its own coordinates."""
        px = grab(self.root, x, y, width, height)
        return lambda wx, wy: px(x + wx, y + wy)

    def where(self, w):
        g = w.get_geometry()
        t = self.root.translate_coords(w, 0, 0)
        return t.x, t.y, g.width, g.height

    def gone(self, w, timeout=1.0):
        """Seconds until window `w` is no longer viewable (destroyed or unmapped), or None."""
        t = time.time()
        while time.time() - t < timeout:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    return time.time() - t
            except Exception:
                return time.time() - t
            time.sleep(0.02)
        return None

    def no_window(self, p, what):
        """Fails `what`, saying what became of the program that showed no window, and ends it."""
        status = p.poll()
        if status is None:
            p.kill()
        _, err = p.communicate()
        err = err.decode(errors="replace").strip().splitlines()[-3:]
        check(False, f"{what} (the program {'ran on' if status is None else f'ended, {status}'}"
                     f"; {err})")

    def ends(self, p, w, want, what):
        """The program ends, its window gone, with the status wanted."""
        t = time.time()
        status = wait_exit(p, PATIENCE)
        took = time.time() - t
        check(status == want and self.gone(w, PATIENCE) is not None,
              f"{what} ends it with status {want} ({status}, {took:.2f} s)")

    def title(self, w, prefix, timeout=5.0):
        """The window's title once it starts with `prefix`, or what it is after `timeout` s."""
        end = time.time() + timeout
        while True:
            t = w.get_wm_name() or ""
            if t.startswith(prefix) or time.time() > end:
                return t
            time.sleep(0.05)

    def unix_path(self, path):
        """A Windows path as a path of this machine's."""
        return subprocess.run(["winepath", "-u", path], env=self.env, capture_output=True,
                              text=True, check=True).stdout.strip()

    def typer(self, delay):
        """A function that types its text into the focused window, `delay` ms a key."""
        return lambda keys: subprocess.run(["xdotool", "type", "--delay", str(delay), keys],
                                           env=self.env, check=True)

    def windows_path(self, path):
        return subprocess.run(["winepath", "-w", path], env=self.env, capture_output=True,
                              text=True, check=True).stdout.strip()

    def key(self, w, *keys):
        """Presses `keys`; or, starting with a command of xdotool's (keydown), runs those."""
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        time.sleep(0.2)
        command = [] if keys[0] == "keydown" else ["key"]
        subprocess.run(["xdotool", *command, *keys], env=self.env, check=True)

    def close(self, w):
        """The window manager's close request, as the close button makes it."""
        proto = self.d.intern_atom("WM_PROTOCOLS")
        delete = self.d.intern_atom("WM_DELETE_WINDOW")
        w.send_event(protocol.event.ClientMessage(
            window=w, client_type=proto, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        self.d.flush()


def picture(s, w, frames):
    """The frame a window shows (from its pixels at their centres), and its layout."""
    x, y, width, height = s.where(w)
    layout = Layout(width, height)
    colours = ring_colours(s.grab(x, y, width, height), layout)
    return frame_shown(colours, frames), colours


def frame_and_time(s, w, frames):
    """The frame a window shows, the time it was read and its colours: of a few reads in a
    row, the one least behind the program's clock (a busy machine may run it late a moment)."""
    reads = []
    for _ in range(6):
        t = time.time()
        f, colours = picture(s, w, frames)
        if f is not None:
            reads.append((f - t * 1193182 / 65536, f, t, colours))
    return max(reads)[1:] if reads else (None, time.time(), picture(s, w, frames)[1])


def the_window(s, frames):
    # Fullscreen, so that the picture's place is known: the whole screen at 4:3.
    run = f"{s.prefix}/window-keys.run"  # to see which keys it took
    p = s.wine(EXE, "--fullscreen", "--seed", str(SEED), "--record", s.windows_path(run))
    w = s.find("ringflow", size=SCREEN)
    check(w is not None, "--fullscreen: a window titled ringflow covers the screen")
    if w is None:
        p.kill()
        return
    wait_until(lambda: picture(s, w, frames)[0])
    f0, t0, colours = frame_and_time(s, w, frames)
    check(f0 is not None, f"fullscreen: the colours at the pixel centres are the trace's (frame {f0})")
    px = s.grab(0, 0, *SCREEN)
    corners = [px(5, 5), px(SCREEN[0] - 5, SCREEN[1] - 5), px(4 * 90 - 2, 480)]
    check(all(c == (0, 0, 0) for c in corners), "black outside the figure")
    # The pace: the frame shown ten seconds on.
    time.sleep(10.0)
    f1, t1, _ = frame_and_time(s, w, frames)
    rate = (f1 - f0) / (t1 - t0) if f0 and f1 else 0
    check(abs(rate - 18.2) <= 0.2, f"the pace is 18.2 steps a second ({f0} to {f1} in "
          f"{t1 - t0:.2f} s: {rate:.2f})")
    # 127 presses of "f" take red brightness to 0.
    w.set_input_focus(X.RevertToParent, X.CurrentTime)
    s.d.sync()
    time.sleep(0.2)
    type_taken(s.typer(8), "f" * 130, run)

    def red_gone():
        colours = picture(s, w, frames)[1]
        return all(c[0] == 0 for c in colours if c) and follows_palette(colours)
    check(wait_until(red_gone),
          "after f x 130 red is gone, and the rings still follow the ramp")
    s.key(w, "Escape")
    s.ends(p, w, 0, "ESC")

    # At a size: the client area that size, the picture fitted at 4:3 in it.
    sized = f"{s.prefix}/window-sized.run"
    p = s.wine(EXE, "--size", "960x600", "--seed", str(SEED), "--record", s.windows_path(sized))
    w = s.find("ringflow", size=(960, 600))
    check(w is not None, "--size 960x600: the window's inner size")
    if w is not None:
        f = wait_until(lambda: picture(s, w, frames)[0])
        check(f is not None, f"at 960x600 the colours are the trace's, fitted at 4:3 (frame {f})")
        # Wine makes a window the one that gets the keys a moment after X gives it the focus:
        # a key the program ignores, typed until the program has it, before the toggles.
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        s.d.sync()
        type_taken(s.typer(30), "z", sized)
        # F11 makes it fullscreen on its monitor and back; so does Alt+Enter.
        for keys in ("F11", "alt+Return"):
            s.key(w, keys)
            full = s.find("ringflow", size=SCREEN)
            check(full is not None, f"{keys} makes it fullscreen: the screen")
            s.key(full or w, keys)
            back = s.find("ringflow", size=(960, 600))
            check(back is not None, f"{keys} again: 960x600 again")
            w = back or w
        s.close(w)
        s.ends(p, w, 0, "the close request")
    else:
        p.kill()

    for keys, want in (("ctrl+c", 130), ("ctrl+Pause", 130)):
        p = s.wine(EXE)
        w = s.find("ringflow")
        if w is None:
            s.no_window(p, f"a window for {keys}")
            continue
        s.key(w, keys)
        s.ends(p, w, want, keys)

    # q held, its repeats (every 3 ms on this server) faster than the program takes them: they
    # leave the keyboard buffer's last place, which ESC takes.
    p = s.wine(EXE)
    w = s.find("ringflow")
    if w is not None:
        s.key(w, "keydown", "q", "sleep", "0.6", "key", "Escape", "keyup", "q")
        s.ends(p, w, 0, "q held, then ESC")
    else:
        s.no_window(p, "a window for q held")


def the_command_line(s):
    status, out, err = s.run(EXE, "--version")
    native = subprocess.run([RINGFLOW, "--version"], capture_output=True, text=True).stdout
    check(status == 0 and out == native, f"--version as Linux's ({status}: {out.strip()})")
    status, out, err = s.run(EXE, "--help")
    check(status == 0 and out.startswith("usage: ringflow") and "--terminal" not in out,
          "--help prints the usage, without Linux's options")
    for args in (["--size", "100x100"], ["--seed", "x"], ["--bogus"], ["--terminal"], ["extra"],
                 ["--terminal-graphics", "kitty"]):
        status, out, err = s.run(EXE, *args)
        check(status == 2 and err.count("\n") == 1 and err.startswith("ringflow: ") and not out,
              f"{' '.join(args)}: one line and status 2 ({status}: {err.strip()})")
    # A run that cannot be read or written: one line naming it, status 2, before any window.
    for option in ("--play", "--record"):
        status, out, err = s.run(EXE, option, "Z:\\no\\such\\folder\\x.run")
        check(status == 2 and err.count("\n") == 1 and "x.run" in err and not out,
              f"{option} of a file in no folder: one line naming it, status 2 ({status}: "
              f"{err.strip()})")
    # Started as Explorer starts it, with no console and nowhere to write: the refusal in a box.
    p = subprocess.Popen(["wine", "start", "/wait", "/unix", os.path.abspath(EXE), "--bogus"],
                         env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    box = s.find("ringflow", timeout=10)
    check(box is not None, "started as from Explorer, a wrong command line shows a box")
    if box is not None:
        s.key(box, "Return")
    status = wait_exit(p, 5)
    check(status == 2, f"and once it is closed, status 2 ({status})")


def rings_of(s, w):
    x, y, width, height = s.where(w)
    return ring_colours(s.grab(x, y, width, height), Layout(width, height))


def hold_still(s, w, run):
    """Types the keys that stop all three oscillators (speeds start at 64 to 95) into a
    program recording its run into `run`, until it has taken them, then waits until the
    picture holds; returns its colours."""
    w.set_input_focus(X.RevertToParent, X.CurrentTime)
    s.d.sync()
    time.sleep(0.2)
    type_taken(s.typer(8), "asd" * 100, run)
    if not speeds_stopped(run):
        return None
    end = time.time() + PATIENCE
    before = rings_of(s, w)
    while time.time() < end:
        time.sleep(0.3)
        now = rings_of(s, w)
        if now == before:
            return now
        before = now
    return None


def replayed(run, frames=None):
    """Entries 1 to 65 of the last frame (or frame `frames`) the native recorder replays."""
    with tempfile.TemporaryDirectory() as tmp:
        extra = ["--frames", str(frames)] if frames else []
        r = subprocess.run([RECORDER, "--replay", run, *extra, f"{tmp}/last.png"],
                           capture_output=True, text=True)
        return plte(f"{tmp}/last.png")[1:66] if r.returncode == 0 else None


def the_screenshots(s):
    """F12 writes the picture as the window shows it into the Pictures folder, under the names
    and with the lines Linux's windows give; in fullscreen the line is in the picture's foot."""
    run = f"{s.prefix}/screenshot-keys.run"  # to see which keys it took
    p = s.wine(EXE, "--size", "700x480", "--seed", str(SEED), "--record", s.windows_path(run))
    w = s.find("ringflow", size=(700, 480))
    check(w is not None, "a window for the screenshots")
    if w is None:
        p.kill()
        return
    still = hold_still(s, w, run)
    check(still is not None, "the picture holds still once the speeds are 0")
    s.key(w, "F12")
    title = s.title(w, "Screenshot saved as ")
    check(title.startswith("Screenshot saved as C:\\"), f"F12: the title says where it went ({title})")
    path = s.unix_path(title[len("Screenshot saved as "):]) if title.startswith("Screenshot") else ""
    folder = os.path.dirname(path)
    # Wine's Pictures folder is the one in the home folder (of the run's own, see main).
    check(bool(path) and os.path.samefile(folder, os.path.expanduser("~/Pictures")) and
          re.fullmatch(r"ringflow-\d{8}-\d{6}\.png", os.path.basename(path)),
          f"as ringflow-YYYYMMDD-HHMMSS.png in the user's Pictures folder ({path})")
    if os.path.exists(path):
        png = Png(path)
        width, height = png.width, png.height
        x, y, ww, wh = s.where(w)
        px = s.grab(x, y, ww, wh)
        x0, y0 = (ww - width) // 2, (wh - height) // 2
        same = png.colour == 2 and all(png.px(i, j) == px(x0 + i, y0 + j)
                   for j in range(0, height, 3) for i in range(0, width, 3))
        check((width, height) == (640, 480) and same,
              f"its pixels are the window's, 4:3 without the bars ({width}x{height})")
    s.key(w, "F12", "F12")
    end = time.time() + 5
    while time.time() < end and len(glob.glob(f"{folder}/ringflow-*.png")) < 3:
        time.sleep(0.05)
    names = sorted(os.listdir(folder)) if folder else []
    check(len(names) == 3 and all(n.startswith("ringflow-") and n.endswith(".png") for n in names),
          f"each F12 a file of its own, and nothing else left in the folder ({names})")
    t = time.time()
    title = s.title(w, "ringflow", timeout=6)
    check(title == "ringflow", f"the title is the program's again after a few seconds ({title}, "
          f"{time.time() - t:.1f} s)")
    s.key(w, "Escape")
    s.ends(p, w, 0, "F12 went to the PC as a key it ignores; ESC")
    for f in glob.glob(f"{folder}/ringflow-*.png"):
        os.unlink(f)

    # Fullscreen has no title: the line is drawn at the picture's foot (the screen is 4:3, so
    # there are no bars), and goes again.
    p = s.wine(EXE, "--fullscreen", "--seed", str(SEED))
    w = s.find("ringflow", size=SCREEN)
    if w is None:
        check(False, "a fullscreen window for the screenshot's line")
        p.kill()
        return

    def white_at_foot():
        px = s.grab(0, SCREEN[1] - 100, SCREEN[0], 100)
        return sum(px(i, j) == (255, 255, 255) for j in range(0, 100, 2)
                   for i in range(0, SCREEN[0], 2))

    def waits(ok, timeout=5):
        end = time.time() + timeout
        while not ok() and time.time() < end:
            time.sleep(0.1)
        return ok()

    def view(name):
        keep_view(name, SCREEN[0], SCREEN[1], s.grab(0, 0, SCREEN[0], SCREEN[1]))

    # The hint at the foot from the start, gone at a key; F1's keys, F1 again; Pause's word,
    # the picture held, and the key that lets it go on.
    check(waits(lambda: white_at_foot() > 20), f"the hint at the foot ({white_at_foot()} white)")
    view("windows-hint")
    s.key(w, "z")
    check(waits(lambda: white_at_foot() == 0), "a key takes it away")
    s.key(w, "F1")
    check(waits(lambda: white_at_foot() > 300), f"F1 shows the keys ({white_at_foot()} white)")
    view("windows-keys")
    s.key(w, "F1")
    check(waits(lambda: white_at_foot() == 0), "F1 again takes them away")
    s.key(w, "Pause")
    check(waits(lambda: white_at_foot() > 20), f"Pause says so ({white_at_foot()} white)")
    view("windows-paused")
    centre = s.grab(SCREEN[0] // 2 - 50, SCREEN[1] // 2 - 50, 100, 100)
    held = [centre(i, j) for j in range(0, 100, 10) for i in range(0, 100, 10)]
    time.sleep(0.4)
    centre = s.grab(SCREEN[0] // 2 - 50, SCREEN[1] // 2 - 50, 100, 100)
    check([centre(i, j) for j in range(0, 100, 10) for i in range(0, 100, 10)] == held,
          "and the picture holds still")
    s.key(w, "z")
    check(waits(lambda: white_at_foot() == 0), "a key lets it go on, and the word goes")
    before = white_at_foot()
    s.key(w, "F12")
    end, during = time.time() + 3, 0
    while time.time() < end and not during:
        during = white_at_foot()
    time.sleep(4)
    after = white_at_foot()
    check(before == 0 and during > 0 and after == 0,
          f"in fullscreen F12's line shows at the foot, then goes ({before}, {during}, {after} "
          "white pixels)")
    s.key(w, "Escape")
    s.ends(p, w, 0, "ESC after a fullscreen F12")
    for f in glob.glob(f"{folder}/ringflow-*.png"):
        os.unlink(f)
    full_disk(s)


def full_disk(s):
    """F12 onto a full disk (a small file system over the Pictures folder, filled): the title
    says why in the system's words, and nothing is left."""
    pictures = os.path.expanduser("~/Pictures")
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                                            pictures], capture_output=True).returncode != 0:
        print("     cannot mount a small file system here: the full disk is not tried")
        return
    try:
        fd = os.open(f"{pictures}/filler", os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, b"\0" * 4096):
                pass
        except OSError:
            pass
        os.close(fd)
        # A small window: its file (some 2 KB) is all in the C library's buffer until the end,
        # where the disk refuses it.
        p = s.wine(EXE, "--size", "320x240")
        w = s.find("ringflow", size=(320, 240))
        check(w is not None, "a window for the full disk")
        if w is None:
            p.kill()
            return
        s.key(w, "F12")
        title = s.title(w, "No screenshot: ")
        check(title.startswith("No screenshot: ") and "cannot write" not in title and
              re.search(r"space|full", title, re.I) is not None,
              f"a full disk: the title says so ({title})")
        s.key(w, "Escape")
        s.ends(p, w, 0, "after it, ESC")
        check(os.listdir(pictures) == ["filler"], f"and nothing is left ({os.listdir(pictures)})")
    finally:
        subprocess.run(["umount", pictures], capture_output=True)


def the_saved_runs(s, tmp):
    """A run recorded by ringflow.exe replays on Linux to the picture the window ended on; one
    recorded by Linux's ringflow plays in ringflow.exe through the same frames."""
    run = f"{tmp}/windows.run"
    p = s.wine(EXE, "--size", "640x480", "--seed", str(SEED), "--record", s.windows_path(run))
    w = s.find("ringflow", size=(640, 480))
    check(w is not None, "--record: the window opens")
    if w is None:
        p.kill()
        return
    w.set_input_focus(X.RevertToParent, X.CurrentTime)
    s.d.sync()
    time.sleep(0.2)
    type_taken(s.typer(30), "fgh" * 10, run)
    shown = hold_still(s, w, run)
    check(shown is not None and len(set(shown)) > 1,
          f"the picture holds still, lit ({len(set(shown or []))} colours)")
    s.key(w, "Escape")
    s.ends(p, w, 0, "ESC in a recorded run")
    data = open(run, "rb").read() if os.path.exists(run) else b""
    lines = data.decode().split("\n")[:-1]
    check(lines[:2] == ["ringflow-run 1", f"seed {SEED}"] and lines[-1].startswith("end ") and
          sum(l.startswith("key ") for l in lines) > 300 and b"\r" not in data,
          f"the run file has its seed, its keys and its end, in Linux's lines ({len(lines)})")
    check(replayed(run) == shown, "ringflow-record --replay ends on the window's last picture")
    check(not glob.glob(f"{run}.partial-*"), "nothing is left beside the run file")

    # However the window ends a recorded run, the file gets its end line: Ctrl+Break (a break
    # line, status 130) and the close button (status 0).
    for how, want in (("ctrl+Pause", 130), ("the close button", 0)):
        cut = f"{tmp}/cut.run"
        p = s.wine(EXE, "--seed", str(SEED), "--record", s.windows_path(cut))
        w = s.find("ringflow")
        if w is None:
            check(False, f"a recorded run to end by {how}")
            p.kill()
            continue
        s.key(w, "q", "w", "e")
        time.sleep(0.3)
        if how == "the close button":
            s.close(w)
        else:
            s.key(w, how)
        s.ends(p, w, want, f"{how} in a recorded run")
        lines = open(cut).read().split("\n")[:-1] if os.path.exists(cut) else []
        check(len(lines) >= 5 and lines[-1].startswith("end ") and
              (lines[-2].startswith("break ") if want else lines[-2].startswith("key ")) and
              replayed(cut) is not None,
              f"the run file ends with its end line after {how}, and replays ({lines[-2:]})")
        if os.path.exists(cut):
            os.unlink(cut)

    # Started from a terminal, Ctrl+C there (the terminal's SIGINT to its job, which Wine hands
    # to the program as its console's Ctrl+C): the ending of a break, status 130, the run file
    # ended all the same.
    cut = f"{tmp}/console.run"
    terminal, side = pty.openpty()
    p = subprocess.Popen(["wine", EXE, "--seed", str(SEED), "--record", s.windows_path(cut)],
                         env=s.env, stdin=side, stdout=side, stderr=side, start_new_session=True)
    os.close(side)
    w = s.find("ringflow")
    check(w is not None, "a recorded run started from a terminal")
    if w is not None:
        s.key(w, "q", "w", "e")
        time.sleep(0.3)
    os.killpg(p.pid, signal.SIGINT)
    status = wait_exit(p, 5)
    os.close(terminal)
    lines = open(cut).read().split("\n")[:-1] if os.path.exists(cut) else []
    check(status == 130 and len(lines) >= 3 and lines[-1].startswith("end ") and
          not glob.glob(f"{cut}.partial-*"),
          f"the console's Ctrl+C ends it with 130, the run file ended ({status}, {lines[-1:]})")

    # A run of Linux's ringflow, in the same X server.
    linux = f"{tmp}/linux.run"
    native = subprocess.Popen([RINGFLOW, "--size", "640x480", "--seed", str(SEED + 1),
                               "--record", linux], env=s.env)
    w = s.find("ringflow", size=(640, 480))
    if w is None:
        check(False, "Linux's ringflow opens a window")
        native.kill()
        return
    w.set_input_focus(X.RevertToParent, X.CurrentTime)
    s.d.sync()
    time.sleep(0.8)
    type_taken(s.typer(30), "ggghhheee", linux)
    time.sleep(1.0)
    hold_still(s, w, linux)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "Escape"], env=s.env, check=True)
    check(wait_exit(native, 5) == 0, "Linux's ringflow records a run")
    frames = int(open(linux).read().split("\n")[-2].split()[1])
    want = [replayed(linux, k) for k in range(1, frames + 1)]

    t0 = time.time()
    p = s.wine(EXE, "--fullscreen", "--play", s.windows_path(linux))
    w = s.find("ringflow: replay of linux.run", size=SCREEN)
    check(w is not None, "--play: the title names the run it shows")
    if w is None:
        p.kill()
        return
    seen = []
    while p.poll() is None and time.time() - t0 < 60:
        try:
            # Caught while a frame was drawn, or as the window went at the end: while the
            # program runs, a grab soon says what it shows.
            f = wait_until(lambda: frame_shown(rings_of(s, w), want) or p.poll() is not None,
                           PATIENCE / 6)
            f = None if f is True else f
        except Exception:
            break
        if p.poll() is None:
            seen.append(f)
    check(len(seen) > 20 and None not in seen and seen == sorted(seen),
          f"every picture ringflow.exe shows is the replay's next frames ({len(seen)} seen, "
          f"{seen.count(None)} not the replay's)")
    check(bool(seen) and seen[-1] is not None and want[seen[-1] - 1] == want[-1],
          "and the last is the run's last")
    status = wait_exit(p, 5)
    check(status == 0, f"the playback ends by itself with status 0 ({status})")


def the_screensaver(s, frames):
    for how in ("a mouse move", "a key"):
        subprocess.run(["xdotool", "mousemove", "600", "400"], env=s.env, check=True)
        p = s.wine(SCR, "/s")
        w = s.find("ringflow", size=SCREEN)
        check(w is not None, f"/s covers the screen ({how})")
        if w is None:
            p.kill()
            continue
        time.sleep(1.0)
        _, colours = picture(s, w, frames)
        check(follows_palette(colours), "with the picture, fitted at 4:3")
        if how == "a key":
            s.key(w, "a")
        else:
            subprocess.run(["xdotool", "mousemove", "620", "410"], env=s.env, check=True)
        s.ends(p, w, 0, how)

    # The preview, in a window of a test program's. Wine shows nothing that another process
    # draws into a window, so what is checked is the child: there, at the window's size,
    # following it, and gone with it.
    parent = s.wine(PARENT, "400", "300", "3")
    handle = parent.stdout.readline().decode().strip()
    p = s.wine(SCR, "/p", handle)
    lines = [parent.stdout.readline().decode().strip() for _ in range(2)]
    check(lines == ["child 400 300", "child 600 450"],
          f"/p HWND: a child window at the window's size, following it ({lines})")
    t_parent = time.time()
    status = wait_exit(p, 6)
    check(status == 0, f"and it ends with status 0 when that window goes ({status}, "
          f"{time.time() - t_parent:.2f} s after the last resize)")
    wait_exit(parent, 5)
    status, _, _ = s.run(SCR, "/p", "12345")
    check(status == 1, f"/p with a handle that is no window: status 1 ({status})")

    # /c: a box saying there are no settings; a bad argument: a box naming it, status 2.
    for args, want, text in ((["/c"], 0, "no settings"), (["/x"], 2, "unknown argument")):
        p = s.wine(SCR, *args)
        box = s.find("ringflow", timeout=10)
        check(box is not None, f"{' '.join(args)} shows a box")
        if box is not None:
            s.key(box, "Return")
        status = wait_exit(p, 5)
        check(status == want, f"and once it is closed, status {want} ({status})")


def main():
    if not all(os.path.exists(f) for f in (EXE, SCR, PARENT)):
        print(f"no Windows build in {BUILD}: run make windows")
        sys.exit(77)
    frames = model(500)
    # Keys held repeat fast: after 150 ms, every 3 ms.
    xvfb, name = start_xvfb("-ardelay", "150", "-arinterval", "3",
                            screen=f"{SCREEN[0]}x{SCREEN[1]}x24")
    prefix = tempfile.mkdtemp(prefix="ringflow-wine-")
    # A home of the run's own, with a Pictures folder, which Wine's Pictures folder then is:
    # F12's files never land in the user's.
    home = tempfile.mkdtemp(prefix="ringflow-home-")
    os.makedirs(f"{home}/Pictures")
    os.environ["HOME"] = home
    os.environ.pop("XDG_CONFIG_HOME", None)
    try:
        env = dict(os.environ, DISPLAY=name, WINEPREFIX=prefix, WINEARCH="win64",
                   WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        t = time.time()
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        print(f"Wine prefix made in {time.time() - t:.1f} s")
        # A window manager, as every desktop has: Wine's X11 driver waits for one to confirm
        # that a window it takes down has gone, 2 s on a bare X server.
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        s = Session(name, prefix)
        the_command_line(s)
        the_window(s, frames)
        the_screenshots(s)
        the_saved_runs(s, prefix)
        the_screensaver(s, frames)
        s.d.close()
        wm.terminate()
        wm.wait()
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                       stderr=subprocess.DEVNULL)
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(prefix, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)
    finish()


main()
