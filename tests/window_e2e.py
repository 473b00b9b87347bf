#!/usr/bin/python3
"""End to end: ringflow in a real window under Xvfb, driven by xdotool, read by screenshots."""
import os
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom, display, protocol

from harness import (PATIENCE, Pty, check, check_display_lost, find_window, finish, grab, start_xvfb,
                     type_taken, wait_exit, wait_until)

RINGFLOW = sys.argv[1]



def connect(name):
    for _ in range(50):
        try:
            return display.Display(name)
        except Exception:
            time.sleep(0.1)
    return display.Display(name)


def screenshot(d, w):
    g = w.get_geometry()
    return g.width, g.height, grab(w)


def ring_colours(px, width, height):
    """Colours (6-bit) of the disc and the 64 rings along row 100, right of the disc."""
    sx, sy = width / 320, height / 200
    y = int((100 + 0.5) * sy)
    xs = [160] + [165 + (k - 1) for k in range(2, 66)]
    return [tuple(c >> 2 for c in px(int((x + 0.5) * sx), y)) for x in xs]


def follows_palette(colours):
    """Each ring one step darker per channel than the ring inside it, never below 0."""
    return all(colours[k + 1][c] == max(colours[k][c] - 1, 0)
               for k in range(len(colours) - 1) for c in range(3))


def run(env, d, *args):
    p = subprocess.Popen([RINGFLOW, *args], env=env, stderr=subprocess.PIPE)
    w = find_window(d)
    return p, w


def ctrl_keys_end_it(env, d):
    """Ctrl+[ is ESC on the PC, so it ends the program with 0; Ctrl+C and Ctrl+Break go to the
    PC as keys, which ends it as DOS did, and the window closes: status 130."""
    for keys, want in (("ctrl+bracketleft", 0), ("ctrl+c", 130), ("ctrl+Pause", 130)):
        p, w = run(env, d)
        check(w is not None, f"window for {keys}")
        if w is None:
            p.kill()
            continue
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        time.sleep(0.2)
        t = time.time()
        subprocess.run(["xdotool", "key", keys], env=env, check=True)
        status = wait_exit(p, PATIENCE)
        check(status == want, f"{keys} ends it with status {want} ({status}, {time.time() - t:.2f} s)")
        err = p.stderr.read().decode()
        check("ringflow" not in err, f"and says nothing ({err.strip()})")


def main():
    xvfb, name = start_xvfb()
    env = dict(os.environ, DISPLAY=name)
    env.pop("WAYLAND_DISPLAY", None)
    d = connect(name)
    tmp = tempfile.TemporaryDirectory()
    try:
        # 1. The picture, the keys, ESC; its run recorded, to see which keys it took.
        run_file = f"{tmp.name}/keys.run"
        p, w = run(env, d, "--record", run_file)
        check(w is not None, "a window titled ringflow appears")
        if w is None:
            p.kill()
            return
        g = w.get_geometry()
        check((g.width, g.height) == (1280, 960), f"default size 1280x960 on 1920x1080 ({g.width}x{g.height})")
        icon = w.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
        icon = list(icon.value) if icon else []
        check(icon[:2] == [64, 64] and len(icon) == 2 + 64 * 64
              and icon[2 + 32 * 64 + 32] >> 24 == 255 and icon[2] >> 24 < 255,
              "the window's icon is the figure, 64x64, opaque in the middle, its corner rounded off")
        # A window manager that knows no Motif hints (twm: none has made their atom here) would
        # take a window transient for the root as a dialog and leave it undecorated.
        owner = w.get_full_property(Xatom.WM_TRANSIENT_FOR, X.AnyPropertyType)
        check(owner is None, f"a top-level window, transient for no one ({owner and list(owner.value)})")

        def rings():
            width, height, px = screenshot(d, w)
            return ring_colours(px, width, height)
        wait_until(lambda: any(c != (0, 0, 0) for c in rings()[:2]))  # drawn
        width, height, px = screenshot(d, w)
        # Outside the figure (x 91..229, y 31..169 at 4 x 4.8) all is black.
        corners = [px(10, 10), px(width - 10, height - 10), px(int(90 * 4) - 2, 480),
                   px(int(230 * 4) + 2, 480), px(640, int(31 * 4.8) - 3), px(640, int(170 * 4.8) + 3)]
        check(all(c == (0, 0, 0) for c in corners), "black outside the figure")
        colours = ring_colours(px, width, height)
        check(follows_palette(colours), "rings follow the palette's ramp")
        check(any(c != (0, 0, 0) for c in colours[:2]), "the disc is lit")
        # Where the disc stands at 4:3: its only pixel on row 105 is x 160, with the first ring
        # either side; row 95 spans x 157 to 162.
        at = lambda x, y: tuple(c >> 2 for c in px(int((x + 0.5) * 4), int((y + 0.5) * 4.8)))
        check(at(160, 105) == colours[0] and at(159, 105) == colours[1] and at(161, 105) == colours[1],
              "row 105 holds one disc pixel, at x 160")
        check(at(157, 95) == colours[0] and at(156, 95) == colours[1] and at(162, 95) == colours[0],
              "row 95 holds the disc from x 157 to 162")
        check(colours[0] != colours[1], "the disc and the first ring differ")

        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        # 127 presses of "f" take red brightness to 0: red leaves every ring.
        type_taken(lambda keys: subprocess.run(["xdotool", "type", "--delay", "8", keys], env=env,
                                               check=True), "f" * 130, run_file)
        colours = wait_until(lambda: (lambda c: c if all(r[0] == 0 for r in c) else None)(rings())) \
            or rings()
        check(all(c[0] == 0 for c in colours), "after f x 130 red is gone")
        check(follows_palette(colours), "rings still follow the ramp")

        t = time.time()
        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
        status = wait_exit(p, PATIENCE)
        check(status == 0, f"ESC ends it with status 0 ({status}, {time.time() - t:.2f} s)")

        # 2. The window manager's close request.
        p, w = run(env, d)
        check(w is not None, "second window appears")
        if w is not None:
            proto = d.intern_atom("WM_PROTOCOLS")
            delete = d.intern_atom("WM_DELETE_WINDOW")
            ev = protocol.event.ClientMessage(window=w, client_type=proto, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            w.send_event(ev)
            d.flush()
            status = wait_exit(p, 3)
            check(status == 0, f"close request ends it with status 0 ({status})")

        # 3. SIGTERM.
        p, w = run(env, d)
        check(w is not None, "third window appears")
        p.send_signal(signal.SIGTERM)
        status = wait_exit(p, 3)
        check(status == 143, f"SIGTERM ends it with status 143 ({status})")

        ctrl_keys_end_it(env, d)

        # 4. No display at all.
        env_none = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        r = subprocess.run([RINGFLOW], env=env_none, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=5)
        check(r.returncode == 1 and r.stderr.count("\n") == 1 and "no display" in r.stderr,
              f"no display, no terminal: one line and status 1 ({r.returncode}: {r.stderr.strip()})")
    finally:
        d.close()
        xvfb.terminate()
        xvfb.wait()
        tmp.cleanup()

    # 5. The display goes away under it.
    xvfb, name = start_xvfb()
    d = connect(name)
    env = dict(os.environ, DISPLAY=name)
    p, w = run(env, d)
    check(w is not None, "window on a second server")
    d.close()
    xvfb.kill()
    xvfb.wait()
    check_display_lost(p, "display")


def held_key_then_esc():
    """q held on a server whose keys repeat every 2 ms, faster than the program takes them:
    the repeats leave the keyboard buffer's last place, and ESC takes it and ends the run."""
    xvfb, name = start_xvfb("-ardelay", "100", "-arinterval", "2")
    d = connect(name)
    env = dict(os.environ, DISPLAY=name)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        p, w = run(env, d)
        check(w is not None, "a window on a server with fast repeats")
        if w is None:
            p.kill()
            return
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        subprocess.run(["xdotool", "keydown", "q", "sleep", "0.6", "key", "Escape", "keyup", "q"],
                       env=env, check=True)
        status = wait_exit(p, 3)
        check(status == 0, f"q held, then ESC: it ends with status 0 ({status})")
    finally:
        d.close()
        xvfb.terminate()
        xvfb.wait()


def silent_displays():
    """Displays that take the connection and never answer (socat, X11 and Wayland): it gives
    up on them within seconds, for the terminal where there is one, else one line, status 1."""
    with tempfile.TemporaryDirectory() as runtime:
        n = next(n for n in range(88, 300) if not os.path.exists(f"/tmp/.X11-unix/X{n}")
                 and not os.path.exists(f"/tmp/.X{n}-lock"))
        sockets = [f"/tmp/.X11-unix/X{n}", f"{runtime}/wayland-silent"]
        listeners = [subprocess.Popen(["socat", f"UNIX-LISTEN:{path},fork", "SYSTEM:sleep 600"],
                                      start_new_session=True, stderr=subprocess.DEVNULL)
                     for path in sockets]
        for path in sockets:
            for _ in range(100):
                if os.path.exists(path):
                    break
                time.sleep(0.02)
        kinds = [("X11", {"DISPLAY": f":{n}"}),
                 ("Wayland", {"WAYLAND_DISPLAY": "wayland-silent", "XDG_RUNTIME_DIR": runtime})]
        try:
            base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            alone = [subprocess.Popen([RINGFLOW], env=dict(base, **env), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                     for _, env in kinds]
            ttys = [Pty(RINGFLOW, 80, 24, env=env) for _, env in kinds]
            t = time.time()
            for (kind, _), p in zip(kinds, alone):
                status = wait_exit(p, 10)
                err = p.stderr.read().decode()
                check(status == 1 and err.count("\n") == 1 and "did not answer" in err
                      and time.time() - t < 8,
                      f"{kind} display that never answers, no terminal: status {status} after "
                      f"{time.time() - t:.1f} s, said: {err.strip()}")
            for (kind, _), tty in zip(kinds, ttys):
                drawn = bool(wait_until(lambda: b"\x1b[?1049h" in tty.out))
                status, _, restored = tty.end(signal.SIGTERM, 3)
                check(drawn and status == 143 and restored,
                      f"{kind} display that never answers, a terminal: drawn there {drawn}, "
                      f"status {status}, restored {restored}")
        finally:
            for listener in listeners:
                os.killpg(listener.pid, signal.SIGTERM)
                listener.wait()
            if os.path.exists(sockets[0]):
                os.remove(sockets[0])


main()
held_key_then_esc()
silent_displays()
finish()
