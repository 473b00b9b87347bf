"""What the end-to-end and stress scripts share: checks that count, in parts that the test
runner may run apart (each its own test, named after the part); waiting for a state; a private tmux server, a pty of our own, a private
X server and the ringflow window on it; PNGs read by hand; waiting for the program to end."""
import fcntl
import glob
import os
import pty
import resource
import select
import struct
import subprocess
import sys
import termios
import threading
import time
import traceback
import zlib


# How long a wait for a state lasts before the test calls the state missing. Each wait returns
# as soon as its state holds, so only a fault uses this up; it is long because a busy two-core
# machine, or a program built with the sanitizers, may take seconds where a quiet one takes
# milliseconds.
PATIENCE = 30.0


def wait_until(ok, limit=PATIENCE, alive=None, every=0.05):
    """ok()'s first true value, asked every `every` seconds; its last value after `limit` s,
    or once the process `alive` (where given) has ended."""
    end = time.monotonic() + limit
    while True:
        got = ok()
        if got or time.monotonic() > end:
            return got
        if alive is not None and alive.poll() is not None:
            return ok()  # what it left
        time.sleep(every)

def keys_taken(run):
    """The "key" lines of the run being recorded into the file `run` (from the file beside it,
    where it is written line by line until the run ends), or of the run saved there."""
    beside = glob.glob(glob.escape(run) + ".partial-*")
    try:
        with open(beside[0] if beside else run) as f:
            return [line for line in f.read().splitlines() if line.startswith("key ")]
    except OSError:
        return []


def type_taken(send, keys, run, burst=7):
    """Types `keys` through `send(text)` into a program recording its run into `run`, `burst`
    at a time, each burst once the program has taken the one before into the PC's 15-key
    buffer (its run file says so). What the full buffer dropped (a busy machine runs the
    program late) is typed again, until it has taken as many keys as `keys` has, or takes none
    for the harness's patience; a burst typed again because the program was slow to take it
    may give it a few more. Returns how many it took."""
    start = len(keys_taken(run))
    taken = lambda: len(keys_taken(run)) - start
    progress = time.monotonic()
    while taken() < len(keys) and time.monotonic() - progress < PATIENCE:
        at = taken()
        part = keys[at:at + burst]
        send(part)
        wait_until(lambda: taken() >= at + len(part), 0.5)
        if taken() > at:
            progress = time.monotonic()
    return taken()


def speeds_stopped(run):
    """Whether the keys the run has taken have stopped all three oscillators (q, w, e raise a
    speed, a, s, d lower it; each starts at 64 to 95), from any start."""
    speed = {"q": 95, "w": 95, "e": 95}
    raise_of = {"q": "q", "w": "w", "e": "e", "a": "q", "s": "w", "d": "e"}
    for line in keys_taken(run):
        c = chr(int(line.split()[2]))
        if c in "qwe":
            speed[c] = min(speed[c] + 1, 1023)
        elif c in "asd":
            speed[raise_of[c]] = max(speed[raise_of[c]] - 1, 0)
    return not any(speed.values())


# The part of the script to run, from `--part=NAME` among its arguments, which is taken out of
# sys.argv before the script reads its own; None: every part.
PART = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--part=")), None)
sys.argv = [a for a in sys.argv if not a.startswith("--part=")]

_passed, _failed = [], []
_part = None  # the part running, whose name each check carries


def check(ok, what):
    """Counts one check and prints it, under the name of the part that runs."""
    line = f"[{_part}] {what}" if _part else what
    print(("ok   " if ok else "FAIL ") + line, flush=True)
    (_passed if ok else _failed).append(line)


def run_parts(parts):
    """Runs the script's parts, a dict of name -> function, in order: the one that --part
    names, or all of them. A part that raises counts as a failed check, with its traceback,
    and the others still run."""
    global _part
    if PART is not None and PART not in parts:
        print(f"no part {PART!r}; the parts are: {', '.join(parts)}")
        sys.exit(2)
    for name, run in parts.items():
        if PART not in (None, name):
            continue
        _part = name
        try:
            run()
        except Exception:
            traceback.print_exc()
            check(False, f"ended by {traceback.format_exc().strip().splitlines()[-1]}")
        _part = None


def finish():
    """The failed checks again, the closing line the test runner reads, and the exit status."""
    if _failed:
        print("Failed checks:")
        for line in _failed:
            print("  " + line)
    print(f"{len(_passed)} passed, {len(_failed)} failed")
    sys.exit(1 if _failed else 0)


class Tmux:
    """A tmux server of our own, so that tests never touch the user's."""

    def __init__(self, name):
        self.socket = f"ringflow-{name}-{os.getpid()}"

    def __call__(self, *args, capture=False):
        r = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                           capture_output=True, text=True)
        return r.stdout if capture else r.returncode


LEAVE = b"\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l"


class Pty:
    """ringflow on a pty of its own (its controlling terminal), of the given size (in `pixels`
    too, where given), without a display, in 24-bit colour unless `env` says otherwise (None
    unsets a variable), with `args`; `read` drains what it writes, or leaves it to fill up;
    `stderr_on_terminal` writes its messages to the pty, else they go to a pipe, which
    `read_stderr` drains into `err` as they come; `fsize` is a file size limit in bytes, as
    `ulimit -f` sets it."""

    def __init__(self, ringflow, cols, rows, read=True, env=None, args=(), pixels=(0, 0),
                 stderr_on_terminal=False, read_stderr=False, fsize=None):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, *pixels))
        self.slave = os.open(os.ttyname(slave), os.O_RDWR | os.O_NOCTTY)
        self.before = termios.tcgetattr(slave)
        base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        base.update(TERM="xterm-256color", COLORTERM="truecolor")
        base.update(env or {})

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # no core files from the signals
            if fsize is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))

        command = ringflow if isinstance(ringflow, list) else [ringflow]
        self.p = subprocess.Popen([*command, *args], stdin=slave, stdout=slave,
                                  stderr=slave if stderr_on_terminal else subprocess.PIPE,
                                  env={k: v for k, v in base.items() if v is not None},
                                  preexec_fn=own_terminal)
        os.close(slave)
        self.out = bytearray()
        self.reader = threading.Thread(target=self.drain, daemon=True)
        if read:
            self.reader.start()
        self.err = bytearray()
        self.err_reader = threading.Thread(target=self.drain_stderr, daemon=True)
        if read_stderr and not stderr_on_terminal:
            self.err_reader.start()

    def drain(self):
        while True:
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError:
                return
            if not chunk:
                return
            self.out += chunk

    def drain_stderr(self):
        for chunk in iter(lambda: self.p.stderr.read1(4096), b""):
            self.err += chunk

    def end(self, sig, timeout=1.0):
        """Sends `sig`; returns (status or None, seconds it took, terminal restored)."""
        t = time.monotonic()
        self.p.send_signal(sig)
        try:
            status = self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            status = None
        took = time.monotonic() - t
        if not self.reader.is_alive():
            self.reader.start()  # now take what it left in the terminal
        same = termios.tcgetattr(self.slave) == self.before
        os.close(self.slave)  # with the last end of the terminal closed, the reading ends
        self.reader.join(5)
        os.close(self.master)
        restored = same and self.out.rfind(LEAVE) > self.out.rfind(b"\x1b[?1049h") >= 0
        return status, took, restored


def start_xvfb(*args, screen="1920x1080x24"):
    """An X server of our own on whatever display number is free (it names it once it takes
    connections), with `args`; retried once if it does not start. Returns (process, display
    name)."""
    for attempt in range(2):
        r, w = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen,
                                   "-nolisten", "tcp", *args], pass_fds=(w,),
                                  stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16) if select.select([r], [], [], PATIENCE)[0] else b""
            if not chunk:
                break
            number += chunk
        os.close(r)
        if number.strip().isdigit():
            return server, ":" + number.strip().decode()
        server.kill()
        server.wait()
    raise RuntimeError("Xvfb did not start")


def wait_exit(p, timeout):
    """The exit status of process `p` within `timeout` seconds; None, once killed, if it hangs."""
    try:
        return p.wait(timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return None


def check_display_lost(p, what):
    """Once the display server went away under `p` (stderr piped): it ends, with a failure
    status and one line that says so."""
    t = time.time()
    status = wait_exit(p, PATIENCE)
    err = p.stderr.read().decode()
    check(status not in (0, None),
          f"a lost {what} ends it, status {status} ({time.time() - t:.2f} s)")
    check(err.count("\n") == 1 and "display" in err, f"with one clear line ({err.strip()})")


def find_window(d, limit=PATIENCE, title="ringflow"):
    """The mapped top-level window with that title on display `d`, or None after `limit` s."""
    from Xlib import X

    def mapped():
        for w in d.screen().root.query_tree().children:
            try:
                if w.get_wm_name() == title and w.get_attributes().map_state == X.IsViewable:
                    return w
            except Exception:
                pass
        return None
    return wait_until(mapped, limit)


def grab(window, x=0, y=0, width=None, height=None):
    """The window's pixels in that rectangle (all of it by default) as a function (x, y) ->
    (r, g, b), 8 bits each, in the window's coordinates."""
    if width is None:
        g = window.get_geometry()
        width, height = g.width - x, g.height - y
    from Xlib import X
    raw = window.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data

    def px(wx, wy):
        i = ((wy - y) * width + (wx - x)) * 4
        return raw[i + 2], raw[i + 1], raw[i]  # BGRX
    return px


def keep_view(name, width, height, px):
    """Where RINGFLOW_TEST_VIEWS names a folder, what a test saw (px(x, y) -> (r, g, b)) saved
    there as NAME.png, for a person to look at; nothing otherwise."""
    folder = os.environ.get("RINGFLOW_TEST_VIEWS")
    if not folder:
        return
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in px(x, y)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(os.path.join(folder, name + ".png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


class Png:
    """An 8-bit PNG read by hand from its bytes or its path: `width`, `height`, `colour` (its
    colour type: 0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6 RGBA), `palette` ((r, g, b) of
    8 bits; empty without one), `rows` (bytearrays, each row's filter undone)."""

    CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}

    def __init__(self, source):
        data = source if isinstance(source, (bytes, bytearray)) else open(source, "rb").read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("not a PNG")
        pos, idat, self.palette = 8, b"", []
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, self.colour = struct.unpack(">IIBB", body[:10])
                if depth != 8 or self.colour not in self.CHANNELS:
                    raise ValueError(f"not an 8-bit PNG (depth {depth}, colour {self.colour})")
            elif kind == b"PLTE":
                self.palette = [tuple(body[3 * k:3 * k + 3]) for k in range(length // 3)]
            elif kind == b"IDAT":
                idat += body
            pos += 12 + length
        self.bpp = self.CHANNELS[self.colour]
        self.rows = unfilter_png(zlib.decompress(idat), self.height, self.width * self.bpp,
                                 self.bpp)

    def px(self, x, y):
        """(r, g, b) at pixel (x, y): through the palette if it has one."""
        if self.colour == 3:
            return self.palette[self.rows[y][x]]
        if self.colour in (0, 4):
            v = self.rows[y][x * self.bpp]
            return v, v, v
        return tuple(self.rows[y][x * self.bpp:x * self.bpp + 3])


def unfilter_png(raw, height, stride, bpp):
    """The rows (bytearrays of `stride` bytes) of a PNG's inflated image data of 8-bit samples,
    `bpp` bytes a pixel, each row's filter undone."""
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return rows


def plte(path):
    """The palette of a PNG file: (red, green, blue) tuples of 8 bits."""
    palette = Png(path).palette
    if not palette:
        raise ValueError(f"no palette in {path}")
    return palette
