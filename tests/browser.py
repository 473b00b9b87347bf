"""What the page's end-to-end scripts share: headless Chromium with one page, driven through the
DevTools protocol, and a reader for the screenshots it takes."""
import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.request
from http.server import SimpleHTTPRequestHandler

import websocket

from harness import Png


class Browser:
    """Headless Chromium with one page, spoken to over the DevTools protocol's WebSocket."""

    def __init__(self, chromium, width, height):
        self.profile = tempfile.mkdtemp(prefix="ringflow-web-")
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-default-apps",
                 "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                 "--disable-backgrounding-occluded-windows", "--allow-file-access-from-files",
                 f"--user-data-dir={self.profile}", f"--window-size={width},{height}",
                 "--remote-debugging-port=0"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        self.process = subprocess.Popen([chromium, *flags, "about:blank"],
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
        self.downloads = []  # Browser.download* events, in order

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
        if method in ("Browser.downloadWillBegin", "Browser.downloadProgress"):
            self.downloads.append((method, params))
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
        png = Png(data)
        return vw, vh, lambda px_x, px_y: png.px(px_x - x, px_y - y)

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


def model(trace, seed, frames, keys=""):
    """The colours of ringflow-trace (`trace`) for `seed` and a key script, entries 1 to 65 as
    8-bit (r, g, b), for frames 1 to `frames`."""
    out = subprocess.run([trace, str(seed), str(frames), keys, "colours"], capture_output=True,
                         text=True, check=True).stdout.split()

    def to8(v):
        return (v << 2) | (v >> 4)
    return [[tuple(to8(b) for b in bytes.fromhex(line)[k * 3:k * 3 + 3]) for k in range(1, 66)]
            for line in out]


def shown_entries(shot):
    """Entries 1 to 65 as the screenshot shows them: the disc, then the rings along row 100."""
    width, height, px = shot
    sx = width / 320
    xs = [160] + [164 + k for k in range(2, 66)]
    return [px(int((x + 0.5) * sx), ring_row(height)) for x in xs]


def ring_row(height):
    """The viewport row through the centre of picture row 100 at a picture height."""
    return int((100 + 0.5) * height / 200)


def wait_frames(b, at_least, timeout=10):
    """Whether the page has presented `at_least` frames within `timeout` seconds."""
    end = time.time() + timeout
    while time.time() < end:
        if (b.frames() or 0) >= at_least:
            return True
        time.sleep(0.05)
    return False


def key_scripts(typed, i=0, prefix=()):
    """Every key script (as ringflow-trace takes it) that the keys `typed` may have made: each
    (key, lo, hi) typed after one of frames lo to hi, in the order typed."""
    if i == len(typed):
        groups = {}
        for frame, key in prefix:
            groups[frame] = groups.get(frame, "") + key
        yield ";".join(f"{f}:{k}" for f, k in sorted(groups.items()))
        return
    key, lo, hi = typed[i]
    low = max([lo] + [f for f, _ in prefix])
    for f in range(low, hi + 1):
        yield from key_scripts(typed, i + 1, prefix + ((f, key),))
