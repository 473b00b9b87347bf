#!/usr/bin/python3
"""End to end: the Wayland window's size as compositors other than weston give it, read from
what the window asks of the compositor (WAYLAND_DEBUG's log of its messages). mutter, nested
in a private Xvfb: leaving fullscreen gives back the window it had before, each time, and
maximised the picture fills the output. cage,
which maximises its one window and places its surface at the output's corner: the picture
fills the output, nothing above it off the screen. A compositor that is not installed is
skipped, said so.

Usage: wayland_sizes_e2e.py RINGFLOW"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from harness import check, finish, run_parts, start_xvfb, wait_exit, wait_until

RINGFLOW = sys.argv[1]
GEOMETRY = re.compile(r"xdg_surface@\d+\.set_window_geometry\((-?\d+), (-?\d+), (\d+), (\d+)\)")
BUFFER = re.compile(r"create_buffer\(new id wl_buffer@\d+, \d+, (\d+), (\d+), \d+, 1\)")
# Who the compositors and the program run as: cage refuses to run as root.
NOBODY = 65534


class Client:
    """ringflow on a Wayland display, its messages logged: what it asked for so far."""

    def __init__(self, env, user=None):
        self.log = tempfile.TemporaryFile()
        run = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] if user else []
        self.p = subprocess.Popen([*run, RINGFLOW], env=dict(env, WAYLAND_DEBUG="client"),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=self.log)

    def text(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def geometries(self):
        return [tuple(int(v) for v in m) for m in GEOMETRY.findall(self.text())]

    def buffers(self):
        """The sizes of the opaque buffers made (the picture's, and the title bar's)."""
        return [tuple(int(v) for v in m) for m in BUFFER.findall(self.text())]

    def end(self):
        self.p.terminate()
        wait_exit(self.p, 5)
        self.log.close()


def runtime_dir(owner=None):
    path = tempfile.mkdtemp(prefix="ringflow-sizes-")
    os.chmod(path, 0o700)
    if owner is not None:
        os.chown(path, owner, owner)
    return path


def stop(client, compositor, xvfb, runtime):
    """Ends what a part started: the client, the compositor with its children, the X server."""
    if client:
        client.end()
    os.killpg(compositor.pid, 15)
    compositor.wait()
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(runtime, ignore_errors=True)


def mutter():
    """F11 twice, twice over: after each leaving of fullscreen the window's geometry is what
    it was before it went fullscreen (mutter gives a size that counts the frame of the state
    left behind)."""
    if not shutil.which("mutter"):
        print("no mutter here: skipped")
        return
    xvfb, xname = start_xvfb(screen="1024x768x24")
    runtime = runtime_dir()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(XDG_RUNTIME_DIR=runtime, HOME=runtime)
    compositor = subprocess.Popen(
        ["dbus-run-session", "--", "mutter", "--nested", "--wayland", "--no-x11",
         "--wayland-display=wayland-sizes"], env=dict(env, DISPLAY=xname),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    client = None
    try:
        check(wait_until(lambda: os.path.exists(f"{runtime}/wayland-sizes")), "mutter listens")
        client = Client(dict(env, WAYLAND_DISPLAY="wayland-sizes"))
        floating = wait_until(lambda: client.geometries() and client.geometries()[-1][1] < 0
                              and client.geometries()[-1])
        check(bool(floating), f"a window under a title bar ({floating})")
        xenv = dict(os.environ, DISPLAY=xname)
        # mutter's output is its window on the Xvfb; a click there gives the keys to ringflow.
        subprocess.run(["xdotool", "mousemove", "512", "384", "click", "1"], env=xenv, check=True)
        seen = []
        for _ in range(2):
            for fullscreen in (True, False):
                subprocess.run(["xdotool", "key", "F11"], env=xenv, check=True)
                done = wait_until(lambda: client.geometries()[-1][1] == 0 if fullscreen
                                  else client.geometries()[-1][1] < 0)
                seen.append(client.geometries()[-1] if done else None)
        check(seen[1::2] == [floating, floating] and all(g and g[1] == 0 for g in seen[::2]),
              f"fullscreen and back, twice: the window as before each time ({floating} then {seen})")
        # Maximised (mutter's Super+Up) the picture fills the output, without the title bar;
        # back (Super+Down), the window is as before.
        # (The buffers of the output's size made for fullscreen serve again.)
        output = seen[0][2:] if seen[0] else (0, 0)
        subprocess.run(["xdotool", "key", "super+Up"], env=xenv, check=True)
        filled = wait_until(lambda: client.geometries()[-1] == (0, 0, *output))
        check(bool(filled), f"maximised, the window is the output, {output[0]}x{output[1]}, with "
              f"no title bar ({client.geometries()[-1]})")
        subprocess.run(["xdotool", "key", "super+Down"], env=xenv, check=True)
        back = wait_until(lambda: client.geometries()[-1] == floating)
        check(bool(back), f"and back, the window as before ({client.geometries()[-1]})")
    finally:
        stop(client, compositor, xvfb, runtime)


def cage():
    """cage maximises the window to its output: the window's geometry and its picture's
    buffer are the whole output, with no title bar above them."""
    if not shutil.which("cage") or not shutil.which("Xwayland"):
        print("no cage (or the Xwayland it starts) here: skipped")
        return
    root = os.geteuid() == 0
    xvfb, xname = start_xvfb(screen="1024x768x24")
    runtime = runtime_dir(NOBODY if root else None)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(XDG_RUNTIME_DIR=runtime, HOME=runtime)
    # cage starts its client; the client's own log is taken from a second one started by hand
    # on its socket, once cage's first client (a shell that waits) holds its output.
    run = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if root else []
    compositor = subprocess.Popen([*run, "cage", "--", "sleep", "600"],
                                  env=dict(env, DISPLAY=xname, WLR_BACKENDS="x11"),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
    client = None
    try:
        socket = wait_until(lambda: next((n for n in os.listdir(runtime)
                                          if re.fullmatch(r"wayland-\d+", n)), None))
        check(socket is not None, f"cage listens ({socket})")
        if socket is None:
            return
        client = Client(dict(env, WAYLAND_DISPLAY=socket), NOBODY if root else None)
        given = wait_until(lambda: re.findall(
            r"xdg_toplevel@\d+\.configure\(([1-9]\d*), ([1-9]\d*), ", client.text()))
        check(bool(given), f"cage maximises the window ({given and given[-1]})")
        if not given:
            return
        size = tuple(int(v) for v in given[-1])
        filled = wait_until(lambda: client.geometries() and client.geometries()[-1] == (0, 0, *size)
                            and client.buffers() and size in client.buffers())
        check(bool(filled), f"the picture fills the {size[0]}x{size[1]} given: geometry "
              f"{client.geometries()[-1:]}, buffer {client.buffers()[-1:]}")
    finally:
        stop(client, compositor, xvfb, runtime)


run_parts({"mutter": mutter, "cage": cage})
finish()
