#!/usr/bin/python3
"""End to end: a run saved live (the window under Xvfb, typed at by xdotool; the terminal under
tmux), replayed by the recorder to the picture it ended on, and played again live; a run ended
by a signal replayed to its end."""
import glob
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

from harness import (PATIENCE, Tmux, check, find_window, finish, grab, keys_taken, plte,
                     run_parts, speeds_stopped, start_xvfb, wait_exit, wait_until)
from screen import Layout, ring_colours

RINGFLOW, RECORDER = sys.argv[1], sys.argv[2]
rng = random.Random(22)


def window_rings(w):
    g = w.get_geometry()
    return ring_colours(grab(w, 0, 0, g.width, g.height), Layout(g.width, g.height))


def replayed_rings(run, tmp, extra=()):
    """Entries 1 to 65 of the last frame the recorder replays from the run file."""
    out = f"{tmp}/replay.png"
    r = subprocess.run([RECORDER, "--replay", run, *extra, out], capture_output=True, text=True)
    check(r.returncode == 0, f"the recorder replays the run ({r.returncode} {r.stderr.strip()})")
    return plte(out)[1:66] if r.returncode == 0 else None


def irregular_keys(send, picture, run):
    """Bursts of keys at uneven moments, some past the 15-key buffer, that dim the colours,
    then stop all three oscillators (speeds start at 64 to 95), so that the picture holds:
    more of them, slower, until the keys the program took into `run` (its run file) have
    stopped them (a busy machine drops some); returns the picture once it holds."""
    for _ in range(6):
        send(rng.choice("fghqwe") * rng.randint(1, 24))
        time.sleep(rng.uniform(0.0, 0.15))
    for _ in range(16):
        send("".join(rng.choice("asd") for _ in range(rng.randint(10, 30))))
        time.sleep(rng.uniform(0.0, 0.1))
    for _ in range(24):  # a bufferful at a time, each taken whole: at least 120 of each
        send("asd" * 5)
        time.sleep(0.06)
    # More while the speeds are not all 0: they stay at 0 once there, however many come.
    end = time.monotonic() + PATIENCE
    while not speeds_stopped(run) and time.monotonic() < end:
        send("asd" * 5)
        wait_until(lambda: speeds_stopped(run), 0.15)

    def still():
        """The picture, once the speeds are 0 and two reads a moment apart agree."""
        if not speeds_stopped(run):
            return None
        before = picture()
        time.sleep(0.3)
        return before if picture() == before else None
    held = wait_until(still)
    time.sleep(1.2)  # held still long enough to be caught at the end of a playback
    return held


def lines_of(run):
    return open(run).read().splitlines()


def lines_so_far(run):
    """The lines of a run still being recorded: its file beside the one named, until it ends."""
    beside = glob.glob(f"{run}.partial-*")
    return lines_of(beside[0]) if beside else []



def window(tmp, name, d, env):
    run = f"{tmp}/window.run"
    p = subprocess.Popen([RINGFLOW, "--size", "640x480", "--record", run], env=env,
                         stderr=subprocess.PIPE)
    t0 = time.time()
    w = find_window(d)
    check(w is not None, "the window opens with --record")
    if w is None:
        p.kill()
        return
    w.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    wait_until(lambda: len(set(window_rings(w))) > 1)  # drawn
    # Pause holds the picture while the clock goes on; the key that ends it is swallowed.
    subprocess.run(["xdotool", "key", "Pause"], env=env, check=True)

    def holds():
        """The picture, once two reads half a second apart agree."""
        before = window_rings(w)
        time.sleep(0.5)
        return before if window_rings(w) == before else None
    held = wait_until(holds)
    check(held is not None, "Pause holds the picture")
    subprocess.run(["xdotool", "key", "h"], env=env, check=True)
    check(wait_until(lambda: window_rings(w) != held), "and a key lets it go on")
    still = irregular_keys(lambda keys: subprocess.run(["xdotool", "key", "--delay", "0", *keys],
                                                       env=env, check=True),
                           lambda: window_rings(w), run)
    shown = window_rings(w)
    # Lit, so that a picture moving would show it: where the oscillators stopped decides how
    # many colours (their levels less one a ring, down to 0), at times as few as 8.
    check(shown == still and len(set(shown)) > 1,
          f"the picture holds still once the speeds are 0, lit (held {still is not None}, "
          f"still {shown == still}, {len(set(shown))} colours)")
    subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
    live_s = time.time() - t0
    check(wait_exit(p, 5) == 0, "ESC ends the recorded run with 0")
    lines = lines_of(run)
    check(lines[0] == "ringflow-run 1" and lines[1].startswith("seed ")
          and lines[-1].startswith("end ") and sum(l.startswith("key ") for l in lines) > 100,
          f"the run file has its seed, its keys and its end ({len(lines)} lines)")
    check(lines[-2].startswith("key ") and lines[-2].split()[2] == "27", "ESC is its last key")
    holds = [l.split() for l in lines if l.startswith("pause ")]
    check(len(holds) == 1 and int(holds[0][2]) >= 8 and lines.index(" ".join(holds[0])) == 2,
          f"the hold is in it, with its frames, and the key that ended it is not ({holds})")
    scans = {ord(c): str(n) for c, n in zip("qweasdfgh", (16, 17, 18, 30, 31, 32, 33, 34, 35))}
    typed = [l.split()[2:] for l in lines if l.startswith("key ") and l.split()[2] != "27"]
    check(typed and all(scans.get(int(c)) == scan for c, scan in typed),
          f"each letter with its key's scan code, as the PC's keyboard gave it ({typed[:3]})")
    check(replayed_rings(run, tmp) == shown,
          "the replay's last frame is the window's last picture")
    frames = int(lines[-1].split()[1])
    check(replayed_rings(run, tmp, ("--frames", str(frames + 5))) == shown,
          "frames past the run's end: the replay ends at ESC as the run did")

    # The same run shown live: the picture it ended on, then it ends by itself with 0.
    p = subprocess.Popen([RINGFLOW, "--size", "640x480", "--play", run], env=env)
    t0 = time.time()
    w = find_window(d, title="ringflow: replay of " + os.path.basename(run))
    check(w is not None, "the window opens with --play, its title saying so")
    if w:
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        subprocess.run(["xdotool", "key", "--delay", "0", *"qqqweerty"], env=env, check=True)
        # The window as it was last seen before the playback ended.
        last = None
        while p.poll() is None and time.time() - t0 < live_s + 5:
            try:
                seen = window_rings(w)
            except Exception:
                break
            if p.poll() is None:
                last = seen
            time.sleep(0.05)
        check(last == shown, "--play shows the run's last picture at its end")
    status = wait_exit(p, 5)
    check(status == 0 and time.time() - t0 < live_s + 3,
          f"and ends by itself with 0 ({status}, {time.time() - t0:.1f} s of {live_s:.1f})")

    # ESC ends a playback early.
    p = subprocess.Popen([RINGFLOW, "--size", "640x480", "--play", run], env=env)
    w = find_window(d, title="ringflow: replay of " + os.path.basename(run))
    if w:
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
    check(w is not None and wait_exit(p, 3) == 0, "ESC ends a playback with 0")


def ended_by_signals(tmp, name, d, env):
    """A window's run ended by SIGTERM, SIGINT or SIGHUP gets its end line, after every key it
    took, and so replays to its end."""
    for sig, want in [(signal.SIGTERM, 143), (signal.SIGINT, 130), (signal.SIGHUP, 129)]:
        what = f"a run ended by {sig.name}"
        run = f"{tmp}/signal.run"
        p = subprocess.Popen([RINGFLOW, "--size", "640x480", "--record", run], env=env)
        w = find_window(d)
        check(w is not None, f"{what}: the window opens")
        if w is None:
            p.kill()
            p.wait()
            continue
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        subprocess.run(["xdotool", "key", "--delay", "20", *"ffff"], env=env, check=True)
        # The keys taken: the file has them (each line is written as it comes).
        wait_until(lambda: sum(l.startswith("key ") for l in lines_so_far(run)) >= 4)
        p.send_signal(sig)
        status = wait_exit(p, PATIENCE)
        lines = lines_of(run) if os.path.exists(run) else []
        end = lines[-1].split() if lines else []
        looks = [int(l.split()[1]) for l in lines if l.startswith("key ")]
        check(status == want and len(end) == 3 and end[0] == "end" and int(end[1]) > 0
              and len(looks) == 4 and all(look <= int(end[2]) for look in looks),
              f"{what}: status {status} (want {want}), the file ends with its end line after "
              f"its {len(looks)} keys ({lines[-1:]})")
        r = subprocess.run([RECORDER, "--replay", run, f"{tmp}/signal.gif"], capture_output=True,
                           text=True)
        check(r.returncode == 0, f"{what}: the recorder replays it ({r.returncode} {r.stderr.strip()})")
        for left in [run, *glob.glob(f"{run}.partial-*")]:
            if os.path.exists(left):
                os.remove(left)


def pane_row(tmux, row):
    """The top halves' colours (6-bit) along one cell row of the pane, from 24-bit escapes."""
    lines = tmux("capture-pane", "-t", "t", "-p", "-e", "-N", capture=True).split("\n")
    text = lines[row] if row < len(lines) else ""  # nothing to read: as a blank row
    fg, bg, cells, i = None, None, [], 0
    while i < len(text):
        m = re.match(r"\x1b\[([0-9;]*)m", text[i:])
        if m:
            p = [int(x) if x else 0 for x in m.group(1).split(";")]
            j = 0
            while j < len(p):
                if p[j] in (38, 48) and j + 4 < len(p) and p[j + 1] == 2:
                    fg, bg = (tuple(p[j + 2:j + 5]), bg) if p[j] == 38 else (fg, tuple(p[j + 2:j + 5]))
                    j += 5
                else:
                    if p[j] == 0:
                        fg = bg = None
                    j += 1
            i += m.end()
            continue
        c = fg if text[i] in "\u2580\u2588" else bg
        cells.append(tuple(v >> 2 for v in (c or (0, 0, 0))))
        i += 1
    return cells + [(0, 0, 0)] * 400


def terminal(tmp):
    tmux = Tmux("run")
    run = f"{tmp}/terminal.run"

    def start(args):
        tmux("kill-session", "-t", "t")
        cmd = (f"env -u DISPLAY -u WAYLAND_DISPLAY COLORTERM=truecolor {RINGFLOW} {args}; "
               f"echo $? > {tmp}/status.part; mv {tmp}/status.part {tmp}/status; sleep 60")
        tmux("new-session", "-d", "-s", "t", "-x", "320", "-y", "120", cmd)
        wait_until(lambda: len(set(rings())) > 1)  # drawn

    def status(timeout):
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(f"{tmp}/status"):
                s = int(open(f"{tmp}/status").read())
                os.remove(f"{tmp}/status")
                return s
            time.sleep(0.05)
        return None

    def rings():
        # One half cell per pixel across: cell row 60's top halves are picture row 100.
        line = pane_row(tmux, 60)
        return [line[160]] + [line[165 + (k - 1)] for k in range(2, 66)]

    try:
        start(f"--record {run}")
        t0 = time.time()
        shown = irregular_keys(lambda keys: tmux("send-keys", "-t", "t", "-l", keys), rings, run)
        check(shown is not None and rings() == shown and len(set(shown)) > 1,
              f"the terminal's picture holds still once the speeds are 0, lit "
              f"({len(set(shown or []))} colours)")
        tmux("send-keys", "-t", "t", "Escape")
        live_s = time.time() - t0
        check(status(5) == 0, "ESC ends the terminal's recorded run with 0")
        replayed = replayed_rings(run, tmp)
        check(replayed is not None and [tuple(v >> 2 for v in c) for c in replayed] == shown,
              "the replay's last frame is the terminal's last picture")
        start(f"--play {run}")
        t0 = time.time()
        tmux("send-keys", "-t", "t", "-l", "qqqwer")
        last = None
        while not os.path.exists(f"{tmp}/status") and time.time() - t0 < live_s + 5:
            seen = rings()
            # The picture, not the screen the shell gets back at the end.
            if not os.path.exists(f"{tmp}/status") and len(set(seen)) > 1:
                last = seen
            time.sleep(0.05)
        check(last == shown, "--play in the terminal shows the run's last picture at its end")
        check(status(5) == 0 and time.time() - t0 < live_s + 3, "and ends by itself with 0")

        # A run killed outright (as a crash ends it) leaves the file it was to replace as it
        # was, and beside it every line written before, which replays to its last key.
        cut = f"{tmp}/cut.run"
        old = "ringflow-run 1\nseed 7\nend 3 3\n"
        with open(cut, "w") as f:
            f.write(old)
        start(f"--record {cut}")
        tmux("send-keys", "-t", "t", "-l", "ffffgggq")
        wait_until(lambda: len(keys_taken(cut)) >= 8)
        shell = tmux("display", "-p", "-t", "t", "#{pane_pid}", capture=True).strip()
        pid = subprocess.run(["pgrep", "-P", shell], capture_output=True, text=True).stdout.split()
        if pid:
            os.kill(int(pid[0]), 9)
        status(3)
        check(open(cut).read() == old, "the killed run's file is as it was")
        partial = glob.glob(f"{cut}.partial-*")
        check(len(partial) == 1, f"and the run is beside it ({partial})")
        cut = partial[0] if partial else cut
        lines = lines_of(cut)
        check(bool(pid) and lines[:1] == ["ringflow-run 1"] and not lines[-1].startswith("end ")
              and sum(l.startswith("key ") for l in lines) == 8,
              f"a killed run's file has its keys and no end line ({len(lines)} lines)")
        r = subprocess.run([RECORDER, "--replay", cut, f"{tmp}/cut.gif"], capture_output=True,
                           text=True)
        check(r.returncode == 0 and os.path.getsize(f"{tmp}/cut.gif") > 0,
              f"and replays to its last key ({r.returncode} {r.stderr.strip()})")
    finally:
        tmux("kill-server")


def on_x(part):
    """`part` on an X server of its own, with a scratch folder."""
    with tempfile.TemporaryDirectory() as tmp:
        xvfb, name = start_xvfb(screen="1280x1024x24")
        d = display.Display(name)
        env = dict(os.environ, DISPLAY=name)
        env.pop("WAYLAND_DISPLAY", None)
        try:
            part(tmp, name, d, env)
        finally:
            d.close()
            xvfb.kill()
            xvfb.wait()


def in_terminal():
    with tempfile.TemporaryDirectory() as tmp:
        terminal(tmp)


run_parts({"window": lambda: on_x(window), "signals": lambda: on_x(ended_by_signals),
           "terminal": in_terminal})
finish()
