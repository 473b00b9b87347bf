#!/usr/bin/python3
"""End to end: the page in a real headless Chromium, driven through the DevTools protocol,
read by screenshots and checked against the native headless trace for the same seed."""
import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
import zlib

import websocket

from harness import check, finish

CHROMIUM, PAGE, TRACE = sys.argv[1:4]
SEED = 1234
WIDTH, HEIGHT = 1280, 960


class Browser:
    """Headless Chromium with one page, spoken to over the DevTools protocol's WebSocket."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="ringflow-web-")
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-default-apps",
                 "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                 "--disable-backgrounding-occluded-windows", "--allow-file-access-from-files",
                 f"--user-data-dir={self.profile}", f"--window-size={WIDTH},{HEIGHT}",
                 "--remote-debugging-port=0"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        self.process = subprocess.Popen([CHROMIUM, *flags, "about:blank"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        port = None
        for line in self.process.stderr:
            m = re.search(r"DevTools listening on ws://[^:]+:(\d+)/", line)
            if m:
                port = int(m.group(1))
                break
        if port is None:
            raise RuntimeError("Chromium did not start its DevTools server")
        # The rest of its chatter must not fill the pipe.
        self.drain = subprocess.Popen(["cat"], stdin=self.process.stderr, stdout=subprocess.DEVNULL)
        targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list"))
        url = next(t["webSocketDebuggerUrl"] for t in targets if t["type"] == "page")
        self.ws = websocket.create_connection(url, suppress_origin=True, timeout=30)
        self.next_id = 0
        self.events = []
        self.errors = []

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == self.next_id:
                if "error" in msg:
                    raise RuntimeError(f"{method}: {msg['error']}")
                return msg["result"]
            self.event(msg)

    def event(self, msg):
        method, params = msg.get("method"), msg.get("params", {})
        if method == "Runtime.exceptionThrown":
            self.errors.append(params["exceptionDetails"].get("text", "exception"))
        elif method == "Runtime.consoleAPICalled" and params["type"] in ("error", "assert"):
            self.errors.append(" ".join(str(a.get("value", a.get("description"))) for a in params["args"]))
        elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
            self.errors.append(params["entry"]["text"])

    def js(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def frames(self):
        # Right after navigating, the page's script may not have run yet.
        return self.js("typeof Module === 'undefined' ? 0 : Module.page.frames")

    def key(self, key, code, vk, text=None, modifiers=0):
        down = {"type": "keyDown" if text else "rawKeyDown", "key": key, "code": code,
                "windowsVirtualKeyCode": vk, "modifiers": modifiers}
        if text:
            down["text"] = text
        self.call("Input.dispatchKeyEvent", **down)
        self.call("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                  windowsVirtualKeyCode=vk, modifiers=modifiers)

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def double_click(self, x, y):
        for count in (1, 2):
            for kind in ("mousePressed", "mouseReleased"):
                self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                          clickCount=count)

    def screenshot(self, x=0, y=0, width=None, height=None):
        """The viewport's pixels in the rectangle given (all of it by default) as
        (viewport width, viewport height, px), px(x, y) in viewport coordinates."""
        vw, vh = self.js("[innerWidth, innerHeight]")
        clip = {"x": x, "y": y, "width": width or vw - x, "height": height or vh - y, "scale": 1}
        data = base64.b64decode(self.call("Page.captureScreenshot", format="png", clip=clip)["data"])
        _, _, px = decode_png(data)
        return vw, vh, lambda px_x, px_y: px(px_x - x, px_y - y)

    def row(self, y):
        return self.screenshot(0, y, None, 1)

    def close(self):
        try:
            self.ws.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
            self.drain.wait()
            shutil.rmtree(self.profile, ignore_errors=True)


class QuietHandler(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def decode_png(data):
    """(width, height, px) of an 8-bit RGB or RGBA PNG, px(x, y) giving (r, g, b)."""
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    bpp = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = previous[i], previous[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line

    def px(x, y):
        i = x * bpp
        return tuple(rows[y][i:i + 3])
    return width, height, px


def model(frames, keys=""):
    """The native trace's colours, entries 1 to 65 as 8-bit (r, g, b), for frames 1 to `frames`."""
    out = subprocess.run([TRACE, str(SEED), str(frames), keys, "colours"], capture_output=True,
                         text=True, check=True).stdout.split()

    def to8(v):
        return (v << 2) | (v >> 4)
    return [[tuple(to8(b) for b in bytes.fromhex(line)[k * 3:k * 3 + 3]) for k in range(1, 66)]
            for line in out]


def shown_entries(shot):
    """Entries 1 to 65 as the screenshot shows them: the disc, then the rings along row 100."""
    width, height, px = shot
    sx, sy = width / 320, height / 200
    xs = [160] + [164 + k for k in range(2, 66)]
    return [px(int((x + 0.5) * sx), ring_row(height)) for x in xs]


def ring_row(height):
    """The viewport row through the centre of picture row 100 at a picture height."""
    return int((100 + 0.5) * height / 200)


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


def wait_frames(b, at_least, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if (b.frames() or 0) >= at_least:
            return True
        time.sleep(0.05)
    return False


def main():
    b = Browser()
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

        def scripts(i=0, prefix=()):
            if i == len(typed):
                groups = {}
                for frame, key in prefix:
                    groups[frame] = groups.get(frame, "") + key
                yield ";".join(f"{f}:{k}" for f, k in sorted(groups.items()))
                return
            key, lo, hi = typed[i]
            low = max([lo] + [f for f, _ in prefix])
            for f in range(low, hi + 1):
                yield from scripts(i + 1, prefix + ((f, key),))
        f0 = b.frames()
        shot = b.row(ring_row(HEIGHT))
        f1 = b.frames()
        shown = shown_entries(shot)
        found = None
        for keys in scripts():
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
