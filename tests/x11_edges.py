#!/usr/bin/python3
"""End to end at the X11 window's and the screensaver's edges, each on an Xvfb of its own:
fullscreen with no window manager, many starts in a row on a bare server (which resets when
its last client leaves), signals while another client grabs the server or the server is
stopped, closes under a CPU load of the test's own, and displays of 16, 15 and 8 bits and a
DirectColor root. The picture is checked against the recorder's at pixel centres.

    x11_edges.py RINGFLOW RECORDER [quick]   (quick: fewer runs, as under the sanitizers)"""
import multiprocessing
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, display, protocol
from Xlib.ext import damage

from harness import Png, Pty, check, finish, run_parts, start_xvfb, wait_exit
from screen import Layout, model_frames

RINGFLOW, RECORDER = sys.argv[1], sys.argv[2]
QUICK = len(sys.argv) > 3 and sys.argv[3] == "quick"
SEED = 1987
FRAMES = model_frames(RECORDER, SEED, 160)


def source_pixels():
    """The picture's 64,000 palette indices, from the recorder's indexed PNG."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([RECORDER, "--seed", str(SEED), f"{tmp}/a.png"], check=True)
        return [bytes(row) for row in Png(f"{tmp}/a.png").rows]


PIXELS = source_pixels()


def env_for(name):
    env = dict(os.environ, DISPLAY=name)
    for k in ("WAYLAND_DISPLAY", "XSCREENSAVER_WINDOW", "SDL_VIDEODRIVER"):
        env.pop(k, None)
    return env


def start(name, *args):
    return subprocess.Popen([RINGFLOW, "--seed", str(SEED), *args], env=env_for(name),
                            stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)


def own_window(d, pid, timeout=5.0):
    """The mapped top-level window of process `pid` (its _NET_WM_PID), or None."""
    pid_atom = d.intern_atom("_NET_WM_PID")
    end = time.time() + timeout
    while time.time() < end:
        for w in d.screen().root.query_tree().children:
            try:
                p = w.get_full_property(pid_atom, X.AnyPropertyType)
                if p and p.value[0] == pid and w.get_attributes().map_state == X.IsViewable:
                    return w
            except Exception:
                pass
        time.sleep(0.05)
    return None


def reader(d, drawable, x, y, width, height):
    """The drawable's pixels as (x, y) -> (r, g, b) of 8 bits, whatever the visual: through the
    masks of a TrueColor one, the colour map of a PseudoColor or DirectColor one."""
    screen = d.screen()
    attrs = drawable.get_attributes()
    visual = next(v for depth in screen.allowed_depths for v in depth.visuals
                  if v.visual_id == attrs.visual)
    depth = drawable.get_geometry().depth
    image = drawable.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
    bpp = next(f.bits_per_pixel for f in d.display.info.pixmap_formats if f.depth == depth)
    pad = next(f.scanline_pad for f in d.display.info.pixmap_formats if f.depth == depth)
    stride = (width * bpp + pad - 1) // pad * pad // 8
    raw = image.data
    masks = (visual.red_mask, visual.green_mask, visual.blue_mask)
    cells = None
    if visual.visual_class in (X.PseudoColor, X.DirectColor, X.GrayScale, X.StaticColor):
        cmap = d.create_resource_object("colormap", attrs.colormap)
        if visual.visual_class == X.DirectColor:  # each component's cells on their own
            ramps = []
            for c, m in enumerate(masks):
                shift, n = (m & -m).bit_length() - 1, 1 << bin(m).count("1")
                got = cmap.query_colors([i << shift for i in range(n)])
                ramps.append([(g.red, g.green, g.blue)[c] >> 8 for g in got])
            cells = ramps
        else:
            cells = [(c.red >> 8, c.green >> 8, c.blue >> 8)
                     for c in cmap.query_colors(list(range(visual.colormap_entries)))]

    def pixel(px, py):
        i = (py - y) * stride + (px - x) * bpp // 8
        return int.from_bytes(raw[i:i + bpp // 8], "little")

    def widen(v, m):
        shift = (m & -m).bit_length() - 1
        bits = bin(m).count("1")
        v = (v & m) >> shift
        return round(v * 255 / ((1 << bits) - 1))

    def px(px_, py_):
        v = pixel(px_, py_)
        if visual.visual_class == X.PseudoColor:
            return cells[v]
        if visual.visual_class == X.DirectColor:
            return tuple(cells[c][(v & m) >> ((m & -m).bit_length() - 1)]
                         for c, m in enumerate(masks))
        return tuple(widen(v, m) for m in masks)
    return px, bin(visual.red_mask).count("1")


def check_picture(d, drawable, what, ox=0, oy=0, bits=8):
    """The picture fitted at 4:3 into the drawable (at ox, oy on the screen), black around it,
    each source pixel on a grid over the whole picture in its colour of one frame of the model,
    each component as near as `bits` a component allow."""
    g = drawable.get_geometry()
    layout = Layout(g.width, g.height)
    px, _ = reader(d, drawable, 0, 0, g.width, g.height)
    step = 256 >> bits if bits < 8 else 0
    near = lambda a, b: all(abs(p - q) <= step for p, q in zip(a, b))
    rings = []
    for k in range(1, 66):
        at = layout.at(160 if k == 1 else 164 + k, 100)
        rings.append(px(*at) if at else None)
    frame = next((n for n, f in enumerate(FRAMES)
                  if all(c is None or near(c, f[k]) for k, c in enumerate(rings))), None)
    check(frame is not None, f"{what}: the rings show a frame of the model ({rings[:2]}...)")
    if frame is None:
        return
    palette = [(0, 0, 0)] + FRAMES[frame]
    wrong = []
    for sy in range(3, 200, 7):
        for sx in range(2, 320, 7):
            at = layout.at(sx, sy)
            index = PIXELS[sy][sx]
            if at and index <= 65 and not near(px(*at), palette[index]):
                wrong.append((sx, sy, px(*at), palette[index]))
    bars = [(0, 0), (g.width - 1, g.height - 1)]
    if layout.x > 0:
        bars += [(layout.x - 1, g.height // 2), (layout.x + layout.width, g.height // 2)]
    if layout.y > 0:
        bars += [(g.width // 2, layout.y - 1), (g.width // 2, layout.y + layout.height)]
    wrong += [(x, y, px(x, y), (0, 0, 0)) for x, y in bars if px(x, y) != (0, 0, 0)]
    check(not wrong, f"{what}: every pixel centre on the grid and the bars right at "
          f"{g.width}x{g.height} ({len(wrong)} wrong, {wrong[:3]})")


def fullscreen_without_window_manager():
    """-f and Alt+Enter on a server with no window manager: the window covers the screen, and
    the picture is laid out for the size the window really has, both ways."""
    server, name = start_xvfb()
    d = display.Display(name)
    try:
        p = start(name, "-f")
        w = own_window(d, p.pid)
        check(w is not None, "-f without a window manager: the window appears")
        if w is None:
            p.kill()
            return
        time.sleep(0.8)
        g = w.get_geometry()
        at = w.translate_coords(d.screen().root, 0, 0)
        check((g.width, g.height, -at.x, -at.y) == (1920, 1080, 0, 0),
              f"-f: the window covers the 1920x1080 screen ({g.width}x{g.height} at {-at.x},{-at.y})")
        check_picture(d, d.screen().root, "-f, the screen")
        for want, size in (("windowed", (1280, 960)), ("fullscreen", (1920, 1080))):
            w.set_input_focus(X.RevertToParent, X.CurrentTime)
            d.sync()
            subprocess.run(["xdotool", "key", "alt+Return"], env=env_for(name), check=True)
            time.sleep(0.6)
            g = w.get_geometry()
            check((g.width, g.height) == size,
                  f"Alt+Enter: {want}, {size[0]}x{size[1]} ({g.width}x{g.height})")
            check_picture(d, w, f"Alt+Enter, {want}")
        p.terminate()
        check(wait_exit(p, 3) == 143, "SIGTERM ends it")
    finally:
        d.close()
        server.terminate()
        server.wait()


def spin_on(cpu, until):
    os.sched_setaffinity(0, {cpu})
    busy(until)


def starts_in_a_row(n):
    """A bare server resets whenever its last client leaves: start after start, each opens its
    window (seen by a short-lived connection, as a script would look) and ends on SIGTERM. The
    server shares one core with two busy loops, so that its resets take long enough to meet the
    next start, as on a busy machine."""
    server, name = start_xvfb()
    cpu = max(os.sched_getaffinity(0))
    os.sched_setaffinity(server.pid, {cpu})
    load = [multiprocessing.Process(target=spin_on, args=(cpu, time.time() + 120))
            for _ in range(2)]
    for b in load:
        b.start()
    failed = []
    try:
        for i in range(n):
            p = start(name)
            # Not a look until it had time to start: a connection of ours would keep the
            # server from resetting under it.
            time.sleep(0.3)
            d = None
            for _ in range(50):
                try:
                    d = display.Display(name)
                    break
                except Exception:
                    time.sleep(0.05)
            w = own_window(d, p.pid) if d else None
            if d:
                d.close()
            p.terminate()
            status = wait_exit(p, 5)
            err = p.stderr.read().decode().strip()
            if w is None or status != 143:
                failed.append((i, w is not None, status, err))
    finally:
        for b in load:
            b.terminate()
            b.join()
        server.terminate()
        server.wait()
    check(not failed, f"{n} starts in a row on a bare server: all open their window "
          f"({len(failed)} failed: {failed[:3]})")


def signals_while_the_server_waits():
    """SIGTERM ends the window (143) and --root (0) within a second while another client
    holds a grab of the server, and while the server is stopped."""
    for how in ("grab", "stopped"):
        server, name = start_xvfb()
        d = display.Display(name)
        holder = None
        try:
            window = start(name)
            check(own_window(d, window.pid) is not None, f"{how}: the window appears")
            root = start(name, "--root")
            time.sleep(0.8)
            if how == "grab":
                holder = display.Display(name)
                holder.grab_server()
                holder.sync()
            else:
                server.send_signal(signal.SIGSTOP)
            time.sleep(0.3)
            for p, want, what in ((window, 143, "the window"), (root, 0, "--root")):
                t = time.time()
                p.terminate()
                status = wait_exit(p, 3)
                took = time.time() - t
                check(status == want and took < 1.0,
                      f"SIGTERM while the server is {'grabbed' if how == 'grab' else how}: "
                      f"{what} ends with {status} (want {want}) in {took:.2f} s")
        finally:
            if how == "stopped":
                server.send_signal(signal.SIGCONT)
            if holder:
                holder.ungrab_server()
                holder.close()
            d.close()
            server.terminate()
            server.wait()


def busy(until):
    while time.time() < until:
        pass


def closes_under_load(runs):
    """The window manager's close request, a second after the window showed, on four servers
    at once while every core spins twice over (for a bounded time): each run ends with 0."""
    until = time.time() + 25
    load = [multiprocessing.Process(target=busy, args=(until,))
            for _ in range(2 * len(os.sched_getaffinity(0)))]
    for b in load:
        b.start()
    servers = [start_xvfb() for _ in range(4)]
    results = []

    def runner(name, count):
        d = display.Display(name)
        protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
        for _ in range(count):
            if time.time() > until - 3:
                break
            p = start(name)
            w = own_window(d, p.pid, 10)
            time.sleep(1.0)
            if w is not None:
                w.send_event(protocol.event.ClientMessage(
                    window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
                d.sync()
            results.append((w is not None, wait_exit(p, 7)))
        d.close()
    try:
        workers = [threading.Thread(target=runner, args=(name, runs)) for _, name in servers]
        for t in workers:
            t.start()
        for t in workers:
            t.join()
    finally:
        for b in load:
            b.terminate()
            b.join()
        for s, _ in servers:
            s.terminate()
            s.wait()
    wrong = [r for r in results if r != (True, 0)]
    check(len(results) >= 8 and not wrong,
          f"closes under load: {len(results)} runs, all but {len(wrong)} end with 0 {wrong[:3]}")


def unchanged_pixels_while_colours_move(d, w, what):
    """On a PseudoColor screen the colour map moves the colours: no pixel is drawn again."""
    cmap = d.create_resource_object("colormap", w.get_attributes().colormap)
    before = [(c.red, c.green, c.blue) for c in cmap.query_colors(list(range(1, 66)))]
    d.damage_query_version()
    w.damage_create(damage.DamageReportRawRectangles)
    d.sync()
    time.sleep(0.05)
    while d.pending_events():  # the whole drawable, as it stands when the watch begins
        d.next_event()
    drawn, end = 0, time.time() + 0.6
    while time.time() < end:
        while d.pending_events():
            drawn += d.next_event().type == d.extension_event.DamageNotify
        time.sleep(0.02)
    after = [(c.red, c.green, c.blue) for c in cmap.query_colors(list(range(1, 66)))]
    check(before != after and drawn == 0,
          f"{what}: the colours moved through the colour map ({before != after}) with "
          f"{drawn} drawings")


def depths():
    """Displays of 16, 15 and 8 bits, and a DirectColor root: the window and --root drawn in
    the colours the depth allows."""
    cases = [("16-bit", "1920x1080x16", [], 5), ("15-bit", "1920x1080x15", [], 5),
             ("8-bit", "1920x1080x8", [], 8), ("DirectColor", "1920x1080x24", ["-cc", "5"], 8)]
    for what, screen, args, bits in cases:
        server, name = start_xvfb(*args, screen=screen)
        d = display.Display(name)
        try:
            for mode in ((), ("--root",)):
                p = start(name, *mode)
                w = own_window(d, p.pid) if not mode else d.screen().root
                time.sleep(1.0)
                if not mode and w is not None:
                    # A key the program ignores takes the hint at the start off the picture's
                    # foot (the window is 4:3: no bars); it costs a turn, still a model frame.
                    w.set_input_focus(X.RevertToParent, X.CurrentTime)
                    d.sync()
                    subprocess.run(["xdotool", "key", "z"], env=env_for(name), check=True)
                    time.sleep(0.3)
                alive = p.poll() is None
                check(alive and w is not None, f"{what} {' '.join(mode) or 'window'}: runs "
                      f"({p.poll()}: {p.stderr.read().decode().strip() if not alive else ''})")
                if alive and w is not None:
                    check_picture(d, w, f"{what} {' '.join(mode) or 'window'}", bits=bits)
                if alive and w is not None and what == "8-bit":
                    unchanged_pixels_while_colours_move(d, w, f"8-bit {' '.join(mode) or 'window'}")
                p.terminate()
                wait_exit(p, 3)
        finally:
            d.close()
            server.terminate()
            server.wait()


def refusing_server():
    """An X server that refuses every connection (a socket that takes each and closes it at
    once): the display is tried again for the 2 s said, once, and then the terminal comes. The
    tries are counted where they arrive; a start that tried twice in a row spans 4 s."""
    import socket
    n = next(n for n in range(250, 400) if not os.path.exists(f"/tmp/.X11-unix/X{n}")
             and not os.path.exists(f"/tmp/.X{n}-lock"))
    lock = f"/tmp/.X{n}-lock"  # Xvfb's of other tests pass this number by
    with open(lock, "w") as f:
        f.write(f"{os.getpid():10d}\n")
    os.makedirs("/tmp/.X11-unix", exist_ok=True)
    path = f"/tmp/.X11-unix/X{n}"
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    server.listen(64)
    tries = []

    def refuse():
        while True:
            try:
                c, _ = server.accept()
            except OSError:
                return
            tries.append(time.monotonic())
            c.close()

    threading.Thread(target=refuse, daemon=True).start()
    try:
        t0 = time.monotonic()
        t = Pty(RINGFLOW, 80, 24, env={"DISPLAY": f":{n}"}, args=("--seed", str(SEED)))
        came = None
        while time.monotonic() - t0 < 10:
            if b"\x1b[?1049h" in t.out:
                came = time.monotonic() - t0
                break
            time.sleep(0.01)
        status, _, restored = t.end(signal.SIGTERM)
        span = tries[-1] - tries[0] if tries else None
        check(came is not None and status == 143 and restored,
              f"refused: the terminal comes after {came and round(came, 2)} s, SIGTERM ends it "
              f"({status})")
        check(span is not None and 1.9 <= span < 3.0,
              f"refused: {len(tries)} tries over {span and round(span, 2)} s, the 2 s said, once")
    finally:
        server.close()
        os.remove(path)
        os.remove(lock)


SECTIONS = {"fullscreen": fullscreen_without_window_manager,
            "starts": lambda: starts_in_a_row(20 if QUICK else 60),
            "signals": signals_while_the_server_waits, "depths": depths,
            "refused": refusing_server,
            "closes": lambda: closes_under_load(3 if QUICK else 6)}
run_parts(SECTIONS)
finish()
