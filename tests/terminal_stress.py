#!/usr/bin/python3
"""Stress: ringflow in tmux, resized without pause while 1 MB of random bytes is pasted into
it. It must not crash, must still end on ESC with status 0, and must leave the terminal as
it found it. (The paste leaves out Ctrl+C, Ctrl+Z and ESC, which would end or stop it.)"""
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

from harness import Tmux, check, finish

RINGFLOW = sys.argv[1]
tmux = Tmux("stress")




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
finish()
