#!/usr/bin/python3
"""Stress: ringflow's window resized without pause, fullscreen toggled, minimised and restored,
and flooded with 100,000 key events at up to 10,000 a second, under a window manager as on a
desktop. It must keep drawing (never a second without a drawing, however busy the machine;
the longest wait is printed, a tick and a little on a quiet one), keep its memory flat, and
still end on ESC with status 0.

Then it is ended 200 times over, on eight X servers of our own at once: by the window
manager's close request and by Ctrl+C, as soon as the window is mapped and a second later.
Every ending must give its status (0, 130), however it falls among the window's events."""
import multiprocessing
import os
import select
import subprocess
import sys
import threading
import time

from Xlib import X, XK, display, protocol
from Xlib.ext import damage, xtest

from harness import PATIENCE, check, finish, run_parts, start_xvfb, wait_until

RINGFLOW = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0  # of the flood, on a quiet machine
# Under a sanitizer memory stretches: how much growth to allow.
ALLOWED_KB = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
# A stall, not a machine that is busy elsewhere: 18 ticks without a drawing.
ALLOWED_STALL = 1.0
TICK = 65536 / 1193182


def rss_kb(pid):
    """Private resident memory: the window's shared-memory surface, whose size follows the
    window's, is left out."""
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("RssAnon"))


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


def press(d, keysym):
    code = d.keysym_to_keycode(XK.string_to_keysym(keysym))
    xtest.fake_input(d, X.KeyPress, code)
    xtest.fake_input(d, X.KeyRelease, code)


def churn(name, wid, stop, hidden):
    """Resizes without pause, toggles fullscreen, minimises and restores."""
    d = display.Display(name)
    w = d.create_resource_object("window", wid)
    change_state = d.intern_atom("WM_CHANGE_STATE")
    wm_state, fullscreen_atom = d.intern_atom("_NET_WM_STATE"), d.intern_atom("_NET_WM_STATE_FULLSCREEN")

    def fullscreen():
        """As the window manager has it, not as our presses would have it: one may be missed."""
        prop = w.get_full_property(wm_state, X.AnyPropertyType)
        return prop is not None and fullscreen_atom in prop.value

    i = 0
    while not stop.is_set():
        i += 1
        w.configure(width=320 + (i * 37) % 1400, height=240 + (i * 53) % 800)
        if i % 25 == 0:
            w.set_input_focus(X.RevertToParent, X.CurrentTime)
            press(d, "F11")
        # Restoring a minimised fullscreen window, SDL waits up to 100 ms for the window
        # manager to make it fullscreen again; so minimise it windowed.
        if i % 40 == 0 and not fullscreen():
            begun = time.monotonic()
            ev = protocol.event.ClientMessage(window=w, client_type=change_state,
                                              data=(32, [3, 0, 0, 0, 0]))  # IconicState
            d.screen().root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
            d.sync()
            time.sleep(0.1)
            w.map()
            d.sync()
            time.sleep(0.1)
            hidden.put((begun, time.monotonic()))
        d.sync()
        time.sleep(0.02)
    # Back as it started, so that memory compares like with like.
    for _ in range(5):
        if not fullscreen():
            break
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        press(d, "F11")
        d.sync()
        time.sleep(0.3)
    w.configure(width=1280, height=960)
    d.sync()
    d.close()


def flood(name, sent):
    """SECONDS * 10,000 key events, at 10,000 a second at most: presses and releases of z, a
    key bound to nothing."""
    d = display.Display(name)
    while sent.value < SECONDS * 10000:
        t0 = time.time()
        for _ in range(100):  # 200 events: 20 ms at 10,000 a second
            press(d, "z")
        d.sync()
        sent.value += 200
        time.sleep(max(0, 0.02 - (time.time() - t0)))
    d.close()


def ending(name, runs, results):
    """Runs ringflow once per (how, delay) on display `name`, ends it so, notes the status."""
    env = dict(os.environ, DISPLAY=name)
    env.pop("WAYLAND_DISPLAY", None)
    d = display.Display(name)
    protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
    pid_atom = d.intern_atom("_NET_WM_PID")
    for how, delay in runs:
        p = subprocess.Popen([RINGFLOW], env=env, stderr=subprocess.DEVNULL)
        w, end = None, time.monotonic() + PATIENCE
        while w is None and time.monotonic() < end and p.poll() is None:
            for c in d.screen().root.query_tree().children:
                try:
                    # This run's window, not one of the last that the server still lists.
                    owner = c.get_full_property(pid_atom, X.AnyPropertyType)
                    if owner and owner.value[0] == p.pid and \
                            c.get_attributes().map_state == X.IsViewable:
                        w = c
                except Exception:
                    pass
        time.sleep(delay)
        try:
            if w is None:
                pass
            elif how == "close":
                w.send_event(protocol.event.ClientMessage(
                    window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
            else:
                w.set_input_focus(X.RevertToParent, X.CurrentTime)
                for key in ("Control_L", "c"):
                    xtest.fake_input(d, X.KeyPress, d.keysym_to_keycode(XK.string_to_keysym(key)))
                for key in ("c", "Control_L"):
                    xtest.fake_input(d, X.KeyRelease, d.keysym_to_keycode(XK.string_to_keysym(key)))
            d.sync()
        except Exception:
            pass  # the window went while we spoke to it: its status tells
        try:
            status = p.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            status = None
        results.append((how, delay, w is not None, status))
    d.close()


def endings():
    servers = [start_xvfb() for _ in range(8)]
    runs = [(how, delay) for how in ("close", "ctrl+c") for delay in (0, 1.0) for _ in range(50)]
    results, workers = [], []
    try:
        for i, (_, name) in enumerate(servers):
            workers.append(threading.Thread(target=ending, args=(name, runs[i::8], results)))
            workers[-1].start()
        for t in workers:
            t.join()
    finally:
        for xvfb, _ in servers:
            xvfb.terminate()
            xvfb.wait()
    want = {"close": 0, "ctrl+c": 130}
    for how in want:
        for delay in (0, 1.0):
            mine = [r for r in results if r[:2] == (how, delay)]
            wrong = [(mapped, status) for _, _, mapped, status in mine if not mapped or status != want[how]]
            check(len(mine) == 50 and not wrong,
                  f"{how} {'as soon as mapped' if not delay else 'a second later'}: "
                  f"{len(mine)} runs, status {want[how]} in all but {len(wrong)} {wrong[:5]}")


def main():
    xvfb, name = start_xvfb()
    env = dict(os.environ, DISPLAY=name)
    env.pop("WAYLAND_DISPLAY", None)
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    p = subprocess.Popen([RINGFLOW], env=env)
    try:
        d = display.Display(name)
        w = wait_until(lambda: find(d.screen().root))
        check(w is not None, "the window appears")
        if w is None:
            return
        time.sleep(0.5)
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        rss_before = rss_kb(p.pid)

        # The churn and the key flood run in processes of their own, so that nothing holds up
        # the watching here; the X server reports every drawing on the window.
        hidden = multiprocessing.Queue()  # (from, to) of each minimised spell
        sent = multiprocessing.Value("l", 0)
        stop = multiprocessing.Event()
        churner = multiprocessing.Process(target=churn, args=(name, w.id, stop, hidden))
        flooder = multiprocessing.Process(target=flood, args=(name, sent))
        d.damage_query_version()
        w.damage_create(damage.DamageReportRawRectangles)
        d.flush()
        churner.start()
        flooder.start()
        flood_began = time.monotonic()
        drawn = []
        while flooder.is_alive():
            select.select([d.fileno()], [], [], 0.05)
            while d.pending_events():
                if d.next_event().type == d.extension_event.DamageNotify:
                    drawn.append(time.monotonic())
        stop.set()
        spells = []
        churner.join(10)
        while not hidden.empty():
            spells.append(hidden.get())
        flooder.join()

        # The longest wait between two drawings, leaving out the first second and the
        # minimised spells, when nothing is drawn.
        longest = 0.0
        for a, b in zip(drawn, drawn[1:]):
            if a - drawn[0] > 1.0 and not any(f < b and t > a for f, t in spells):
                longest = max(longest, b - a)
        took = time.monotonic() - flood_began
        check(sent.value >= SECONDS * 10000,
              f"key events sent: {sent.value} ({sent.value / took:.0f} a second)")
        check(p.poll() is None, "still running")
        print(f"     drawings seen: {len(drawn)} in {took:.1f} s, {len(drawn) / took:.1f} a second "
              f"(a tick is {1 / TICK:.1f} a second)")
        print(f"     longest time without drawing: {longest * 1000:.0f} ms (a tick is "
              f"{TICK * 1000:.0f} ms)")
        check(len(drawn) > 1 and longest <= ALLOWED_STALL,
              f"it draws throughout: never {ALLOWED_STALL:.0f} s without a drawing")
        time.sleep(0.5)
        grown = rss_kb(p.pid) - rss_before
        check(grown < ALLOWED_KB, f"private resident memory grew by {grown} kB")

        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        time.sleep(0.2)
        press(d, "Escape")
        d.sync()
        try:
            status = p.wait(PATIENCE)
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


run_parts({"flood": main, "endings": endings})
finish()
