#!/usr/bin/python3
"""End to end: F12's screenshots and the words the program shows about them, in the terminal
(on a pty of its own) and in the window (under Xvfb, typed at by xdotool): where they go, how
large they are, that a held or hammered F12 never stops the program or ESC, that nothing is
left behind, the line on the bars in fullscreen, a replay's title, and the terminal's
messages shown after it is given back."""
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

from harness import LEAVE, Png, Pty, check, finish, grab, start_xvfb, wait_exit

RINGFLOW = sys.argv[1]
F12, ESC = b"\x1b[24~", b"\x1b"
MAX_W, MAX_H = 5760, 4320


def wait_for(ok, timeout, alive=None):
    """Waits until ok() holds (True), or `alive` has ended or `timeout` seconds have passed
    (False); the timeout is only a bound for a program that is broken."""
    end = time.monotonic() + timeout
    while not ok():
        if time.monotonic() > end or (alive is not None and alive.poll() is not None):
            return ok()
        time.sleep(0.02)
    return True


def titles(out):
    """The titles the program set in the terminal (OSC 2), in order."""
    return [m.decode(errors="replace") for m in re.findall(rb"\x1b\]2;([^\x07]*)\x07", bytes(out))]


def home_with(tmp, dirs):
    """A home folder whose user-dirs.dirs holds `dirs`."""
    home = tempfile.mkdtemp(dir=tmp)
    os.makedirs(f"{home}/.config")
    with open(f"{home}/.config/user-dirs.dirs", "w") as f:
        f.write(dirs)
    return home


def png_size(path):
    """(width, height) of the PNG at `path`."""
    png = Png(path)
    return png.width, png.height


def every_file(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def held_f12(tmp):
    """F12 held in the terminal (its repeats, 30 a second) takes one screenshot, at the
    terminal's size in pixels, bounded; the program runs on and ESC ends it at once."""
    for pixels, size in (((0, 0), (1280, 960)), ((1600, 1200), (1600, 1200)),
                         ((65535, 65535), (MAX_W, MAX_H))):
        home = home_with(tmp, 'XDG_PICTURES_DIR="$HOME/Pics"\n')
        os.makedirs(f"{home}/Pics")
        t = Pty(RINGFLOW, 80, 24, pixels=pixels, env={"HOME": home, "XDG_CONFIG_HOME": None})
        what = f"a terminal of {pixels[0]}x{pixels[1]} pixels"
        wait_for(lambda: b"\x1b[?1049h" in t.out, 10, t.p)
        for _ in range(25):
            os.write(t.master, F12)
            time.sleep(0.033)
        said = wait_for(lambda: titles(t.out), 60, t.p)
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
        wait_for(lambda: b"\x1b[?1049h" in t.out, 10, t.p)
        os.write(t.master, F12)
        wait_for(lambda: titles(t.out), 30, t.p)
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


def record_a_run(tmp):
    """A short run saved in the terminal: its file."""
    run = f"{tmp}/morning.run"
    t = Pty(RINGFLOW, 80, 24, args=["--record", run])
    wait_for(lambda: b"\x1b[?1049h" in t.out, 10, t.p)
    os.write(t.master, b"qwe")
    time.sleep(0.3)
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
    wait_for(lambda: b"\x1b[?1049h" in t.out, 10, t.p)
    for _ in range(100):
        if t.p.poll() is not None:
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


def window_checks(tmp, run):
    server, name = start_xvfb()
    env = dict(os.environ, DISPLAY=name)
    env.pop("WAYLAND_DISPLAY", None)
    d = display.Display(name)
    try:
        burst(tmp, d, env)
        sigterm(tmp, d, env)
        bars(tmp, d, env)
        replay_title_window(run, d, env)
    finally:
        server.kill()
        server.wait()


def find(d, title, timeout=10.0):
    """The mapped top-level window whose title starts with `title`, or None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for w in d.screen().root.query_tree().children:
            try:
                n = w.get_wm_name()
                if n and n.startswith(title) and w.get_attributes().map_state == X.IsViewable:
                    return w
            except Exception:
                pass
        time.sleep(0.05)
    return None


def start_window(d, env, args):
    p = subprocess.Popen([RINGFLOW, *args], env=env)
    w = find(d, "ringflow")
    if w:
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
    return p, w


def burst(tmp, d, env):
    """60 F12 presses 20 ms apart, then ESC: it ends at once with 0; what was saved is whole."""
    home = home_with(tmp, 'XDG_PICTURES_DIR="$HOME/Pics"\n')
    os.makedirs(f"{home}/Pics")
    env = dict(env, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    p, w = start_window(d, env, ["--size", "1600x1200"])
    check(w is not None, "a window for the burst of F12")
    if w is None:
        p.kill()
        return
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "--delay", "20", *["F12"] * 60], env=env, check=True)
    t0 = time.monotonic()
    subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
    status = wait_exit(p, 5)
    print(f"     ESC to the end after the burst: {time.monotonic() - t0:.3f} s")
    check(status == 0, f"60 F12 20 ms apart, then ESC: it ends with 0 within 5 s ({status})")
    files = every_file(f"{home}/Pics")
    whole = all(f.endswith(".png") and png_size(f"{home}/Pics/{f}") == (1600, 1200)
                for f in files)
    check(1 <= len(files) <= 60 and whole, f"each file saved is whole ({len(files)} files)")


def sigterm(tmp, d, env):
    """SIGTERM while screenshots are written leaves no file behind but whole ones."""
    home = home_with(tmp, 'XDG_PICTURES_DIR="$HOME/Pics"\n')
    os.makedirs(f"{home}/Pics")
    env = dict(env, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    left = []
    for delay in (0.01, 0.03, 0.06, 0.1, 0.2):
        p, w = start_window(d, env, ["--size", "2400x1800"])
        if w is None:
            p.kill()
            p.wait()
            left.append("no window")
            continue
        time.sleep(0.2)
        subprocess.run(["xdotool", "key", "F12"], env=env, check=True)
        time.sleep(delay)
        p.send_signal(signal.SIGTERM)
        status = wait_exit(p, 5)
        left += [f for f in every_file(f"{home}/Pics") if not f.startswith("ringflow-")]
        left += [f"status {status}"] if status != 143 else []
        for f in every_file(f"{home}/Pics"):
            os.remove(f"{home}/Pics/{f}")
    check(not left, f"SIGTERM while writing, 5 times: status 143, nothing left behind ({left})")


def bars(tmp, d, env):
    """In fullscreen, where no title shows, the screenshot's line is on the black bars for a
    while, and the bars are black again after."""
    home = home_with(tmp, 'XDG_PICTURES_DIR="$HOME/Pics"\n')
    os.makedirs(f"{home}/Pics")
    env = dict(env, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    p, w = start_window(d, env, ["-f"])
    check(w is not None, "a fullscreen window")
    if w is None:
        p.kill()
        return
    wait_for(lambda: w.get_geometry().width == 1920, 5)
    g = w.get_geometry()
    bar = (g.width - g.height * 4 // 3) // 2

    def lit():
        px = grab(w, 0, 0, bar, g.height)
        return sum(px(x, y) == (255, 255, 255) for y in range(0, g.height, 2)
                   for x in range(0, bar, 2))

    check(bar >= 200 and lit() == 0, f"{g.width}x{g.height}: bars {bar} wide, black")
    subprocess.run(["xdotool", "key", "F12"], env=env, check=True)
    shown = wait_for(lambda: lit() > 50, 10, p)
    check(shown, f"F12: its line in white on the bar ({lit()} lit)")
    check(w.get_wm_name().startswith("Screenshot saved as "), f"and in the title ({w.get_wm_name()})")
    gone = wait_for(lambda: lit() == 0 and w.get_wm_name() == "ringflow", 15, p)
    check(gone, "then the bar is black and the title the program's again")
    subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
    check(wait_exit(p, 5) == 0, "ESC ends the fullscreen run with 0")


def replay_title_window(run, d, env):
    """--play in the window: its title says it is a replay."""
    p = subprocess.Popen([RINGFLOW, "--play", run], env=env)
    w = find(d, "ringflow")
    title = w.get_wm_name() if w else None
    check(title == "ringflow: replay of morning.run", f"--play: the window's title ({title})")
    p.kill()
    p.wait()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        held_f12(tmp)
        folders(tmp)
        run = record_a_run(tmp)
        replay_title_terminal(run)
        messages_after_the_terminal(tmp)
        window_checks(tmp, run)
    finish()


main()
