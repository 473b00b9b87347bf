#!/usr/bin/python3
"""Stress: ringflow in tmux, resized without pause while 1 MB of random bytes is pasted into
it. It must not crash, must still end on ESC with status 0, and must leave the terminal as
it found it. (The paste leaves out Ctrl+C, Ctrl+Z and ESC, which would end or stop it.)

Then on terminals of our own (ptys) under hostile conditions: output nobody reads, a size of
65535 x 65535 cells, and every signal that ends a program by default. Each must end it
promptly with its conventional status and leave the terminal as it was."""
import os
import random
import re
import signal
import sys
import tempfile
import threading
import time

from harness import Pty, Tmux, check, finish

RINGFLOW = sys.argv[1]
tmux = Tmux("stress")



def hostile_terminals():
    # Output nobody reads: the write blocks, and a signal must still end it within a second.
    t = Pty(RINGFLOW, 200, 60, read=False)
    time.sleep(1.5)
    status, took, restored = t.end(signal.SIGTERM)
    check(status == 143 and took < 1.0 and restored,
          f"SIGTERM while nobody reads the output: status {status} after {took:.2f} s, restored {restored}")

    # A terminal that claims 65535 x 65535 cells: the picture is drawn at its largest,
    # centred, in bounded time and memory.
    t = Pty(RINGFLOW, 65535, 65535)
    time.sleep(1.5)
    drawn = len(t.out)
    status, took, restored = t.end(signal.SIGTERM)
    # The picture's 320 x 120 cells, from row (65535 - 120) / 2 + 1 and column
    # (65535 - 320) / 2 + 1; the hint at the start on the terminal's last two rows.
    moves = [(int(r), int(c)) for r, c in re.findall(rb"\x1b\[(\d+);(\d+)H", bytes(t.out))]
    centred = bool(moves) and all((32708 <= r < 32708 + 120 and 32608 <= c < 32608 + 320) or
                                  r >= 65534 for r, c in moves)
    check(status == 143 and took < 1.0 and restored and centred and drawn < (4 << 20),
          f"65535 x 65535 cells: {drawn} bytes, centred {centred}, status {status} after "
          f"{took:.2f} s, restored {restored}")

    # Every signal whose default is to end the program: it ends by that signal, the terminal
    # restored first. All at once, each on its own terminal.
    fatal = [signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGQUIT, signal.SIGABRT,
             signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGPIPE, signal.SIGXCPU]
    runs = [Pty(RINGFLOW, 80, 24) for _ in fatal]
    time.sleep(1.0)
    for sig, t in zip(fatal, runs):
        status, took, restored = t.end(sig)
        check(status == -sig and restored,
              f"{sig.name} ends it by that signal ({status}), the terminal restored ({restored})")


def main():
    with tempfile.TemporaryDirectory() as state:
        cmd = (f"stty -g > {state}/before; env -u DISPLAY -u WAYLAND_DISPLAY {RINGFLOW}; "
               f"echo $? > {state}/status; stty -g > {state}/after.part; mv {state}/after.part {state}/after; sleep 60")
        tmux("new-session", "-d", "-s", "t", "-x", "80", "-y", "24", cmd)
        time.sleep(1.0)

        rng = random.Random(7)
        junk = bytes(b for b in rng.randbytes(1 << 21) if b not in (3, 26, 27))[: 1 << 20]
        with open(f"{state}/junk", "wb") as f:
            f.write(junk)

        stop = threading.Event()

        def resize():
            i = 0
            while not stop.is_set():
                i += 1
                tmux("resize-window", "-t", "t", "-x", str(20 + (i * 37) % 280), "-y", str(5 + (i * 17) % 90))
                time.sleep(0.02)

        t = threading.Thread(target=resize)
        t.start()
        tmux("load-buffer", "-b", "junk", f"{state}/junk")
        for _ in range(4):  # the megabyte, four times over the seconds of resizing
            tmux("paste-buffer", "-b", "junk", "-t", "t")
            time.sleep(1.5)
        stop.set()
        t.join()
        tmux("resize-window", "-t", "t", "-x", "80", "-y", "24")
        time.sleep(1.0)
        check(not os.path.exists(f"{state}/status"), "still running after the paste and the resizing")

        tmux("send-keys", "-t", "t", "Escape")
        end = time.time() + 5
        while time.time() < end and not os.path.exists(f"{state}/after"):
            time.sleep(0.05)
        status = open(f"{state}/status").read().strip() if os.path.exists(f"{state}/status") else None
        check(status == "0", f"ESC ends it with status 0 ({status})")
        restored = os.path.exists(f"{state}/after") and \
            open(f"{state}/before").read() == open(f"{state}/after").read()
        modes = tmux("display", "-p", "-t", "t", "#{alternate_on}#{cursor_flag}", capture=True).strip()
        check(restored and modes == "01", f"the terminal is restored (modes {modes})")
        tmux("kill-server")


main()
hostile_terminals()
finish()
