"""What the end-to-end and stress scripts share: checks that count, a private tmux server,
a private X server, and waiting for the program to end."""
import os
import subprocess
import sys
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
