"""What the end-to-end and stress scripts share: checks that count, a private tmux server,
a pty of our own, a private X server, and waiting for the program to end."""
import fcntl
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

_passed, _failed = [], []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    (_passed if ok else _failed).append(what)


def finish():
    """The closing line the test runner reads, and the exit status."""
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
    `stderr_on_terminal` writes its messages to the pty, else they go to a pipe."""

    def __init__(self, ringflow, cols, rows, read=True, env=None, args=(), pixels=(0, 0),
                 stderr_on_terminal=False):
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

    def drain(self):
        while True:
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError:
                return
            if not chunk:
                return
            self.out += chunk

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


def start_xvfb(first=90):
    """An X server on a free display number, 1920 x 1080; returns (process, display name)."""
    n = next(n for n in range(first, first + 150) if not os.path.exists(f"/tmp/.X11-unix/X{n}")
             and not os.path.exists(f"/tmp/.X{n}-lock"))
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{n}"):
            break
        time.sleep(0.05)
    return xvfb, f":{n}"


def xvfb(*args, screen="1920x1080x24"):
    """An X server of our own on whatever display number is free (it names it), with `args`;
    retried once if it does not start. Returns (process, display name)."""
    for attempt in range(2):
        r, w = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen,
                                   "-nolisten", "tcp", *args], pass_fds=(w,),
                                  stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16) if select.select([r], [], [], 10)[0] else b""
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
    """Once the display server went away under `p` (stderr piped): it ends within a second, with
    a failure status and one line that says so."""
    t = time.time()
    status = wait_exit(p, 3)
    err = p.stderr.read().decode()
    check(status not in (0, None) and time.time() - t < 1.0,
          f"a lost {what} ends it within a second, status {status} ({time.time() - t:.2f} s)")
    check(err.count("\n") == 1 and "display" in err, f"with one clear line ({err.strip()})")
