#!/usr/bin/python3
"""End to end: --record keeps the file it replaces as it was until the new run is saved, and
writes into FIFOs and devices directly; a file size limit, a full device and a FIFO whose reader
leaves fail the run with one line and status 1; --play refuses an endless device at once. In the
terminal, on a pty of the test's own."""
import glob
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from harness import Pty, check, finish, wait_until

RINGFLOW, RECORDER = sys.argv[1], sys.argv[2]

# A run as a user might keep one: 18 lines.
OLD = "ringflow-run 1\nseed 1766606400\n" + "".join(
    f"key {n} 102 33\n" for n in range(10, 25)) + "end 40 60\n"


class Run(Pty):
    """ringflow -t on a pty of its own, its standard error kept apart; `fsize` is the file size
    limit in bytes, as `ulimit -f` sets it."""

    def __init__(self, args, env=None, fsize=None):
        super().__init__([RINGFLOW, "-t"], 80, 30, args=args, read_stderr=True, fsize=fsize,
                         env={"RINGFLOW_TERMINAL_GRAPHICS": "blocks", **(env or {})})

    def drawn(self):
        """The picture is on the screen: the run has started."""
        return wait_until(lambda: len(self.out) > 2000 or self.p.poll() is not None) and \
            self.p.poll() is None

    def type(self, keys):
        os.write(self.master, keys)

    def wait(self, timeout=20):
        try:
            status = self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            status = None
        self.err_reader.join(5)  # all it said: its end of the pipe is closed
        os.close(self.slave)
        os.close(self.master)
        return -status if status is not None and status < 0 else status

    def lines(self):
        return self.err.decode(errors="replace").splitlines()


def partials(path):
    return glob.glob(path + ".partial-*")


def saved_so_far(path):
    """The lines of the run being written: beside `path`, or (as a program that writes in
    place has it) in it."""
    where = (partials(path) or [path])[0]
    return open(where, "rb").read().splitlines() if os.path.exists(where) else []


def replaces_only_at_the_end(tmp):
    path = f"{tmp}/best.run"
    for how, status in (("ESC", 0), ("SIGTERM", 128 + signal.SIGTERM)):
        with open(path, "w") as f:
            f.write(OLD)
        run = Run(["--record", path])
        started = run.drawn()
        check(started and open(path).read() == OLD and len(partials(path)) == 1,
              f"{how}: while the run goes the old file is as it was, the new run beside it")
        run.type(b"qqf")
        if how == "ESC":
            run.type(b"\x1b")
        else:
            wait_until(lambda: any(line.startswith(b"key ") for line in saved_so_far(path)))
            run.p.send_signal(signal.SIGTERM)
        got = run.wait()
        text = open(path).read()
        lines = text.splitlines()
        check(got == status and lines[:1] == ["ringflow-run 1"] and lines[-1].startswith("end ")
              and "key" in text and not partials(path),
              f"{how} ({got}): the run replaces it whole, and nothing is left beside it")
        r = subprocess.run([RECORDER, "--replay", path, f"{tmp}/replay.png"], capture_output=True)
        check(r.returncode == 0, f"{how}: and it replays")


def failed_start_leaves_it(tmp):
    path = f"{tmp}/kept.run"
    with open(path, "w") as f:
        f.write(OLD)
    run = Run(["--record", path], env={"TERM": "dumb"})
    got = run.wait()
    check(got == 1 and open(path).read() == OLD and not partials(path),
          f"a start that fails ({got}: {run.lines()}) leaves the old file untouched")


def cannot_write_whole(tmp):
    # A file size limit of 1024 bytes: some 70 keys' lines.
    path = f"{tmp}/limited.run"
    run = Run(["--record", path], fsize=1024)
    started = run.drawn()
    for _ in range(400):  # a few keys at a time, as the buffer takes them, until the limit
        if run.err or run.p.poll() is not None:
            break
        run.type(b"qweasd")
        time.sleep(0.02)
    wait_until(lambda: run.err or run.p.poll() is not None)
    run.type(b"\x1b")
    got = run.wait()
    lines = run.lines()
    check(started and got == 1 and len(lines) == 1 and "File too large" in lines[0],
          f"a file size limit: status 1, not its signal ({got}), one line ({lines})")
    data = open(path, "rb").read() if os.path.exists(path) else b""
    r = subprocess.run([RECORDER, "--replay", path, f"{tmp}/limited.png"], capture_output=True)
    check(0 < len(data) <= 1024 and data.endswith(b"\n") and r.returncode == 0,
          f"and the file keeps its whole lines ({len(data)} bytes), which replay "
          f"({r.stderr.decode().strip()})")

    run = Run(["--record", "/dev/full"])
    got = run.wait()
    lines = run.lines()
    check(got == 1 and len(lines) == 1 and "No space left on device" in lines[0],
          f"/dev/full: status 1 ({got}), one line with the reason ({lines})")


def fifo(tmp):
    path = f"{tmp}/pipe"
    os.mkfifo(path)
    run = Run(["--record", path])
    check(wait_until(lambda: b"waiting for a reader" in run.err),
          f"a FIFO with no reader: it says what it waits for ({run.err.decode().strip()})")
    reader = os.open(path, os.O_RDONLY)
    head = b""
    while b"\n" not in head:
        chunk = os.read(reader, 100)
        if not chunk:
            break
        head += chunk
    check(head.startswith(b"ringflow-run 1\n"), "once a reader comes, the run goes to it")
    started = run.drawn()
    os.close(reader)
    for _ in range(400):
        if b"stops here" in run.err or run.p.poll() is not None:
            break
        run.type(b"q")
        time.sleep(0.02)
    run.type(b"\x1b")
    got = run.wait()
    lines = run.lines()
    check(started and got == 1 and len(lines) == 2 and "Broken pipe" in lines[1],
          f"its reader gone: status 1, not SIGPIPE ({got}), one line more ({lines[1:]})")


def endless_play(tmp):
    # A device that never ends, as /dev/zero: refused at its first line, not after 1 GiB.
    path = f"{tmp}/zeros"
    os.mkfifo(path)
    written = [0]

    def feed():
        fd = os.open(path, os.O_WRONLY)
        zeros = bytes(1 << 16)
        try:
            while written[0] < (2 << 30):
                written[0] += os.write(fd, zeros)
        except OSError:
            pass
        os.close(fd)

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    r = subprocess.run([RINGFLOW, "--play", path], capture_output=True, text=True, timeout=120)
    feeder.join(120)
    # (On a busy machine the feeder may come late enough for the wait to be said.)
    said = [line for line in r.stderr.splitlines() if "waiting for a run" not in line]
    check(r.returncode == 2 and len(said) == 1 and "line 1: not a run file" in r.stderr
          and written[0] < (1 << 20), f"--play of endless zeros is refused after "
          f"{written[0] >> 10} KiB ({r.returncode} {r.stderr.strip()})")

    big = f"{tmp}/big.run"
    with open(big, "w") as f:
        f.write("ringflow-run 1\nseed 1\n")
        f.truncate((1 << 30) + 1)
    r = subprocess.run([RINGFLOW, "--play", big], capture_output=True, text=True, timeout=120)
    check(r.returncode == 2 and "larger than 1 GiB" in r.stderr,
          f"a file larger than any run is refused ({r.returncode} {r.stderr.strip()})")


def play_refuses_or_waits(tmp):
    # A run that could last past the frames a run may have is refused before anything opens.
    far = f"{tmp}/far.run"
    with open(far, "w") as f:
        f.write("ringflow-run 1\nseed 5\nkey 1000000000000000 113 16\n")
    r = subprocess.run([RINGFLOW, "--play", far], capture_output=True, text=True, timeout=60)
    check(r.returncode == 2 and r.stderr.count("\n") == 1
          and "line 3: look 1000000000000000 comes after frame 10000000" in r.stderr,
          f"--play of a run past the limit is refused ({r.returncode} {r.stderr.strip()})")

    # A FIFO with no writer: it says what it waits for, and ESC or Ctrl-C ends the wait.
    path = f"{tmp}/run-pipe"
    os.mkfifo(path)
    for key, status in ((b"\x1b", 0), (b"\x03", 130)):
        run = Run(["--play", path])
        said = wait_until(lambda: b"waiting for" in run.err or run.p.poll() is not None)
        run.type(key)
        got = run.wait(timeout=10)
        check(said and got == status and len(run.lines()) == 1,
              f"--play of a FIFO without a writer says so ({run.lines()}), and {key!r} ends "
              f"the wait with {status} ({got})")
    run = Run(["--play", path])
    wait_until(lambda: b"waiting for" in run.err or run.p.poll() is not None)
    with open(path, "w") as f:
        f.write(OLD)
    started = run.drawn()
    run.type(b"\x1b")
    got = run.wait()
    check(started and got == 0, f"and once a writer comes, its run plays ({got} {run.lines()})")


with tempfile.TemporaryDirectory() as scratch:
    replaces_only_at_the_end(scratch)
    failed_start_leaves_it(scratch)
    cannot_write_whole(scratch)
    fifo(scratch)
    endless_play(scratch)
    play_refuses_or_waits(scratch)
finish()
