#!/usr/bin/python3
"""What ringflow costs drawing real pixels in a terminal of 80 x 24 cells of 10 x 20 pixels,
kitty's graphics and sixel: its CPU and the bytes of each frame on a pty of our own that reads
and drops what it is sent, then its CPU beside the terminal's own in the real kitty and xterm
under Xvfb. Usage: bench/terminal_measure.py [BUILD_DIR] [SECONDS]"""
import fcntl
import os
import pty
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 20
RINGFLOW = os.path.realpath(f"{BUILD}/ringflow")
TICK = os.sysconf("SC_CLK_TCK")


def cpu(pid):
    """User and system time of a process and its threads, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def share(pids):
    """Each process's share of one core over SECONDS, after two seconds to settle."""
    time.sleep(2)
    t0 = [cpu(p) for p in pids]
    time.sleep(SECONDS)
    return [100 * (cpu(p) - t) / SECONDS for p, t in zip(pids, t0)]


def on_pty(graphics):
    """ringflow forced to `graphics` on a pty that says 80 x 24 cells, 800 x 480 pixels."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 800, 480))
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TMUX")}
    env.update(TERM="xterm-256color")
    p = subprocess.Popen([RINGFLOW, "--seed", "1987", "--terminal-graphics", graphics],
                         stdin=slave, stdout=slave,
                         stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    os.close(slave)
    out = {"bytes": 0, "images": 0, "on": False, "data": bytearray()}
    marker = b"\x1b_Ga=T" if graphics == "kitty" else b"\x1bP"

    def drain():
        while True:
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:
                return
            if not chunk:
                return
            if out["on"]:
                out["data"] += chunk

    threading.Thread(target=drain, daemon=True).start()
    time.sleep(2)
    out["on"] = True
    t0 = cpu(p.pid)
    time.sleep(SECONDS)
    used = 100 * (cpu(p.pid) - t0) / SECONDS
    out["on"] = False
    data = bytes(out["data"])
    out["bytes"], out["images"] = len(data), data.count(marker)
    # Each frame: from one image to the next.
    starts, at = [], data.find(marker) if graphics != "blocks" else -1
    while at >= 0:
        starts.append(at)
        at = data.find(marker, at + 1)
    sizes = [b - a for a, b in zip(starts, starts[1:])]
    p.send_signal(signal.SIGTERM)
    p.wait()
    os.close(master)
    if graphics == "blocks":
        out["images"] = round(SECONDS * 18.2065)  # one a tick, as the animation runs untouched
    images = max(out["images"], 1)
    print(f"{graphics} on a pty, 80x24 cells of 10x20: CPU {used:.2f}% of one core, "
          f"{out['bytes'] / images / 1024:.1f} KB a frame over {out['images']} frames "
          f"({out['images'] / SECONDS:.1f} a second)"
          + (f", the largest {max(sizes) / 1024:.1f} KB" if sizes else ""))


def in_terminal(name, command):
    """ringflow (auto) in a real terminal under Xvfb: its CPU and the terminal's."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        disp = ":" + f.readline().strip()
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, DISPLAY=disp, LIBGL_ALWAYS_SOFTWARE="1")
        env.pop("TMUX", None)
        script = f"echo $$ > {tmp}/pid; exec env -u DISPLAY {RINGFLOW}"
        term = subprocess.Popen([*command, "sh", "-c", script], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(f"{tmp}/pid") and open(f"{tmp}/pid").read().strip():
                break
            time.sleep(0.05)
        pid = int(open(f"{tmp}/pid").read())
        ours, theirs = share([pid, term.pid])
        print(f"{name} (80x24 cells of 10x20, under Xvfb): ringflow {ours:.2f}% of one core, "
              f"{name} itself {theirs:.2f}%")
        term.kill()
        term.wait()
    xvfb.kill()
    xvfb.wait()


on_pty("kitty")
on_pty("sixel")
on_pty("blocks")
if shutil.which("kitty") and shutil.which("Xvfb"):
    in_terminal("kitty", ["kitty", "--config", "NONE", "-o", "font_family=DejaVu Sans Mono",
                          "-o", "font_size=12", "-o", "adjust_line_height=1",
                          "-o", "placement_strategy=top-left", "-o", "initial_window_width=80c",
                          "-o", "initial_window_height=24c", "-o", "remember_window_size=no",
                          "-o", "linux_display_server=x11"])
if shutil.which("xterm") and shutil.which("Xvfb"):
    in_terminal("xterm", ["xterm", "-ti", "vt340", "-b", "0", "-bw", "0",
                          "-fa", "DejaVu Sans Mono:pixelsize=16", "-xrm", "XTerm*scaleHeight: 1.05",
                          "-geometry", "80x24+0+0", "+sb", "-e"])
