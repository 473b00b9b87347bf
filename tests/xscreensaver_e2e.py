#!/usr/bin/python3
"""End to end with the real XScreenSaver under Xvfb: as an unprivileged user (it launches no
hack as root) whose fresh HOME lists only ringflow, activating the screensaver shows the
picture, and deactivating it ends the hack (the time it took is printed: XScreenSaver's own
processes, busy elsewhere, decide most of it; ringflow ends on SIGTERM at once, as
saver_e2e shows)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import display

from harness import check, finish, grab, start_xvfb, wait_until
from screen import Layout, frame_shown, model_frames, ring_colours

RINGFLOW, RECORDER = sys.argv[1], sys.argv[2]
SEED = 1987
SKIP = 77  # what the test runner counts as skipped

if os.geteuid() != 0 or not shutil.which("xscreensaver") or not shutil.which("setpriv"):
    print("skipped: needs root (to run XScreenSaver as nobody), xscreensaver and setpriv")
    sys.exit(SKIP)


def as_nobody(*cmd):
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *cmd]


def hack_pids(path):
    r = subprocess.run(["pgrep", "-f", "^" + path + " "], capture_output=True, text=True)
    return [int(x) for x in r.stdout.split()]


def main():
    frames = model_frames(RECORDER, SEED, 200)
    tmp = tempfile.mkdtemp(prefix="ringflow-xss-")
    os.chmod(tmp, 0o755)
    hack = os.path.join(tmp, "ringflow")
    shutil.copy(RINGFLOW, hack)
    os.chmod(hack, 0o755)
    home = os.path.join(tmp, "home")
    os.mkdir(home)
    with open(os.path.join(home, ".xscreensaver"), "w") as f:
        f.write("mode: one\nselected: 0\nfade: False\nunfade: False\nlock: False\n"
                f"splash: False\ntimeout: 0:30:00\nprograms: {hack} --root --seed {SEED} \\n\n")
    shutil.chown(home, "nobody", "nogroup")
    shutil.chown(os.path.join(home, ".xscreensaver"), "nobody", "nogroup")

    xvfb, name = start_xvfb()
    env = dict(os.environ, DISPLAY=name, HOME=home)
    for k in ("WAYLAND_DISPLAY", "XSCREENSAVER_WINDOW", "XDG_RUNTIME_DIR"):
        env.pop(k, None)
    saver = subprocess.Popen(as_nobody("xscreensaver", "--no-splash"), env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = display.Display(name)
    try:
        command = lambda *a: subprocess.run(as_nobody("xscreensaver-command", *a), env=env,
                                            capture_output=True, timeout=10)
        # The daemon answers once it has started.
        wait_until(lambda: command("-time").returncode == 0)
        check(not hack_pids(hack), "no hack runs before activation")
        command("-activate")
        pids = wait_until(lambda: hack_pids(hack)) or []
        check(len(pids) == 1, f"-activate starts ringflow ({pids})")
        if not pids:
            return
        layout = Layout(1920, 1080)

        frame = wait_until(lambda: frame_shown(ring_colours(grab(d.screen().root), layout), frames))
        px = grab(d.screen().root)
        check(frame is not None, f"the screen shows the picture 1440x1080 in the model's colours (frame {frame})")
        check(all(p in hack_pids(hack) for p in pids), "it keeps running")
        check(px(layout.x - 1, 540) == (0, 0, 0) and px(layout.x + layout.width, 540) == (0, 0, 0),
              "on black bars either side")

        t = time.monotonic()
        command("-deactivate")
        ended = wait_until(lambda: not hack_pids(hack), every=0.02)
        check(ended, f"-deactivate ends it (in {time.monotonic() - t:.2f} s)")
    finally:
        for pid in hack_pids(hack):
            os.kill(pid, 9)
        saver.terminate()
        try:
            saver.wait(5)
        except subprocess.TimeoutExpired:
            saver.kill()
            saver.wait()
        d.close()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(tmp, ignore_errors=True)


main()
finish()
