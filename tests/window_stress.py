#!/usr/bin/python3
"""Stress: ringflow's window resized without pause, fullscreen toggled, unmapped and mapped
again, and flooded with 10,000 key events a second for 10 s. It must keep presenting (no
stall much past one tick), keep its memory flat, and still end on ESC with status 0."""
import os
import subprocess
import sys
import threading
import time

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

from harness import check, finish, start_xvfb

RINGFLOW = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
ALLOWED_KB = int(sys.argv[3]) if len(sys.argv) > 3 else 1024  # more under a sanitizer's allocator
TICK = 65536 / 1193182



def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS"))


def find(window):
    """The ringflow window, wherever the window manager has put it."""
    for c in window.query_tree().children:
        try:
            if c.get_wm_name() == "ringflow":
                return c
        except Exception:
            continue
        found = find(c)
        if found:
            return found
    return None


def main():
    xvfb, name = start_xvfb(120)
    env = dict(os.environ, DISPLAY=name)
    env.pop("WAYLAND_DISPLAY", None)
    # A window manager, as on a desktop: SDL waits for one to answer a fullscreen request.
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    p = subprocess.Popen([RINGFLOW], env=env)
    try:
        d = display.Display(name)
        w = None
        for _ in range(100):
            w = find(d.screen().root)
            if w:
                break
            time.sleep(0.05)
        check(w is not None, "the window appears")
        if w is None:
            return
        time.sleep(0.5)
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        rss_before = rss_kb(p.pid)

        stop = threading.Event()
        hidden = []  # unmapped from, to, from, to...: nothing can be seen then

        def churn():
            # A second connection: resize, toggle fullscreen, unmap and map again.
            d2 = display.Display(name)
            w2 = d2.create_resource_object("window", w.id)
            f11 = d2.keysym_to_keycode(XK.string_to_keysym("F11"))
            change_state = d2.intern_atom("WM_CHANGE_STATE")
            i = 0
            fullscreen = False
            while not stop.is_set():
                i += 1
                w2.configure(width=320 + (i * 37) % 1400, height=240 + (i * 53) % 800)
                if i % 25 == 0:
                    w2.set_input_focus(X.RevertToParent, X.CurrentTime)
                    xtest.fake_input(d2, X.KeyPress, f11)
                    xtest.fake_input(d2, X.KeyRelease, f11)
                    fullscreen = not fullscreen
                # Restoring a minimised fullscreen window, SDL waits up to 100 ms for the
                # window manager to make it fullscreen again; minimise it windowed.
                if i % 40 == 0 and not fullscreen:
                    # Minimise through the window manager, then restore.
                    hidden.append(time.time())
                    root = d2.screen().root
                    ev = protocol.event.ClientMessage(window=w2, client_type=change_state,
                                                      data=(32, [3, 0, 0, 0, 0]))
                    root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
                    d2.sync()
                    time.sleep(0.1)
                    w2.map()
                    d2.sync()
                    time.sleep(0.1)
                    hidden.append(time.time())
                d2.sync()
                time.sleep(0.02)
            # Back as it started, so that memory compares like with like.
            if fullscreen:
                w2.set_input_focus(X.RevertToParent, X.CurrentTime)
                xtest.fake_input(d2, X.KeyPress, f11)
                xtest.fake_input(d2, X.KeyRelease, f11)
                d2.sync()
                time.sleep(0.3)
            w2.configure(width=1280, height=960)
            d2.sync()
            d2.close()

        def flood():
            d3 = display.Display(name)
            z = d3.keysym_to_keycode(XK.string_to_keysym("z"))
            end = time.time() + SECONDS
            sent = 0
            while time.time() < end:
                t0 = time.time()
                for _ in range(100):  # 100 key strokes, 200 events: 10 ms at 10,000 a second
                    xtest.fake_input(d3, X.KeyPress, z)
                    xtest.fake_input(d3, X.KeyRelease, z)
                d3.sync()
                sent += 200
                time.sleep(max(0, 0.02 - (time.time() - t0)))
            d3.close()
            flood.sent = sent

        threads = [threading.Thread(target=churn), threading.Thread(target=flood)]
        for t in threads:
            t.start()

        # Watch a strip through the figure; while keys flood in, every present changes it.
        longest, last_change, last, start = 0.0, time.time(), None, time.time()
        while threads[1].is_alive():
            try:
                g = w.get_geometry()
                strip = w.get_image(0, g.height // 2, g.width, 1, X.ZPixmap, 0xFFFFFFFF).data
            except Exception:
                strip = None  # unmapped or resized just now
            now = time.time()
            if strip is not None and strip != last:
                spans = list(zip(hidden[::2], hidden[1::2] + [now]))  # the last may be open
                was_hidden = any(a < now and b > last_change for a, b in spans)
                if last is not None and now - start > 1.0 and not was_hidden:
                    longest = max(longest, now - last_change)
                last, last_change = strip, now
            time.sleep(0.005)
        stop.set()
        for t in threads:
            t.join()
        rate = flood.sent / SECONDS
        check(rate >= 9000, f"key events sent: {rate:.0f} a second")
        check(p.poll() is None, "still running")
        check(longest <= 2 * TICK, f"longest time without a new picture: {longest * 1000:.0f} ms")
        time.sleep(0.5)
        grown = rss_kb(p.pid) - rss_before
        check(grown < ALLOWED_KB, f"resident memory grew by {grown} kB")

        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        esc = d.keysym_to_keycode(XK.string_to_keysym("Escape"))
        time.sleep(0.2)
        xtest.fake_input(d, X.KeyPress, esc)
        xtest.fake_input(d, X.KeyRelease, esc)
        d.sync()
        try:
            status = p.wait(5)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, f"ESC still ends it with status 0 ({status})")
        d.close()
    finally:
        if p.poll() is None:
            p.kill()
        wm.terminate()
        wm.wait()
        xvfb.terminate()
        xvfb.wait()


main()
finish()
