#!/usr/bin/python3
"""End to end: F12's screenshots and the words the program shows about them, in the terminal
(on a pty of its own) and in the window (under Xvfb, typed at by xdotool): where they go, how
large they are, that a held or hammered F12 never stops the picture, the keys or ESC, that
nothing is left behind, the line on the bars in fullscreen, a replay's title, and the
terminal's messages shown after it is given back."""
import glob
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time

from Xlib import X, display
from Xlib.error import XError

from harness import (LEAVE, Png, Pty, check, find_window, finish, grab, keep_view, run_parts,
                     start_xvfb, wait_exit, wait_until)

RINGFLOW = sys.argv[1]
F12, ESC = b"\x1b[24~", b"\x1b"
ENTER = b"\x1b[?1049h"
MAX_W, MAX_H = 5760, 4320


def titles(out):
    """The titles the program set in the terminal (OSC 2), in order."""
    return [m.decode(errors="replace") for m in re.findall(rb"\x1b\]2;([^\x07]*)\x07", bytes(out))]


def frames_in(out):
    """How many frames of half blocks `out` holds: each frame moves the cursor down through
    the changed cells from the top, so a frame begins where a move goes up."""
    rows = [int(r) for r in re.findall(rb"\x1b\[(\d+);\d+H", out)]
    return sum(1 for a, b in zip(rows, rows[1:]) if b < a) + (1 if rows else 0)


def home_with(tmp, dirs):
    """A home folder whose user-dirs.dirs holds `dirs`."""
    home = tempfile.mkdtemp(dir=tmp)
    os.makedirs(f"{home}/.config")
    with open(f"{home}/.config/user-dirs.dirs", "w") as f:
        f.write(dirs)
    return home


def pics_home(tmp):
    """A home whose pictures folder is Pics (made)."""
    home = home_with(tmp, 'XDG_PICTURES_DIR="$HOME/Pics"\n')
    os.makedirs(f"{home}/Pics")
    return home


def png_size(path):
    """(width, height) of the PNG at `path`."""
    png = Png(path)
    return png.width, png.height


def every_file(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def writing_into(pid, folder):
    """Whether process `pid` has a file open in `folder` (a screenshot being written)."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(folder + "/"):
                return True
        except OSError:
            pass
    return False


def held_f12(tmp):
    """F12 held in the terminal (its repeats, 30 a second) takes one screenshot, at the
    terminal's size in pixels, bounded; the program runs on and ESC ends it at once."""
    for pixels, size in (((0, 0), (1280, 960)), ((1600, 1200), (1600, 1200)),
                         ((65535, 65535), (MAX_W, MAX_H))):
        home = pics_home(tmp)
        t = Pty(RINGFLOW, 80, 24, pixels=pixels, env={"HOME": home, "XDG_CONFIG_HOME": None})
        what = f"a terminal of {pixels[0]}x{pixels[1]} pixels"
        wait_until(lambda: ENTER in t.out, 10, t.p)
        for _ in range(25):
            os.write(t.master, F12)
            time.sleep(0.033)
        said = wait_until(lambda: titles(t.out), 60, t.p)
        alive = t.p.poll() is None
        check(said and alive, f"{what}: F12 held, the program runs on and its title says so "
              f"({titles(t.out)[:1]}, status {t.p.poll()})")
        t0 = time.monotonic()
        os.write(t.master, ESC)
        status = wait_exit(t.p, 5)
        took = time.monotonic() - t0
        print(f"     ESC to the end: {took:.3f} s")
        t.end(signal.SIGKILL)
        check(status == 0, f"{what}: then ESC ends it with 0 ({status})")
        files = every_file(f"{home}/Pics")
        check(len(files) == 1 and re.fullmatch(r"ringflow-\d{8}-\d{6}\.png", files[0]),
              f"{what}: one screenshot for the held key, nothing else in the folder ({files})")
        if len(files) == 1 and files[0].endswith(".png"):
            w, h = png_size(f"{home}/Pics/{files[0]}")
            check((w, h) == size, f"{what}: the screenshot is {size[0]}x{size[1]} ({w}x{h})")
        ts = titles(t.out)
        check(bool(ts) and ts[0] == f"Screenshot saved as {home}/Pics/{files[0] if files else ''}",
              f"{what}: the title names the file, its first word not that of a failure ({ts[:1]})")


def never_waits(tmp):
    """The largest screenshot takes many frames to write: the picture goes on being drawn
    meanwhile, and an ESC typed right after F12 ends the run before the file is done, leaving
    nothing of it behind, or the whole file."""
    home = pics_home(tmp)
    t = Pty(RINGFLOW, 80, 24, pixels=(MAX_W, MAX_H), env={"HOME": home, "XDG_CONFIG_HOME": None})
    wait_until(lambda: ENTER in t.out, 10, t.p)
    wait_until(lambda: frames_in(bytes(t.out)) >= 3, 10, t.p)
    at = len(t.out)
    os.write(t.master, F12)
    wait_until(lambda: titles(t.out[at:]), 60, t.p)
    out = bytes(t.out[at:])
    title_at = out.find(b"\x1b]2;")
    drawn = frames_in(out[:title_at]) if title_at >= 0 else 0
    check(title_at >= 0 and drawn >= 3,
          f"{MAX_W}x{MAX_H}: the picture is drawn on while the screenshot is written "
          f"({drawn} frames before its title)")
    os.write(t.master, ESC)
    check(wait_exit(t.p, 5) == 0, "then ESC ends it with 0")
    t.end(signal.SIGKILL)

    home = pics_home(tmp)
    t = Pty(RINGFLOW, 80, 24, pixels=(MAX_W, MAX_H), env={"HOME": home, "XDG_CONFIG_HOME": None})
    wait_until(lambda: ENTER in t.out, 10, t.p)
    wait_until(lambda: frames_in(bytes(t.out)) >= 3, 10, t.p)
    os.write(t.master, F12 + ESC)
    status = wait_exit(t.p, 5)
    t.end(signal.SIGKILL)
    out = bytes(t.out)
    left, title_at = out.rfind(LEAVE), out.find(b"\x1b]2;")
    files = every_file(f"{home}/Pics")
    whole = all(re.fullmatch(r"ringflow-\d{8}-\d{6}\.png", f) and
                png_size(f"{home}/Pics/{f}") == (MAX_W, MAX_H) for f in files)
    check(status == 0 and left >= 0 and (title_at < 0 or title_at > left) and whole,
          f"F12 then ESC at once: ESC ends it with 0 without waiting for the file ({status}, "
          f"title at {title_at}, left at {left}; {files})")


def folders(tmp):
    """Where the screenshot goes: the pictures folder as xdg-user-dir reads it; with no home,
    nowhere (never into /), and the title says so in words that begin otherwise."""
    before = set(glob.glob("/ringflow-*.png"))
    cases = [
        ("quoted", 'XDG_PICTURES_DIR="$HOME/My \\"Pics\\""\n', True, 'My "Pics"'),
        ("HOME unset", 'XDG_PICTURES_DIR="$HOME/Pics"\n', False, None),
    ]
    for name, dirs, has_home, folder in cases:
        home = home_with(tmp, dirs)
        os.makedirs(f"{home}/Pics")
        os.makedirs(f'{home}/My "Pics"')
        env = {"HOME": home if has_home else None, "XDG_CONFIG_HOME": None if has_home else
               f"{home}/.config"}
        t = Pty(RINGFLOW, 80, 24, env=env)
        wait_until(lambda: ENTER in t.out, 10, t.p)
        os.write(t.master, F12)
        wait_until(lambda: titles(t.out), 30, t.p)
        os.write(t.master, ESC)
        status = wait_exit(t.p, 5)
        t.end(signal.SIGKILL)
        ts = titles(t.out)
        if folder:
            files = every_file(f"{home}/{folder}")
            check(len(files) == 1 and every_file(f"{home}/Pics") == [] and status == 0,
                  f"{name}: the screenshot is in {folder} ({files}, status {status})")
        else:
            new = set(glob.glob("/ringflow-*.png")) - before
            for f in new:
                os.remove(f)
            check(not new and every_file(f"{home}/Pics") == [] and status == 0,
                  f"{name}: nothing is written, into / or anywhere ({sorted(new)}, {status})")
            check(bool(ts) and ts[0].startswith("No screenshot: "),
                  f"{name}: the title says it was not saved ({ts[:1]})")


def sigterm_terminal(tmp):
    """SIGTERM while the largest screenshot is being written in the terminal: status 143, the
    terminal as it was, and nothing of the file left in the folder."""
    home = pics_home(tmp)
    t = Pty(RINGFLOW, 80, 24, pixels=(MAX_W, MAX_H), env={"HOME": home, "XDG_CONFIG_HOME": None})
    wait_until(lambda: ENTER in t.out, 10, t.p)
    os.write(t.master, F12)
    caught = wait_until(lambda: writing_into(t.p.pid, f"{home}/Pics"), 30, t.p)
    status, _, restored = t.end(signal.SIGTERM, 5)
    left = [f for f in every_file(f"{home}/Pics") if not re.fullmatch(r"ringflow-\d{8}-\d{6}\.png", f)]
    check(caught and status == 143 and restored and not left,
          f"SIGTERM while a screenshot is written: 143, the terminal restored, nothing left "
          f"(caught writing: {caught}; {status}; {left})")


def record_a_run(tmp):
    """A short run saved in the terminal: its file."""
    run = f"{tmp}/morning.run"
    t = Pty(RINGFLOW, 80, 24, args=["--record", run])
    wait_until(lambda: ENTER in t.out, 10, t.p)
    os.write(t.master, b"qwe")
    wait_until(lambda: frames_in(bytes(t.out)) >= 5, 10, t.p)
    os.write(t.master, ESC)
    wait_exit(t.p, 5)
    t.end(signal.SIGKILL)
    return run


def replay_title_terminal(run):
    """--play in the terminal: its title says it is a replay, and is the terminal's again after."""
    t = Pty(RINGFLOW, 80, 24, args=["--play", run])
    status = wait_exit(t.p, 20)
    _, _, restored = t.end(signal.SIGKILL)
    out = bytes(t.out)
    want = b"\x1b[22;2t\x1b]2;ringflow: replay of morning.run\x07"
    check(want in out and out.rfind(b"\x1b[23;2t") > out.find(want) and status == 0 and restored,
          f"--play: the terminal's title says it replays morning.run, then is its own again "
          f"({titles(out)}, status {status})")


def messages_after_the_terminal(tmp):
    """A message while the terminal is ours (a disk that fills under --record) is shown after
    the terminal is given back, not on the alternate screen that leaving wipes."""
    tiny = f"{tmp}/tiny"
    os.makedirs(tiny)
    # A file system of 64 KiB, all but a page taken, in a mount namespace of its own.
    script = (f"mount -t tmpfs -o size=64k tmpfs {tiny} && head -c 61440 /dev/zero > {tiny}/f "
              f'&& exec "$0" --record {tiny}/run')
    try:
        probe = subprocess.run(["unshare", "-rm", "sh", "-c", f"mount -t tmpfs tmpfs {tiny}"],
                               capture_output=True, text=True)
    except FileNotFoundError:
        probe = subprocess.CompletedProcess([], 1, "", "no unshare")
    if probe.returncode != 0:
        print(f"     cannot mount a small file system here: skipped ({probe.stderr.strip()})")
        return
    t = Pty(["unshare", "-rm", "sh", "-c", script, RINGFLOW], 80, 24, stderr_on_terminal=True)
    wait_until(lambda: ENTER in t.out, 10, t.p)

    def said():
        # Its message: on the terminal, or kept in a file of its own for after.
        if b"ringflow: " in t.out:
            return True
        try:
            st = os.stat(f"/proc/{t.p.pid}/fd/2")
        except OSError:
            return False
        return stat.S_ISREG(st.st_mode) and st.st_size > 0

    # Keys, each a line of the run file, until the full disk has refused one.
    for _ in range(400):
        if t.p.poll() is not None or said():
            break
        os.write(t.master, b"q" * 15)
        time.sleep(0.05)
    os.write(t.master, ESC)  # the run goes on without its file until it ends
    status = wait_exit(t.p, 5)
    t.end(signal.SIGKILL)
    out = bytes(t.out)
    at, left = out.rfind(b"ringflow: "), out.rfind(LEAVE)
    check(status == 1 and at > left >= 0,
          f"a full disk: status 1, its message after the terminal is given back "
          f"({status}; {out[at:at + 70]!r} at {at}, left at {left})")


def title_of(w):
    """The window's title. It is read in pieces: one that changes meanwhile (a screenshot's
    line coming or going) is read again."""
    for _ in range(10):
        try:
            return w.get_wm_name()
        except XError:
            pass
    return None


def start_window(d, env, args, title="ringflow"):
    """ringflow in a window, focused: (process, window or None)."""
    p = subprocess.Popen([RINGFLOW, *args], env=env)
    w = find_window(d, title=title)
    if w:
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
    return p, w


def window_env(env, home):
    env = dict(env, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    return env


def key(env, *keys, delay=12):
    subprocess.run(["xdotool", "key", "--delay", str(delay), *keys], env=env, check=True)


def still_picture(w):
    """The window's pixels, once the picture holds still (the same in two grabs a few ticks
    apart); None if it never does."""
    g = w.get_geometry()
    before = None
    for _ in range(20):
        px = grab(w, 0, 0, g.width, g.height)
        now = [px(x, y) for y in range(0, g.height, 7) for x in range(0, g.width, 7)]
        if now == before:
            return px
        before = now
        time.sleep(0.25)
    return None


def saved_file(tmp, d, env):
    """F12 writes the picture as the window shows it into the pictures folder and says so in
    the title; each press a file of its own; the title is the program's again after; a
    folder it cannot write to says why there, and the program runs on."""
    home = pics_home(tmp)
    env = window_env(env, home)
    p, w = start_window(d, env, ["--size", "700x480"])
    check(w is not None, "a window for the screenshots")
    if w is None:
        p.kill()
        return
    # The speeds to 0 and red dimmed: a picture that holds still, for the file to match (more
    # of the keys while it does not: a busy machine drops some of a burst).
    key(env, *("asd" * 100), "f", "f", delay=20)
    px = still_picture(w)
    for _ in range(10):
        if px:
            break
        key(env, *("asd" * 40), delay=20)
        px = still_picture(w)
    check(px is not None, "the speeds at 0: the picture holds still")
    key(env, "F12")
    shot = lambda: glob.glob(f"{home}/Pics/ringflow-*.png")  # noqa: E731
    wait_until(lambda: shot() and title_of(w) != "ringflow", 30, p)
    files = shot()
    check(len(files) == 1 and re.fullmatch(r"ringflow-\d{8}-\d{6}\.png", os.path.basename(files[0])),
          f"F12 writes ringflow-YYYYMMDD-HHMMSS.png in the pictures folder ({files})")
    title = title_of(w)
    check(bool(files) and title == "Screenshot saved as " + files[0],
          f"the title says where it went ({title})")
    if files and px:
        png = Png(files[0])
        width, height = png.width, png.height
        g = w.get_geometry()
        x0, y0 = (g.width - width) // 2, (g.height - height) // 2
        same = all(png.px(x, y) == px(x0 + x, y0 + y)
                   for y in range(0, height, 3) for x in range(0, width, 3))
        check((width, height) == (640, 480) and same,
              f"its pixels are the window's, 4:3 without the bars ({width}x{height})")
    key(env, "F12", "F12")
    wait_until(lambda: len(shot()) == 3, 30, p)
    check(len(shot()) == 3, "each F12 a file of its own")
    back = wait_until(lambda: title_of(w) == "ringflow", 20, p)
    check(back, "the title is the program's again after a few seconds")
    key(env, "Escape")
    check(wait_exit(p, 5) == 0, "F12 went to the PC as a key it ignores; ESC still ends it with 0")

    # A folder it cannot write into (a read-only one; root writes anywhere but in /proc).
    if os.geteuid() == 0:
        folder = "/proc"
    else:
        folder = f"{home}/Locked"
        os.makedirs(folder)
        os.chmod(folder, 0o555)
    with open(f"{home}/.config/user-dirs.dirs", "w") as f:
        f.write(f'XDG_PICTURES_DIR="{folder}"\n')
    p, w = start_window(d, env, ["--size", "640x480"])
    if w:
        key(env, "F12")
        wait_until(lambda: title_of(w) != "ringflow", 30, p)
        title = title_of(w)
        check((title or "").startswith("No screenshot: ") and p.poll() is None,
              f"a folder it cannot write to: the title says why, and it runs on ({title})")
        key(env, "Escape")
    check(w is not None and wait_exit(p, 5) == 0, "and ESC ends it with 0")


def burst(tmp, d, env):
    """60 F12 presses 20 ms apart, then ESC: it ends at once with 0; what was saved is whole."""
    home = pics_home(tmp)
    env = window_env(env, home)
    p, w = start_window(d, env, ["--size", "1600x1200"])
    check(w is not None, "a window for the burst of F12")
    if w is None:
        p.kill()
        return
    key(env, *["F12"] * 60, delay=20)
    t0 = time.monotonic()
    key(env, "Escape")
    status = wait_exit(p, 5)
    print(f"     ESC to the end after the burst: {time.monotonic() - t0:.3f} s")
    check(status == 0, f"60 F12 20 ms apart, then ESC: it ends with 0 ({status})")
    files = every_file(f"{home}/Pics")
    whole = all(f.endswith(".png") and png_size(f"{home}/Pics/{f}") == (1600, 1200)
                for f in files)
    check(1 <= len(files) <= 60 and whole, f"each file saved is whole ({len(files)} files)")


def fat_folder(tmp):
    """A FAT folder through FUSE (no unnamed files, no links, no rename that refuses to
    replace), and what unmounts it; (None, None) where FUSE or the FAT driver is not at hand."""
    image, mount = f"{tmp}/fat.img", f"{tmp}/fat"
    os.makedirs(mount)
    try:
        made = (subprocess.run(["mkfs.vfat", "-C", image, "16384"], capture_output=True).returncode
                == 0 and subprocess.run(["fusefat", "-o", "rw+", image, mount],
                                        capture_output=True).returncode == 0)
    except FileNotFoundError:
        made = False
    if not made:
        print("     no FAT folder here (mkfs.vfat, fusefat, /dev/fuse): its case is skipped")
        return None, None
    return mount, lambda: subprocess.run(["fusermount", "-u", mount], capture_output=True)


def sigterm_window(tmp, d, env):
    """An ending signal while screenshots are written in the window leaves no file behind but
    whole ones, each as soon as one is being written: SIGTERM five times into a folder, and
    each ending signal into a FAT one, where the file has a hidden name while it is written."""
    home = pics_home(tmp)
    env = window_env(env, home)
    fat, unmount = fat_folder(tmp)
    cases = [("a folder", f"{home}/Pics", [signal.SIGTERM] * 5)]
    if fat:
        cases.append(("a FAT folder", fat, [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]))
    try:
        for what, folder, signals in cases:
            with open(f"{home}/.config/user-dirs.dirs", "w") as f:
                f.write(f'XDG_PICTURES_DIR="{folder}"\n')
            left, caught = [], 0
            for sig in signals:
                p, w = start_window(d, env, ["--size", "2400x1800"])
                if w is None:
                    p.kill()
                    p.wait()
                    left.append("no window")
                    continue
                key(env, "F12")
                caught += bool(wait_until(lambda: writing_into(p.pid, folder) or every_file(folder),
                                          30, p))
                p.send_signal(sig)
                status = wait_exit(p, 5)
                for f in every_file(folder):
                    try:
                        whole = png_size(f"{folder}/{f}") == (2400, 1800)
                    except Exception:
                        whole = False
                    if not (f.startswith("ringflow-") and whole):
                        left.append(f)
                    os.remove(f"{folder}/{f}")
                left += [f"status {status}"] if status != 128 + sig else []
            check(not left, f"{what}: {', '.join(signal.Signals(s).name for s in sorted(set(signals)))}"
                  f" while writing, {len(signals)} times: status 128 + the signal, nothing left "
                  f"behind but whole files ({left}; caught writing {caught} of {len(signals)})")
    finally:
        if unmount:
            unmount()


def bars(tmp, d, env):
    """In fullscreen, where no title shows, the screenshot's line is on the black bars for a
    while, and the bars are black again after."""
    home = pics_home(tmp)
    env = window_env(env, home)
    p, w = start_window(d, env, ["-f"])
    check(w is not None, "a fullscreen window")
    if w is None:
        p.kill()
        return
    wait_until(lambda: w.get_geometry().width == 1920, 5)
    g = w.get_geometry()
    bar = (g.width - g.height * 4 // 3) // 2

    def lit():
        px = grab(w, 0, 0, bar, g.height)
        return sum(px(x, y) == (255, 255, 255) for y in range(0, g.height, 2)
                   for x in range(0, bar, 2))

    def view(name):
        keep_view(name, g.width, g.height, grab(w))

    # The hint at the start, on the bar; a key takes it away, F1 shows the keys, F1 again takes
    # them away; Pause holds the picture and says so, and the key that ends it takes the word.
    check(bar >= 200 and wait_until(lambda: lit() > 20, 5, p), f"the hint on the bar ({lit()} lit)")
    view("window-hint")
    key(env, "z")
    check(wait_until(lambda: lit() == 0, 5, p), f"{g.width}x{g.height}: bars {bar} wide, black after a key")
    key(env, "F1")
    check(wait_until(lambda: lit() > 200, 5, p), f"F1: the keys on the bar ({lit()} lit)")
    view("window-keys")
    key(env, "F1")
    check(wait_until(lambda: lit() == 0, 5, p), "F1 again takes them away")
    key(env, "Pause")
    check(wait_until(lambda: lit() > 20, 5, p), f"Pause: the word on the bar ({lit()} lit)")
    view("window-paused")
    check(still_picture(w) is not None, "and the picture holds still")
    key(env, "z")
    check(wait_until(lambda: lit() == 0, 5, p), "a key ends the hold, and the word goes")
    key(env, "F1")
    check(wait_until(lambda: lit() > 200, 5, p), "F1 once more")
    # F12 while the keys show: the file has the picture alone, none of the bars' words.
    key(env, "F12")
    shown = wait_until(lambda: (title_of(w) or "").startswith("Screenshot saved as "), 10, p)
    check(shown, f"F12: the note in the title ({title_of(w)})")
    check(wait_until(lambda: lit() > 50, 5, p), f"and its line in white on the bar ({lit()} lit)")
    view("window-note")
    saved = every_file(f"{home}/Pics")
    png = Png(f"{home}/Pics/{saved[0]}") if saved else None
    check(png is not None and (png.width, png.height) == (1440, 1080) and
          all(png.px(x, y) != (255, 255, 255) for y in range(0, 1080, 3) for x in range(0, 1440, 3)),
          f"the file is the picture alone, no words in it ({saved})")
    gone = wait_until(lambda: lit() == 0 and title_of(w) == "ringflow", 15, p)
    check(gone, "then the bar is black and the title the program's again")
    key(env, "Escape")
    check(wait_exit(p, 5) == 0, "ESC ends the fullscreen run with 0")


def replay_title_window(run, d, env):
    """--play in the window: its title says it is a replay."""
    p = subprocess.Popen([RINGFLOW, "--play", run], env=env)
    w = find_window(d, title="ringflow: replay of morning.run")
    check(w is not None, "--play: the window's title says it replays morning.run")
    p.kill()
    p.wait()


def window_checks(tmp, run):
    server, name = start_xvfb()
    env = dict(os.environ, DISPLAY=name)
    env.pop("WAYLAND_DISPLAY", None)
    d = display.Display(name)
    try:
        saved_file(tmp, d, env)
        burst(tmp, d, env)
        sigterm_window(tmp, d, env)
        bars(tmp, d, env)
        replay_title_window(run, d, env)
    finally:
        server.kill()
        server.wait()


def in_terminal():
    with tempfile.TemporaryDirectory() as tmp:
        held_f12(tmp)
        never_waits(tmp)
        folders(tmp)
        sigterm_terminal(tmp)
        replay_title_terminal(record_a_run(tmp))
        messages_after_the_terminal(tmp)


def in_window():
    with tempfile.TemporaryDirectory() as tmp:
        window_checks(tmp, record_a_run(tmp))


run_parts({"terminal": in_terminal, "window": in_window})
finish()
