#!/usr/bin/python3
"""End to end: ringflow as a screensaver's hack under Xvfb, drawing on the root window, into a
window this test makes (named by --window-id or XSCREENSAVER_WINDOW), following its size,
touching nothing outside it, selecting no input, and ending quietly as hacks must."""
import os
import shutil
import signal
import subprocess
import sys
import time

from Xlib import X, Xatom, display

from harness import PATIENCE, check, finish, grab, start_xvfb, wait_exit, wait_until
from screen import Layout, frame_shown, model_frames, ring_colours

RINGFLOW, RECORDER = sys.argv[1], sys.argv[2]
SEED = 1987
ROOT_COLOUR = (0x33, 0x66, 0x99)
INPUT = (X.KeyPressMask | X.KeyReleaseMask | X.ButtonPressMask | X.ButtonReleaseMask
         | X.PointerMotionMask | X.ButtonMotionMask | X.EnterWindowMask | X.LeaveWindowMask)
FRAMES = model_frames(RECORDER, SEED, 200)
RATE = 1193182 / 65536  # the PC's frames a second


def start(env, *args):
    return subprocess.Popen([RINGFLOW, "--seed", str(SEED), *args], env=env,
                            stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)


def ends_quietly(p, what, status, act):
    """Does `act`, then expects p to end with `status` and nothing said."""
    t = time.time()
    act()
    got = wait_exit(p, PATIENCE)
    took = time.time() - t
    err = p.stderr.read().decode()
    check(got == status and err == "",
          f"{what}: status {got} (want {status}) after {took:.2f} s, said {err.strip()!r}")


def look(d, window, ox=0, oy=0):
    """What the window (at ox, oy on the screen) shows now: (the model's frame its rings show or
    None, the rings' colours, whether its bars and corners are black, its size, the layout)."""
    g = window.get_geometry()
    layout = Layout(g.width, g.height)
    px = grab(d.screen().root, ox, oy, g.width, g.height)
    rings = ring_colours(lambda x, y: px(x + ox, y + oy), layout)
    bars = [(0, 0), (g.width - 1, g.height - 1), (layout.x, layout.y),
            (layout.x + layout.width - 1, layout.y + layout.height - 1)]
    if layout.x > 0:
        bars += [(layout.x - 1, g.height // 2), (layout.x + layout.width, g.height // 2)]
    if layout.y > 0:
        bars += [(g.width // 2, layout.y - 1), (g.width // 2, layout.y + layout.height)]
    black = all(px(x + ox, y + oy) == (0, 0, 0) for x, y in bars)
    return frame_shown(rings, FRAMES), rings, black, (g.width, g.height), layout


def shows_picture(d, window, what, ox=0, oy=0, after=0, p=None):
    """The window (at ox, oy on the screen) holds the picture fitted at 4:3 on black bars, in
    the colours of a frame of the model past `after`, once it does (or once `p` ended); returns
    that frame's number."""
    frame, rings, black, (w, h), layout = wait_until(
        lambda: (lambda seen: seen if seen[0] is not None and seen[0] > after and seen[2]
                 or p is not None and p.poll() is not None else None)(look(d, window, ox, oy))
    ) or look(d, window, ox, oy)
    check(frame is not None, f"{what}: the rings show a frame of the model for the seed ({rings[:2]}...)")
    check(black,
          f"{what}: black bars and corners at {w}x{h} (picture {layout.width}x{layout.height} at {layout.x},{layout.y})")
    return frame


def frame_and_time(d, window):
    """The frame the window shows and the time it was read, the read that shows the program
    least behind its clock of a few in a row (a busy machine may run it late for a moment)."""
    reads = []
    for _ in range(5):
        t = time.monotonic()
        frame = look(d, window)[0]
        if frame is not None:
            reads.append((frame - t * RATE, frame, t))
    return max(reads)[1:] if reads else (None, time.monotonic())


def untouched_around(d, x, y, w, h, what):
    """The screen just outside the rectangle still shows the root's own colour."""
    px = grab(d.screen().root, 0, 0, 1920, 1080)
    around = [(x - 1, y + h // 2), (x + w, y + h // 2), (x + w // 2, y - 1), (x + w // 2, y + h),
              (x - 1, y - 1), (x + w, y + h)]
    check(all(px(a, b) == ROOT_COLOUR for a, b in around), f"{what}: the screen around it is untouched")


def make_window(d, x, y, w, h):
    s = d.screen()
    win = s.root.create_window(x, y, w, h, 0, s.root_depth, background_pixel=0xFFFFFF,
                               override_redirect=True)
    win.map()
    d.sync()
    return win


def input_selected(window, before):
    """Event masks others selected on the window since `before`, that are input."""
    return window.get_attributes().all_event_masks & ~before & INPUT


def paint_root(d):
    root = d.screen().root
    r, g, b = ROOT_COLOUR
    root.change_attributes(background_pixel=(r << 16) | (g << 8) | b)
    root.clear_area(0, 0, 0, 0)
    d.sync()


def main():
    xvfb, name = start_xvfb()
    env = dict(os.environ, DISPLAY=name)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("XSCREENSAVER_WINDOW", None)
    d = display.Display(name)
    root = d.screen().root
    try:
        # The root window, while another client (as a window manager does) holds its button
        # presses, which only one client may select.
        paint_root(d)
        root.change_attributes(event_mask=X.ButtonPressMask | X.SubstructureNotifyMask)
        d.sync()
        before = root.get_attributes().all_event_masks
        p = start(env, "--root")
        first = shows_picture(d, root, "--root on 1920x1080", p=p)
        check(p.poll() is None, "--root runs beside a client holding the root's button presses")
        check(input_selected(root, before) == 0, "--root selects no input on the root")
        second = shows_picture(d, root, "--root a moment later", after=first or 0)
        check(first is not None and second is not None and second > first,
              f"the colours flow on at the model's pace (frame {first}, then {second})")

        # The server stops reading for a second (stopped): the program does not wait on it, and
        # once the server runs again it shows the frame of the time, as if nothing happened.
        shows_picture(d, root, "--root before the server stalls")
        f1, t1 = frame_and_time(d, root)
        xvfb.send_signal(signal.SIGSTOP)
        time.sleep(1.0)  # the stall itself
        xvfb.send_signal(signal.SIGCONT)
        kept = lambda f2, t2: f1 is not None and f2 is not None and abs((f2 - f1) - (t2 - t1) * RATE) <= 4
        f2, t2 = wait_until(lambda: (lambda ft: ft if kept(*ft) else None)(frame_and_time(d, root))) \
            or frame_and_time(d, root)
        shows_picture(d, root, "--root after the server stalled")
        check(kept(f2, t2),
              f"it kept its pace through the stall ({f2 - f1 if f1 and f2 else None} frames in {t2 - t1:.2f} s)")
        ends_quietly(p, "SIGTERM", 0, p.terminate)
        root.change_attributes(event_mask=0)

        # A window of ours by --window-id, resized: the picture follows, nothing outside moves.
        paint_root(d)
        win = make_window(d, 100, 80, 800, 600)
        before = win.get_attributes().all_event_masks
        p = start(env, "--window-id", str(win.id))
        shows_picture(d, win, "--window-id 800x600", 100, 80, p=p)
        untouched_around(d, 100, 80, 800, 600, "--window-id 800x600")
        check(input_selected(win, before) == 0, "--window-id selects no input on the window")
        win.configure(width=1000, height=500)
        d.sync()
        shows_picture(d, win, "--window-id resized to 1000x500", 100, 80, p=p)
        untouched_around(d, 100, 80, 1000, 500, "--window-id 1000x500")
        win.configure(width=660, height=700)
        d.sync()
        shows_picture(d, win, "--window-id resized to 660x700", 100, 80, p=p)
        # Smaller than the picture itself: drawn smaller, so only lit where the figure is.
        win.configure(width=200, height=150)
        d.sync()

        def small():
            px = grab(root, 100, 80, 200, 150)
            return px(100 + 100, 80 + 75) != (0, 0, 0) and px(100, 80) == (0, 0, 0) \
                and px(299, 229) == (0, 0, 0) and p.poll() is None
        check(wait_until(lambda: small() or p.poll() is not None) and small(),
              "--window-id at 200x150: the figure lit in the middle, the corners black")
        ends_quietly(p, "the window destroyed", 0, lambda: (win.destroy(), d.sync()))

        # XSCREENSAVER_WINDOW names it (hex, as screensavers write it); --root then means that
        # window too, the root that the screensaver gives.
        for args, sig, status in [((), signal.SIGINT, 130), (("--root",), signal.SIGHUP, 129),
                                  (("-root",), signal.SIGTERM, 0)]:
            paint_root(d)
            win = make_window(d, 300, 200, 640, 480)
            p = start(dict(env, XSCREENSAVER_WINDOW=hex(win.id)), *args)
            what = "XSCREENSAVER_WINDOW" + (" with " + args[0] if args else "")
            shows_picture(d, win, what, 300, 200, p=p)
            untouched_around(d, 300, 200, 640, 480, what)
            ends_quietly(p, f"{what}: {signal.Signals(sig).name}", status, lambda: p.send_signal(sig))
            win.destroy()

        # A settings preview adds --window-id to the hack's own command line, --root and all:
        # the window given wins, in either order.
        for args in (("--root", "--window-id"), ("-window-id",)):
            paint_root(d)
            win = make_window(d, 200, 150, 800, 600)
            words = [*args, hex(win.id)] + (["-root"] if len(args) == 1 else [])
            p = start(env, *words)
            what = " ".join("ID" if w == hex(win.id) else w for w in words)
            shows_picture(d, win, what, 200, 150, p=p)
            untouched_around(d, 200, 150, 800, 600, what)
            ends_quietly(p, f"{what}: SIGTERM", 0, p.terminate)
            win.destroy()

        # XSCREENSAVER_WINDOW read as strictly as --window-id; an explicit -t decides.
        for value, args, status, says in [
                ("4297064448", (), 2, "XSCREENSAVER_WINDOW"), ("0x100200000", (), 2, "XSCREENSAVER"),
                ("-18446744073707454464", ("--root",), 2, "XSCREENSAVER_WINDOW"),
                (" 0x200000", (), 2, "XSCREENSAVER_WINDOW"), ("+2097152", (), 2, "XSCREENSAVER"),
                ("0x200000", ("-t",), 1, "--terminal needs a terminal")]:
            p = start(dict(env, XSCREENSAVER_WINDOW=value), *args)
            got, err = wait_exit(p, 3), p.stderr.read().decode()
            check(got == status and err.count("\n") == 1 and says in err,
                  f"XSCREENSAVER_WINDOW={value!r} {' '.join(args)}: status {got} "
                  f"(want {status}), said {err.strip()!r}")

        # A virtual root marked as window managers and desktops mark theirs.
        paint_root(d)
        win = make_window(d, 0, 0, 960, 540)
        win.change_property(d.intern_atom("__SWM_VROOT"), Xatom.WINDOW, 32, [win.id])
        d.sync()
        p = start(env, "-root")
        shows_picture(d, win, "-root finds the virtual root (__SWM_VROOT)", p=p)
        untouched_around(d, 0, 0, 960, 540, "the virtual root")
        ends_quietly(p, "SIGTERM", 0, p.terminate)
        win.destroy()
        d.sync()

        # A window that is not there: one line, status 1.
        r = subprocess.run([RINGFLOW, "--window-id", "0x7ffffe"], env=env, capture_output=True,
                           text=True, timeout=5)
        check(r.returncode == 1 and r.stderr.count("\n") == 1 and "0x7ffffe" in r.stderr,
              f"no such window: one line and status 1 ({r.returncode}: {r.stderr.strip()})")
    finally:
        d.close()
        xvfb.terminate()
        xvfb.wait()

    # Where the server cannot map our memory, plain XPutImage: it has the shared-memory
    # extension but cannot attach our segment, as we run in another IPC namespace (as in a
    # container). (A server without the extension takes the same path; python-xlib cannot
    # open it in a process that opened a server with it.)
    cases = []
    if os.geteuid() == 0 and shutil.which("unshare"):
        cases.append(("in another IPC namespace", ["unshare", "--ipc"]))
    for what, prefix in cases:
        xvfb, name = start_xvfb()
        d = display.Display(name)
        p = subprocess.Popen([*prefix, RINGFLOW, "--seed", str(SEED), "--root"],
                             env=dict(env, DISPLAY=name), stderr=subprocess.PIPE)
        first = shows_picture(d, d.screen().root, "--root " + what, p=p)
        second = shows_picture(d, d.screen().root, "--root " + what + ", later", after=first or 0, p=p)
        check(first is not None and second is not None and second > first,
              f"--root {what}: the colours flow on (frame {first}, then {second})")
        ends_quietly(p, f"--root {what}: SIGTERM", 0, p.terminate)
        d.close()
        xvfb.terminate()
        xvfb.wait()

    # The server goes away under it: status 1, quietly.
    xvfb, name = start_xvfb()
    env = dict(env, DISPLAY=name)
    d = display.Display(name)
    p = start(env, "--root")
    shows_picture(d, d.screen().root, "--root on a second server", p=p)
    d.close()
    check(p.poll() is None, "--root on a second server")
    ends_quietly(p, "the server gone", 1, lambda: (xvfb.kill(), xvfb.wait()))


main()
finish()
