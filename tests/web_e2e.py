#!/usr/bin/python3
"""End to end: the page in a real headless Chromium, driven through the DevTools protocol,
read by screenshots and checked against the native headless trace for the same seed."""
import os
import sys
import threading
import time
from functools import partial
from http.server import ThreadingHTTPServer

import browser
from browser import Browser, QuietHandler, key_scripts, ring_row, shown_entries, wait_frames
from harness import check, finish

CHROMIUM, PAGE, TRACE = sys.argv[1:4]
SEED = 1234
WIDTH, HEIGHT = 1280, 960


def model(frames, keys=""):
    return browser.model(TRACE, SEED, frames, keys)


def matching_frame(b, keys=""):
    """Takes a screenshot between two readings of the frame count; returns the frame of the
    model it shows (None: none in that span) and the span."""
    f0 = b.frames()
    shot = b.row(ring_row(HEIGHT))
    f1 = b.frames()
    states = model(f1 + 1, keys)
    shown = shown_entries(shot)
    hit = next((k for k in range(max(f0, 1), f1 + 2) if states[k - 1] == shown), None)
    return hit, (f0, f1), shot


def main():
    b = Browser(CHROMIUM, WIDTH, HEIGHT)
    try:
        for domain in ("Runtime", "Log", "Page"):
            b.call(f"{domain}.enable")
        b.call("Emulation.setDeviceMetricsOverride", width=WIDTH, height=HEIGHT,
               deviceScaleFactor=1, mobile=False)
        url = "file://" + os.path.abspath(PAGE) + f"?seed={SEED}"
        b.call("Page.navigate", url=url)
        check(wait_frames(b, 10), "the page runs the program")
        check(b.js("document.title") == "ringflow", "the page's title is ringflow")
        check(b.js("[Module.page.canvas.width, Module.page.canvas.height]") == [WIDTH, HEIGHT],
              "the canvas fills the viewport in device pixels")
        check(b.js("document.activeElement.id") == "screen", "the canvas has the keyboard focus")

        hit, span, shot = matching_frame(b)
        check(hit is not None, f"the canvas shows the model's colours for seed {SEED} "
                               f"(a frame in {span[0]}..{span[1] + 1}: {hit})")
        # The rings span picture columns 91 to 229 and rows 31 to 169: a step puts at most
        # their rectangle on the canvas (at 4 x 4.8, with blended edges), around the disc.
        x0, y0, x1, y1 = b.js("Module.page.lastRect")
        check(x0 >= 91 * 4 - 2 and x1 <= 230 * 4 + 2 and y0 >= 31 * 4.8 - 2 and y1 <= 170 * 4.8 + 2
              and x0 < 640 < x1 and y0 < 480 < y1,
              f"a step redraws only the rings whose colours changed ({x0},{y0})-({x1},{y1})")
        _, _, px = shot
        check(px(2, ring_row(HEIGHT)) == (0, 0, 0) and px(WIDTH - 3, ring_row(HEIGHT)) == (0, 0, 0),
              "outside the figure the picture is black")

        # Real key presses, each typed after the frame the page had shown when it arrived.
        typed = []
        for key, code, vk in [("f", "KeyF", 70), ("f", "KeyF", 70), ("e", "KeyE", 69),
                              ("h", "KeyH", 72)]:
            before = b.frames()
            b.key(key, code, vk, text=key)
            typed.append((key, before, b.frames()))
        time.sleep(0.5)

        f0 = b.frames()
        shot = b.row(ring_row(HEIGHT))
        f1 = b.frames()
        shown = shown_entries(shot)
        found = None
        for keys in key_scripts(typed):
            states = model(f1 + 1, keys)
            if any(states[k - 1] == shown for k in range(f0, f1 + 2)):
                found = keys
                break
        check(found is not None, f"keys change the colours as the model predicts ({found})")
        untouched = model(f1 + 1)
        check(all(untouched[k - 1] != shown for k in range(f0, f1 + 2)),
              "without the keys the model shows other colours")

        # The browser keeps its own shortcuts; the program's keys are the page's alone. A
        # listener after the page's sees what the page did with each.
        b.js("addEventListener('keydown', e => window.kept = !e.defaultPrevented)")
        for name, args, kept in [("F12", ("F12", "F12", 123), True),
                                 ("Ctrl+Shift+I", ("I", "KeyI", 73, None, 2 | 8), True),
                                 ("q", ("q", "KeyQ", 81, "q"), False),
                                 ("Alt+Down", ("ArrowDown", "ArrowDown", 40, None, 1), False)]:
            b.key(*args)
            check(b.js("window.kept") == kept,
                  f"{name} is left to the {'browser' if kept else 'program'}")
        b.key("Enter", "Enter", 13, "\r", 1)
        time.sleep(0.3)
        check(b.js("document.fullscreenElement !== null"), "Alt+Enter makes the page fullscreen")
        b.key("Enter", "Enter", 13, "\r", 1)
        time.sleep(0.3)
        check(b.js("document.fullscreenElement === null"), "Alt+Enter again leaves fullscreen")
        b.double_click(WIDTH // 2, HEIGHT // 2)
        time.sleep(0.3)
        check(b.js("document.fullscreenElement !== null"), "a double click makes the page fullscreen")
        b.double_click(WIDTH // 2, HEIGHT // 2)
        time.sleep(0.3)
        check(b.js("document.fullscreenElement === null"), "a double click again leaves fullscreen")

        # ESC ends the program: black canvas, one line, nothing running.
        b.key("Escape", "Escape", 27)
        time.sleep(0.3)
        check(b.js("!document.getElementById('ended').hidden"), "after ESC the page says it ended")
        text = b.js("document.getElementById('ended').textContent")
        check("ended" in text and "key" in text and "click" in text,
              f"the line says how to start it again ({text!r})")
        _, height, px = b.screenshot(WIDTH // 2, 0, 1, HEIGHT)
        column = [px(WIDTH // 2, int((y + 0.5) * height / 200)) for y in range(31, 95)]
        check(all(c == (0, 0, 0) for c in column), "after ESC the canvas is black")
        stopped = b.frames()
        time.sleep(0.5)
        check(b.frames() == stopped, "an ended program presents nothing")

        # A key starts it afresh: the same seed gives the same run from its start.
        b.key("x", "KeyX", 88, text="x")
        check(wait_frames(b, 5) and b.frames() < stopped, "a key starts the program again")
        hit, span, _ = matching_frame(b)
        check(hit is not None, f"the new run is the model's from its start (frame {hit} in {span})")
        b.key("Escape", "Escape", 27)
        time.sleep(0.2)
        b.click(WIDTH // 2, HEIGHT // 4)
        check(wait_frames(b, 5) and b.js("document.getElementById('ended').hidden"),
              "a click starts the program again")

        # Ctrl-C ends the program as DOS did, at its next key call; a key runs it afresh.
        b.key("c", "KeyC", 67, modifiers=2)
        time.sleep(0.3)
        check(b.js("!document.getElementById('ended').hidden"), "Ctrl+C ends the program")
        b.key("x", "KeyX", 88, text="x")
        check(wait_frames(b, 5) and b.js("document.getElementById('ended').hidden"),
              "after Ctrl+C a key starts the program again")
        hit, span, _ = matching_frame(b)
        check(hit is not None, f"and the run is the model's from its start (frame {hit} in {span})")

        # A key held, its keydowns far faster than the program takes them, then ESC: the repeats
        # leave the keyboard buffer's last place to ESC, which ends the program.
        b.js("for (let i = 0; i < 60; i++) dispatchEvent(new KeyboardEvent('keydown', "
             "{key: 'q', code: 'KeyQ', repeat: i > 0}));"
             "dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', code: 'Escape'}));"
             "dispatchEvent(new KeyboardEvent('keyup', {key: 'q', code: 'KeyQ'})); true")
        until = time.time() + 3
        while time.time() < until and b.js("document.getElementById('ended').hidden"):
            time.sleep(0.05)
        check(b.js("!document.getElementById('ended').hidden"), "q held, then ESC ends the program")
        b.key("x", "KeyX", 88, text="x")
        check(wait_frames(b, 5) and b.js("document.getElementById('ended').hidden"),
              "and a key starts it again")

        # The pace, from the times of the presents themselves.
        c0, t0 = b.js("[Module.page.frames, Module.page.lastPresent]")
        time.sleep(11)
        c1, t1 = b.js("[Module.page.frames, Module.page.lastPresent]")
        rate = (c1 - c0) / (t1 - t0) * 1000
        check(t1 - t0 >= 10000 and abs(rate - 18.2) <= 0.2,
              f"the pace is 18.2 steps a second ({c1 - c0} steps in {(t1 - t0) / 1000:.2f} s: {rate:.3f})")

        # A page frozen as a hidden tab is goes on where it is when it comes back, with no
        # burst of the steps it missed.
        c0 = b.frames()
        b.call("Page.setWebLifecycleState", state="frozen")
        time.sleep(2)
        b.call("Page.setWebLifecycleState", state="active")
        check(b.frames() - c0 <= 2, "a frozen page does not run")
        c0 = b.frames()
        time.sleep(1.0)
        steps = b.frames() - c0
        check(steps <= 20, f"no catch-up burst after the page was frozen 2 s ({steps} steps in 1 s)")

        # A resize redraws the picture whole, 4:3 and centred, at once.
        b.call("Emulation.setDeviceMetricsOverride", width=1000, height=500, deviceScaleFactor=1,
               mobile=False)
        time.sleep(0.3)
        w, h, px = b.row(ring_row(500))
        pic_w = 500 * 4 // 3
        left = (1000 - pic_w) // 2
        entries = [px(left + int((x + 0.5) * pic_w / 320), ring_row(h))
                   for x in [160] + [164 + k for k in range(2, 66)]]
        f = b.frames()
        states = model(f + 2)
        check((w, h) == (1000, 500) and px(left // 2, ring_row(h)) == (0, 0, 0)
              and entries in states[max(f - 3, 0):f + 2],
              "after a resize the picture is 4:3 between black bars, with the model's colours")
        # A redraw shows the frame again: the page counts frames as the recorder does, not its
        # presents, so a resize never puts the count ahead of the picture.
        counted = b.js("(() => { const f = Module.page.frames; Module._web_redraw(); "
                       "Module._web_redraw(); return Module.page.frames - f; })()")
        check(counted == 0, f"a redraw is not counted as a frame ({counted} for two)")

        # On a screen of two device pixels to the CSS pixel the canvas has them all.
        b.call("Emulation.setDeviceMetricsOverride", width=640, height=480, deviceScaleFactor=2,
               mobile=False)
        time.sleep(1.5)
        size = b.js("[Module.page.canvas.width, Module.page.canvas.height, devicePixelRatio]")
        check(size == [1280, 960, 2],
              f"at two device pixels to the CSS pixel the canvas is drawn in device pixels ({size})")

        # The same file from a web server.
        handler = partial(QuietHandler, directory=os.path.dirname(os.path.abspath(PAGE)))
        server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            b.call("Emulation.setDeviceMetricsOverride", width=WIDTH, height=HEIGHT,
                   deviceScaleFactor=1, mobile=False)
            b.call("Page.navigate", url=f"http://127.0.0.1:{server.server_port}/"
                                        f"{os.path.basename(PAGE)}?seed={SEED}")
            time.sleep(0.5)
            hit, span, _ = matching_frame(b) if wait_frames(b, 5) else (None, None, None)
            check(hit is not None, f"served over HTTP the page shows the model's colours ({hit} in {span})")
        finally:
            server.shutdown()

        check(not b.errors, f"no errors in the console ({b.errors[:3]})")
    finally:
        b.close()
    finish()


main()
