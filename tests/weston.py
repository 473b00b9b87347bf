"""What the Wayland scripts share: weston in a private Xvfb (its x11 backend, pixman), its output
window and what it shows, where the picture lies and whether its colours are the recorder's,
and a proxy socket that cuts the connection after a bounded number of the compositor's
messages."""
import os
import select
import socket
import subprocess
import threading
import time

from Xlib import X

from harness import PATIENCE, check, grab, wait_until


def start_weston(xname, runtime, shell="kiosk", size=(1600, 1000), scale=1, keyboard=None):
    """weston with the given shell on its own socket in `runtime`, its output `size` pixels at
    `scale`; `keyboard` adds lines to its [keyboard] section. Returns (process, socket name)
    once it listens."""
    socket_name = f"ringflow-{os.getpid()}-{shell}-{size[0]}x{size[1]}-{scale}"
    log = open(os.path.join(runtime, socket_name + ".log"), "w")
    # No panel over the windows, a plain background, the screen never blanks, and a held key
    # repeats fast (after 0.2 s, 100 a second) unless told otherwise.
    config = os.path.join(runtime, socket_name + ".ini")
    with open(config, "w") as f:
        f.write("[core]\nidle-time=0\n[shell]\npanel-position=none\nbackground-color=0xff336699\n"
                "[keyboard]\n" + (keyboard or "repeat-delay=200\nrepeat-rate=100\n"))
    p = subprocess.Popen(["weston", "--backend=x11-backend.so", f"--shell={shell}-shell.so",
                          "--use-pixman", f"--width={size[0] // scale}",
                          f"--height={size[1] // scale}", f"--scale={scale}",
                          f"--socket={socket_name}", f"--config={config}"],
                         env=dict(os.environ, DISPLAY=xname, XDG_RUNTIME_DIR=runtime),
                         stdout=log, stderr=subprocess.STDOUT)
    wait_until(lambda: os.path.exists(os.path.join(runtime, socket_name)) or p.poll() is not None)
    return p, socket_name


def stop(p):
    if p and p.poll() is None:
        p.terminate()
        p.wait()


def output_window(d, size):
    """weston's output: the viewable X window of that size, or None if none comes."""
    def viewable():
        for w in d.screen().root.query_tree().children:
            g = w.get_geometry()
            if (g.width, g.height) == size and w.get_attributes().map_state == X.IsViewable:
                return w
        return None
    return wait_until(viewable)


def screenshot(w):
    return grab(w)


def wait_for(w, ok, timeout=PATIENCE):
    """A screenshot of `w` once `ok` holds for it, or the last one after `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        px = screenshot(w)
        if ok(px) or time.monotonic() > end:
            return px
        time.sleep(0.1)


def recorded_palettes(recorder, seed, frames):
    """The colour table (6-bit), entries 0 to 65, at each of the program's first frames for the
    seed, from one run of ringflow-trace (built beside the recorder)."""
    trace = os.path.join(os.path.dirname(recorder), "ringflow-trace")
    lines = subprocess.run([trace, str(seed), str(frames), "", "colours"], capture_output=True,
                           text=True, check=True).stdout.split()
    return [[tuple(bytes.fromhex(line)[3 * k:3 * k + 3]) for k in range(66)] for line in lines]


def output_geometry(size):
    """Where the picture lies in an area of `size` filled by the window: (left, top, width,
    height), fitted at 4:3 and centred."""
    width, height = min(size[0], size[1] * 4 // 3), min(size[1], size[0] * 3 // 4)
    return (size[0] - width) // 2, (size[1] - height) // 2, width, height


def picture_faults(px, palettes=None, size=(1600, 1000), origin=(0, 0)):
    """What is right and wrong with the picture shown in an area of `size` at `origin`, as a
    list of (ok, what), and the colours of the disc and the rings. Black outside the figure;
    where each PC pixel is two or more pixels, the colours exact at the pixel centres against
    the recorder's `palettes` (None where keys changed them) and each PC row whole physical
    rows (sharp, not a blurred upscale); smaller, where neighbours blend, the disc's colour
    at its centre."""
    left, top, width, height = output_geometry(size)
    left += origin[0]
    top += origin[1]

    def at(x, y):
        return tuple(c >> 2 for c in px(left + int((x + 0.5) * width / 320),
                                        top + int((y + 0.5) * height / 200)))
    out = [(at(10, 10) == (0, 0, 0) and at(309, 189) == (0, 0, 0), "black outside the figure")]
    # The disc (entry 1) at x 160 and the 64 rings (entries 2 to 65) at x 166 to 229.
    shown = [at(160, 100)] + [at(164 + k, 100) for k in range(2, 66)]
    if width < 640:
        if palettes is not None:
            match = [n + 1 for n, pal in enumerate(palettes) if pal[1] == shown[0]]
            out.append((bool(match), f"the disc the recorder's colour {shown[0]}"))
        return out, shown
    if palettes is not None:
        match = [n + 1 for n, pal in enumerate(palettes) if pal[1:66] == shown]
        out.append((bool(match), f"colours exactly the recorder's at one of its frames ({match})"))
    out.append((at(160, 105) == shown[0] and at(159, 105) == shown[1] and
                at(161, 105) == shown[1], "row 105 holds one disc pixel, at x 160"))
    if height % 200 == 0:
        # Down a column across the rings each physical row is the colour of its PC row's centre.
        x = left + int((200 + 0.5) * width / 320)
        rows_per = height // 200
        blurred = [r for r in range(60 * rows_per, 140 * rows_per)
                   if tuple(c >> 2 for c in px(x, top + r)) != at(200, r // rows_per)]
        out.append((not blurred, f"each PC row is {rows_per} sharp rows ({len(blurred)} blended)"))
    return out, shown


def picture_checks(px, what, palettes=None, size=(1600, 1000), origin=(0, 0)):
    """The checks of picture_faults() counted, each under `what`. Returns the colours of the
    disc and the rings."""
    faults, shown = picture_faults(px, palettes, size, origin)
    for ok, line in faults:
        check(ok, f"{what}: {line}")
    return shown


def wait_for_picture(w, what, palettes=None, size=(1600, 1000), origin=(0, 0), timeout=PATIENCE):
    """picture_checks() on the first screenshot of `w` that passes them all, or the last one
    after `timeout` seconds: the picture is drawn within a tick of the program's start, which
    may be late on a busy machine, and a compositor's own animations may stand in front of it
    for a while."""
    px = wait_for(w, lambda px: all(ok for ok, _ in picture_faults(px, palettes, size,
                                                                   origin)[0]), timeout)
    return picture_checks(px, what, palettes, size, origin)


def find_window(px, size):
    """The ringflow window on the desktop shell: (left, top, right) of its content, the first
    row with a long run of pure black, and the top of the title bar above it."""
    for y in range(size[1]):
        run = 0
        for x in range(size[0] + 1):
            if x < size[0] and px(x, y) == (0, 0, 0):
                run += 1
                continue
            if run >= 640:
                title = y
                while title > 0 and max(px(x - 40, title - 1)) < 20:
                    title -= 1
                return x - run, y, x, title
            run = 0
    return None


class CuttingProxy:
    """A Wayland socket `name` in `runtime` that passes each client's connection on to the
    compositor's socket `upstream`, file descriptors included, and closes it once `limit`
    whole messages of the compositor's have reached the client (0: at once)."""

    def __init__(self, runtime, name, upstream, limit):
        self.path = os.path.join(runtime, name)
        self.upstream = os.path.join(runtime, upstream)
        self.limit = limit
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(4)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def close(self):
        self.listener.close()
        os.unlink(self.path)

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.relay, args=(client,), daemon=True).start()

    def relay(self, client):
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        passed, held, fds = 0, b"", []
        try:
            server.connect(self.upstream)
            while passed < self.limit:
                for s in select.select([client, server], [], [])[0]:
                    data, got, _, _ = socket.recv_fds(s, 1 << 16, 64)
                    if not data:
                        return
                    if s is client:
                        send(server, data, got)
                        continue
                    held += data
                    fds += got
                    # Whole messages only, up to the limit: each has its size in its header.
                    out = b""
                    while passed < self.limit and len(held) >= 8:
                        size = int.from_bytes(held[4:8], "little") >> 16
                        if size < 8 or len(held) < size:
                            break
                        out, held, passed = out + held[:size], held[size:], passed + 1
                    if out:
                        send(client, out, fds)
                        fds = []
        except OSError:
            pass
        finally:
            for fd in fds:
                os.close(fd)
            client.close()
            server.close()


def send(s, data, fds):
    """All of `data` down `s`, the descriptors with its first bytes, then closed here."""
    try:
        n = socket.send_fds(s, [data], fds) if fds else s.send(data)
        s.sendall(data[n:])
    finally:
        for fd in fds:
            os.close(fd)
