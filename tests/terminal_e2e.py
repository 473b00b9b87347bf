#!/usr/bin/python3
"""End to end: ringflow in a terminal (tmux, no display), read back from tmux's screen."""
import base64
import fcntl
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

from harness import (LEAVE, PATIENCE, Pty, Tmux, check, finish, keys_taken, speeds_stopped,
                     type_taken, wait_until)

RINGFLOW = sys.argv[1]
tmux = Tmux("test")




def screen():
    """The pane as cells of (top, bottom) colours, from its escape sequences."""
    text = tmux("capture-pane", "-t", "t", "-p", "-e", "-N", capture=True)
    rows = []
    for line in text.split("\n"):
        fg, bg, cells, i = None, None, [], 0
        while i < len(line):
            m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
            if m:
                p = [int(x) if x else 0 for x in m.group(1).split(";")]
                j = 0
                while j < len(p):
                    if p[j] in (38, 48) and j + 4 < len(p) and p[j + 1] == 2:
                        c = tuple(p[j + 2:j + 5])
                        fg, bg = (c, bg) if p[j] == 38 else (fg, c)
                        j += 5
                    else:
                        if p[j] == 0:
                            fg = bg = None
                        elif p[j] == 39:
                            fg = None
                        elif p[j] == 49:
                            bg = None
                        j += 1
                i += m.end()
                continue
            ch = line[i]
            cells.append((fg, bg) if ch == "\u2580" else (fg, fg) if ch == "\u2588" else (bg, bg))
            i += 1
        rows.append(cells + [((0, 0, 0), (0, 0, 0))] * 400)  # cells only cleared are not listed
    return rows


def six(c):
    return tuple(v >> 2 for v in (c or (0, 0, 0)))


def lit(rows):
    """Whether any cell of the pane shows a colour."""
    return any(six(c[0]) != (0, 0, 0) or six(c[1]) != (0, 0, 0) for r in rows for c in r)


def start(cols, rows, state):
    """ringflow in a pane of that size, its run recorded into {state}/keys.run (to see which
    keys it took), once it draws."""
    tmux("kill-session", "-t", "t")
    if os.path.exists(f"{state}/keys.run"):
        os.remove(f"{state}/keys.run")
    cmd = (f"stty -g > {state}/before; env -u DISPLAY -u WAYLAND_DISPLAY COLORTERM=truecolor {RINGFLOW} "
           f"--record {state}/keys.run; "
           f"echo $? > {state}/status; stty -g > {state}/after.part; mv {state}/after.part {state}/after; sleep 60")
    tmux("new-session", "-d", "-s", "t", "-x", str(cols), "-y", str(rows), cmd)
    wait_until(lambda: lit(screen()))


def send(keys):
    tmux("send-keys", "-t", "t", "-l", keys)


def finished(state, timeout=PATIENCE):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(f"{state}/after"):
            status = open(f"{state}/status").read().strip()
            restored = open(f"{state}/before").read() == open(f"{state}/after").read()
            alt = tmux("display", "-p", "-t", "t", "#{alternate_on}#{cursor_flag}", capture=True).strip()
            return int(status), restored and alt == "01"
        time.sleep(0.05)
    return None, False


def alt_up_then_esc(state):
    """ESC ESC [ A is Alt+Up, a key the program ignores: it runs on; then ESC ends it with 0."""
    for f in ("after", "status"):
        if os.path.exists(f"{state}/{f}"):
            os.remove(f"{state}/{f}")
    start(100, 30, state)
    tmux("send-keys", "-t", "t", "-H", "1b", "1b", "5b", "41")
    wait_until(lambda: keys_taken(f"{state}/keys.run"))  # taken as the PC's Alt+Up
    status, _ = finished(state, timeout=0.1)
    alt = tmux("display", "-p", "-t", "t", "#{alternate_on}", capture=True).strip()
    check(status is None and alt == "1", f"ESC ESC [ A (Alt+Up) leaves it running ({status}, {alt})")
    tmux("send-keys", "-t", "t", "Escape")
    status, restored = finished(state)
    check(status == 0 and restored, f"then ESC ends it with status 0, terminal restored ({status})")


def stray_terminators(out):
    """How many string terminators (ESC \\) `out` has outside a string (DCS, APC, OSC, PM)."""
    stray, i, inside = 0, 0, False
    while i < len(out):
        c = out[i]
        if inside and (c == 7 and inside == "]"):
            inside = False
        elif c == 0x1b and i + 1 < len(out):
            n = chr(out[i + 1])
            if n == "\\":
                stray += not inside
                inside = False
                i += 1
            elif not inside and n in "P_]^":
                inside = n
                i += 1
        i += 1
    return stray


def strings_and_split_answers(state):
    """What a terminal sends or a user types that is no key, on ptys of their own, the keys the
    program took read back from its run file: an answer whose ESC comes a moment before the
    rest is that answer, not ESC; strings (a DCS nobody asked for, a kitty answer that never
    ends, ESC _ G typed) never become keys and never leave ESC or Ctrl+C dead."""

    def keys_of(run):
        return [tuple(map(int, line.split()[2:4])) for line in open(run) if line.startswith("key ")]

    def ended(t, timeout):
        try:
            return t.p.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    q, esc = (113, 16), (27, 1)
    cases = [
        # (what, graphics, what is sent: bytes, or seconds to wait, the status, the keys)
        ("an answer split after its ESC", None, [b"\x1b", 0.05, b"[?62;c", 0.5, b"q", 0.3, b"\x1b"],
         0, [q, esc]),
        ("a DCS no one asked for", None, [b"\x1bP1$r0m\x1b\\", 0.3, b"q", 0.3, b"\x1b"], 0, [q, esc]),
        ("kitty's answer without its end, then keys", "kitty",
         [b"\x1b_Gi=31;OK", 1.3, b"q", 0.3, b"\x1b"], 0, [q, esc]),
        ("ESC _ G typed, then q q, Ctrl+C", "kitty", [b"\x1b_G", 0.2, b"q", 0.2, b"q", 0.2, b"\x03"],
         130, None),
        ("ESC _ G typed, then ESC", "kitty", [b"\x1b_G", 0.2, b"\x1b"], 0, None),
    ]
    for what, graphics, sends, want_status, want_keys in cases:
        for attempt in range(3):
            run = f"{state}/strings.run"
            if os.path.exists(run):
                os.remove(run)
            env = {"RINGFLOW_TERMINAL_GRAPHICS": graphics} if graphics else {}
            t = Pty(RINGFLOW, 80, 24, env=env, args=("--record", run))
            for _ in range(100):  # drawing: the queries are answered, or given up
                if b"\x1b[?1049h" in t.out and len(t.out) > 2000:
                    break
                time.sleep(0.05)
            time.sleep(0.3)
            gaps, last = [], None
            for s in sends:
                if isinstance(s, float):
                    time.sleep(s)
                    continue
                os.write(t.master, s)
                now = time.monotonic()
                if last is not None:
                    gaps.append(now - last)
                last = now
            status = ended(t, 2.0)
            t.end(signal.SIGKILL)
            # The split answer's two writes must come closer than the sequence time: on a
            # machine too busy to give that, try again.
            if what.startswith("an answer split") and gaps[0] > 0.08 and attempt < 2:
                continue
            break
        keys = keys_of(run) if os.path.exists(run) and status is not None else None
        check(status == want_status and (want_keys is None or keys == want_keys),
              f"{what}: status {status}, the keys taken {keys}")


def text_shown(wait_for=None, timeout=3.0):
    """The pane's text; with `wait_for`, once that test of it holds (or its time is up)."""
    end = time.time() + timeout
    while True:
        text = tmux("capture-pane", "-t", "t", "-p", capture=True)
        if wait_for is None or wait_for(text) or time.time() > end:
            return text
        time.sleep(0.05)


def keep_text(name, text):
    folder = os.environ.get("RINGFLOW_TEST_VIEWS")
    if folder:
        open(os.path.join(folder, name + ".txt"), "w").write(text)


def hint_and_keys(state):
    """The hint at the foot at the start, gone at a key; F1's keys; Pause (in the form of the
    kitty keyboard protocol, which tmux passes on) holds the picture and says so."""
    for f in ("after", "status"):
        if os.path.exists(f"{state}/{f}"):
            os.remove(f"{state}/{f}")
    start(100, 30, state)
    text = text_shown(lambda t: "F1 shows the keys." in t)
    keep_text("terminal-hint", text)
    lines = text.rstrip("\n").split("\n")
    check("F1 shows the keys." in text and "Esc ends." in lines[-1],
          f"the hint at the terminal's foot at the start ({lines[-2:]})")
    tmux("send-keys", "-t", "t", "z")
    check("F1 shows" not in text_shown(lambda t: "F1 shows" not in t), "a key takes it away")
    tmux("send-keys", "-t", "t", "F1")
    text = text_shown(lambda t: "q w e  faster" in t)
    keep_text("terminal-keys", text)
    check("q w e  faster" in text and "f g h  dimmer, for good" in text, "F1 shows the keys")
    # A terminal shows no key come up: the same key again within the repeats' 0.7 s would be
    # its repeat, so the second press comes after that.
    time.sleep(0.8)
    tmux("send-keys", "-t", "t", "F1")
    check("faster" not in text_shown(lambda t: "faster" not in t), "F1 again takes them away")
    tmux("send-keys", "-t", "t", "-H", *[f"{b:02x}" for b in b"\x1b[57362u"])
    text = text_shown(lambda t: "Paused." in t)
    keep_text("terminal-paused", text)
    check("Paused." in text, "Pause says the program is held")
    held = screen()
    time.sleep(0.3)
    check(screen() == held, "and the picture holds still")
    tmux("send-keys", "-t", "t", "z")
    check("Paused." not in text_shown(lambda t: "Paused." not in t), "a key lets it go on")
    tmux("send-keys", "-t", "t", "Escape")
    status, restored = finished(state)
    check(status == 0 and restored, f"ESC ends it, the terminal restored ({status})")
    for f in ("after", "status"):
        os.remove(f"{state}/{f}")


def held_key_then_esc(state):
    """A key held: its bytes again and again, far faster than the program takes them, then ESC:
    the repeats leave the keyboard buffer's last place to ESC, which ends it with 0."""
    for f in ("after", "status"):
        if os.path.exists(f"{state}/{f}"):
            os.remove(f"{state}/{f}")
    start(100, 30, state)
    tmux("send-keys", "-t", "t", "q" * 300, "Escape")
    status, restored = finished(state)
    check(status == 0 and restored, f"q held, then ESC: it ends with status 0 ({status})")


def main():
    with tempfile.TemporaryDirectory() as state:
        strings_and_split_answers(state)
        hint_and_keys(state)
        # One half cell per pixel across: cell row 60's top halves show picture row 100.
        start(320, 120, state)
        # Stop all three oscillators (speeds start at 64 to 95), a few keys at a time, each once
        # the ones before are taken; then the picture holds, once drawn.
        run = f"{state}/keys.run"
        type_taken(send, "asd" * 110, run)
        wait_until(lambda: speeds_stopped(run) and (lambda a: a == screen())(screen()))
        rows = screen()
        check(speeds_stopped(run) and screen() == rows, "the picture holds still once the speeds are 0")
        check(len(rows) >= 120, f"the pane is 120 rows ({len(rows)})")
        line = rows[60]
        xs = [160] + [165 + (k - 1) for k in range(2, 66)]
        colours = [six(line[x][0]) for x in xs]
        ramp = all(colours[k + 1][c] == max(colours[k][c] - 1, 0) for k in range(64) for c in range(3))
        check(ramp, "rings follow the palette's ramp, or are black")
        if not ramp:
            print(colours)
        check(colours[0] != (0, 0, 0), "the disc is lit")
        check(all(six(line[x][0]) == (0, 0, 0) for x in list(range(0, 90)) + list(range(231, 320))),
              "black outside the figure")

        taken = len(keys_taken(run))
        tmux("send-keys", "-t", "t", "f")
        tmux("send-keys", "-t", "t", "Up")
        wait_until(lambda: len(keys_taken(run)) >= taken + 2)  # so that ESC comes on its own
        tmux("send-keys", "-t", "t", "Escape")
        status, restored = finished(state)
        check(status == 0, f"ESC ends it with status 0 ({status})")
        check(restored, "the terminal is restored after ESC")

        # 80 x 24: the figure is recognisable, centred, black around it.
        for f in ("after", "status"):
            os.remove(f"{state}/{f}")
        start(80, 24, state)
        rows = screen()
        lit_at = [(x, y) for y, r in enumerate(rows[:24]) for x, c in enumerate(r)
               if six(c[0]) != (0, 0, 0) or six(c[1]) != (0, 0, 0)]
        check(bool(lit_at), "something is drawn at 80 x 24")
        if lit_at:
            xs_lit = [x for x, _ in lit_at]
            ys_lit = [y for _, y in lit_at]
            cx, cy = (min(xs_lit) + max(xs_lit)) / 2, (min(ys_lit) + max(ys_lit)) / 2
            check(abs(cx - 39.5) <= 1 and abs(cy - 11.5) <= 1, f"centred ({cx}, {cy})")
            check(max(xs_lit) - min(xs_lit) <= 29 and max(ys_lit) - min(ys_lit) <= 18, "within the figure's size")
        tmux("send-keys", "-t", "t", "C-c")
        status, restored = finished(state)
        check(status == 130, f"Ctrl+C ends it with status 130 ({status})")
        check(restored, "the terminal is restored after Ctrl+C")

        # Job control, in an interactive shell: Ctrl+Z suspends with the terminal restored and
        # fg brings the animation back; keys typed while it is stopped reach it; bg lets it
        # run without touching the terminal; kill ends it while stopped.
        tmux("kill-session", "-t", "t")
        tmux("new-session", "-d", "-s", "t", "-x", "100", "-y", "30", "bash --norc --noprofile -i")
        wait_until(lambda: tmux("capture-pane", "-t", "t", "-p", capture=True).strip())  # a prompt
        type_line = lambda line: (tmux("send-keys", "-t", "t", "-l", line), tmux("send-keys", "-t", "t", "Enter"))
        modes = lambda: tmux("display", "-p", "-t", "t", "#{alternate_on}#{cursor_flag}", capture=True).strip()
        shell = tmux("display", "-p", "-t", "t", "#{pane_pid}", capture=True).strip()

        def settle(want, timeout=PATIENCE):
            end = time.time() + timeout
            while modes() != want and time.time() < end:
                time.sleep(0.05)
            return modes()

        def job():
            """ringflow's pid and its state letter (R, S, T...), or (None, None) once it is gone."""
            pids = subprocess.run(["pgrep", "-P", shell], capture_output=True, text=True).stdout.split()
            for pid in pids:
                try:
                    with open(f"/proc/{pid}/stat") as f:
                        st = f.read().rsplit(")", 1)[1].split()[0]
                except OSError:
                    continue
                if st != "Z":  # ended, not yet reaped
                    return pid, st
            return None, None

        def status_after():
            """$? and the terminal settings, read back from the shell."""
            for f in ("zstatus", "zafter"):
                if os.path.exists(f"{state}/{f}"):
                    os.remove(f"{state}/{f}")
            type_line(f"echo $? > {state}/zstatus; stty -g > {state}/zafter.part; mv {state}/zafter.part {state}/zafter")
            wait_until(lambda: os.path.exists(f"{state}/zafter"))
            zstatus = open(f"{state}/zstatus").read().strip() if os.path.exists(f"{state}/zstatus") else None
            same = os.path.exists(f"{state}/zafter") and open(f"{state}/before").read() == open(f"{state}/zafter").read()
            return zstatus, same and modes() == "01"

        launch = f"env -u DISPLAY -u WAYLAND_DISPLAY COLORTERM=truecolor {RINGFLOW}"

        def stopped():
            """Starts it and stops it with Ctrl+Z: the modes once animating, then once stopped."""
            type_line(launch)
            animating = settle("10")
            tmux("send-keys", "-t", "t", "C-z")
            return animating, settle("01")

        def fg_then_esc():
            """Brings it back with fg, then ends it with ESC; whether it animated again."""
            type_line("fg")
            back = settle("10") == "10"
            tmux("send-keys", "-t", "t", "Escape")
            settle("01")
            return back

        def until_gone(timeout):
            end = time.time() + timeout
            while job()[0] and time.time() < end:
                time.sleep(0.05)

        type_line(f"stty -g > {state}/before")
        animating, stop = stopped()
        check(animating == "10", f"animating: alternate screen, no cursor ({animating})")
        check(stop == "01", f"Ctrl+Z leaves the main screen and the cursor back ({stop})")
        check(fg_then_esc(), f"fg, and it animates again ({modes()})")
        zstatus, restored = status_after()
        check(zstatus == "0" and restored,
              f"then ESC ends it with status 0 and the terminal restored ({zstatus}, {modes()})")

        # ESC typed right behind fg, before it has the terminal again.
        stopped()
        tmux("send-keys", "-t", "t", "f", "g", "Enter", "Escape")
        until_gone(PATIENCE)
        zstatus, restored = status_after()
        check(zstatus == "0" and restored,
              f"ESC typed while it was stopped ends it once it is back ({zstatus}, {modes()})")

        stopped()
        type_line("bg")
        wait_until(lambda: job()[1] in ("R", "S"))
        pid, st = job()
        check(st in ("R", "S") and modes() == "01",
              f"bg: it runs without touching the terminal (state {st}, modes {modes()})")
        back = fg_then_esc()
        zstatus, restored = status_after()
        check(back and zstatus == "0" and restored,
              f"fg after bg animates again, then ESC ends it with status 0 ({zstatus}, {modes()})")

        stopped()
        type_line("kill %1")
        until_gone(PATIENCE)
        pid, st = job()
        zstatus, restored = status_after()
        check(pid is None and restored,
              f"kill %1 ends it while it is stopped (state {st}, terminal restored {restored})")

        alt_up_then_esc(state)
        held_key_then_esc(state)

        # SIGTERM.
        for f in ("after", "status"):
            os.remove(f"{state}/{f}")
        start(100, 30, state)
        # The pane's shell and the program under it, once both are there (a loaded machine
        # takes its time).
        for _ in range(200):
            shell = tmux("display", "-p", "-t", "t", "#{pane_pid}", capture=True).strip()
            if shell and subprocess.run(["pgrep", "-P", shell, "-f", f"^{RINGFLOW}( |$)"],
                                        capture_output=True).returncode == 0:
                break
            time.sleep(0.05)
        subprocess.run(["pkill", "-TERM", "-P", shell, "-f", f"^{RINGFLOW}( |$)"])
        status, restored = finished(state)
        check(status == 143, f"SIGTERM ends it with status 143 ({status})")
        check(restored, "the terminal is restored after SIGTERM")
        tmux("kill-server")

        # The colours each kind of terminal gets, on terminals of our own. A terminfo entry
        # of 256 colours with the RGB flag stands for a terminal that says it has 24 bits.
        with open(f"{state}/rgb.src", "w") as f:
            f.write("ringflow-rgb|256 colours and RGB,\n\tRGB, use=xterm-256color,\n")
        subprocess.run(["tic", "-x", "-o", f"{state}/terminfo", f"{state}/rgb.src"], check=True)
        sgr = re.compile(rb"\x1b\[([0-9;]*)m")
        kind = lambda c: c[:5] if c[:5] in (b"38;2;", b"48;2;", b"38;5;", b"48;5;") else c
        direct = lambda codes: {kind(c) for c in codes} == {b"0", b"38;2;", b"48;2;"}
        palette = lambda codes: {kind(c) for c in codes} == {b"0", b"38;5;", b"48;5;"}
        console = {b"0"} | {b"%d%d" % (k, i) for k in (3, 9, 4) for i in range(8)}
        sixteen = lambda codes: set(codes) <= console and any(c[:1] in b"39" for c in codes)
        cases = [
            ("COLORTERM=truecolor", {"COLORTERM": "truecolor"}, direct),
            ("COLORTERM=24bit", {"COLORTERM": "24bit"}, direct),
            ("terminfo's RGB flag", {"COLORTERM": None, "TERM": "ringflow-rgb",
                                     "TERMINFO": f"{state}/terminfo"}, direct),
            ("xterm-256color", {"COLORTERM": None}, palette),
            ("TERM=screen", {"COLORTERM": None, "TERM": "screen"}, palette),
            ("TERM=linux", {"COLORTERM": None, "TERM": "linux"}, sixteen),
        ]
        runs = [(what, Pty(RINGFLOW, 80, 24, env=env), ok) for what, env, ok in cases]
        for what, t, ok in runs:
            wait_until(lambda: ok(sgr.findall(bytes(t.out))))
            status, _, restored = t.end(signal.SIGTERM)
            codes = sgr.findall(bytes(t.out))
            check(ok(codes) and status == 143 and restored,
                  f"{what}: {len(codes)} colours set, as it has them ({sorted(set(codes))[:3]}...)")

        # Pixels forced on a terminal that answers nothing and gives no pixel size (cells of
        # 10 x 20 taken): SIGTERM ends it with kitty's images deleted, or sixel's picture erased
        # and its cursor mode put back, before the terminal is left as it was; nothing of the
        # picture follows.
        # No string terminator is sent where no string is open (kitty says "Unknown char
        # after ESC" to one), whether ESC or a signal ends it.
        cases = [("kitty", b"\x1b_Ga=T,f=100", b"\x1b_Ga=d,d=A,q=2\x1b\\" + LEAVE),
                 ("sixel", b"\x1bP0;1;0q", b"\x1b[2J\x1b[?8452l" + LEAVE)]
        runs = [(what, ending, Pty(RINGFLOW, 80, 24, env={"RINGFLOW_TERMINAL_GRAPHICS": what}),
                 image, leave) for what, image, leave in cases for ending in ("SIGTERM", "ESC")]
        for what, ending, t, image, leave in runs:
            # Drawn: the first picture sent whole (its string ended), before the ending comes.
            wait_until(lambda: image in t.out and b"\x1b\\" in t.out[t.out.find(image):])
            if ending == "ESC":
                os.write(t.master, b"\x1b")
                try:
                    t.p.wait(PATIENCE)
                except subprocess.TimeoutExpired:
                    pass
            status, _, restored = t.end(signal.SIGTERM)
            out = bytes(t.out)
            stray = stray_terminators(out)
            check(status == (143 if ending == "SIGTERM" else 0) and restored and image in out
                  and out.endswith(leave) and stray == 0,
                  f"{what} forced: drawn, then {ending} leaves it clean (status {status}, "
                  f"{out.count(image)} images, {stray} stray ESC \\, ends {out[-40:]!r})")

        # A storm of resizes: the picture is drawn again at each new size, but at most once a
        # frame, so the output does not pile up; the last size is the one drawn.
        t = Pty(RINGFLOW, 80, 24, env={"RINGFLOW_TERMINAL_GRAPHICS": "kitty"})
        wait_until(lambda: b"\x1b_Ga=T" in t.out)
        before = len(t.out)
        began = time.monotonic()
        for k in range(400):
            cols, rows = (100, 30) if k % 2 else (80, 24)
            fcntl.ioctl(t.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            t.p.send_signal(signal.SIGWINCH)
            time.sleep(0.002)
        took = time.monotonic() - began
        fcntl.ioctl(t.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
        t.p.send_signal(signal.SIGWINCH)

        def centres():
            """Where the last repaint's images are centred, in pixels. At 120 x 40 cells of
            10 x 20 the picture's centre, and the lit square's, is at pixel (600, 400): from the
            cell the image is placed in, its offsets and its size (the PNG's header)."""
            storm = bytes(t.out[before:])
            last = storm[storm.rfind(b"\x1b[2J"):]
            out = []
            for r, c, keys, data in re.findall(rb"\x1b\[(\d+);(\d+)H\x1b_G(a=T[^;]*);([A-Za-z0-9+/]{32})", last):
                head = base64.b64decode(data)
                w, h = struct.unpack(">II", head[16:24])
                k = dict(kv.split(b"=") for kv in keys.split(b","))
                out.append(((int(c) - 1) * 10 + int(k.get(b"X", 0)) + w / 2,
                            (int(r) - 1) * 20 + int(k.get(b"Y", 0)) + h / 2))
            return out
        centred = lambda: centres() and all(abs(x - 600) <= 2 and abs(y - 400) <= 2 for x, y in centres())
        wait_until(centred)
        lasted = time.monotonic() - began  # the storm and the last repaint
        status, _, restored = t.end(signal.SIGTERM)
        clears = bytes(t.out[before:]).count(b"\x1b[2J")
        check(status == 143 and restored and clears <= 20 * (lasted + 0.1) + 2 and centred(),
              f"400 resizes in {took:.2f} s: {clears} repaints in {lasted:.2f} s, the last at 120 x 40 "
              f"(centred at {centres()[:1]})")

        # Terminals that cannot show the picture: one line, status 1, nothing sent.
        for what, env in [("TERM=dumb", {"TERM": "dumb"}), ("TERM unset", {"TERM": None})]:
            t = Pty(RINGFLOW, 80, 24, env=env)
            try:
                status = t.p.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                status = None
            t.end(signal.SIGKILL)
            err = t.p.stderr.read().decode()
            check(status == 1 and err.count("\n") == 1 and not t.out,
                  f"{what}: status {status}, {len(t.out)} bytes sent, said: {err.strip()}")


main()
finish()
