#!/usr/bin/python3
"""End to end: the page as a visitor meets it, in a real headless Chromium: the line of what the
keys do, the control bar and its buttons (by mouse and by keyboard), what they save, a click
anywhere restarting an ended run, and on a touch screen the program's keys as buttons, in
portrait and in landscape."""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time

import browser
from browser import Browser, key_scripts, wait_frames
from harness import Png, check, finish, plte, wait_until

CHROMIUM, PAGE, TRACE, RECORDER = sys.argv[1:5]
SEED = 1987
WIDTH, HEIGHT = 800, 600
URL = "file://" + os.path.abspath(PAGE) + f"?seed={SEED}"
# The twelve keys, by channel: faster, slower, brighter, dimmer.
KEYS = {"red": "qarf", "green": "wstg", "blue": "edyh"}
ACTIONS = ["faster", "slower", "brighter", "dimmer"]


def model(frames, keys=""):
    return browser.model(TRACE, SEED, frames, keys)


def picture_entries(b):
    """Entries 1 to 65 as the page shows them, read along picture row 100 wherever the picture
    lies on the canvas, in device pixels."""
    x, y, w, h = b.js("Module.page.picture")
    left, top, ratio = b.js("(() => { const r = Module.page.canvas.getBoundingClientRect(); "
                            "return [r.left, r.top, devicePixelRatio]; })()")
    row = top * ratio + y + int(100.5 * h / 200)  # in device pixels
    strip = int(row // ratio)
    clip = {"x": 0, "y": strip, "width": b.js("innerWidth"), "height": 1, "scale": 1}
    px = Png(base64.b64decode(b.call("Page.captureScreenshot", format="png",
                                     clip=clip)["data"])).px
    return [px(int(left * ratio + x + (c + 0.5) * w / 320), int(row - strip * ratio))
            for c in [160] + [164 + k for k in range(2, 66)]]


def shown_frame(b, keys=""):
    """The frame of the model (seed, key script) that the page shows, or None."""
    f0 = b.frames()
    shown = picture_entries(b)
    f1 = b.frames()
    states = model(f1 + 1, keys)
    return next((k for k in range(max(f0, 1), f1 + 2) if states[k - 1] == shown), None)


def keys_explain(b, typed):
    """The key script, among those the keys typed may have made, whose colours the page shows.
    A screenshot may show a frame or so behind the count; a few are tried."""
    for _ in range(3):
        f0 = b.frames()
        shown = picture_entries(b)
        f1 = b.frames()
        for keys in key_scripts(typed):
            states = model(f1 + 1, keys)
            if any(states[k - 1] == shown for k in range(max(f0 - 1, 1), f1 + 2)):
                return keys
    return None


def visible(b, selector):
    return b.js(f"(() => {{ const e = document.querySelector('{selector}'); "
                "return !!e && !e.hidden && getComputedStyle(e).visibility === 'visible' && "
                "getComputedStyle(e).opacity !== '0' && e.getClientRects().length > 0; })()")


def rect(b, selector):
    return b.js(f"(() => {{ const r = document.querySelector('{selector}').getBoundingClientRect(); "
                "return [r.left, r.top, r.right, r.bottom]; })()")


def picture_rect(b):
    """Where the picture lies on the page, in CSS pixels: [left, top, right, bottom]."""
    return b.js("(() => { const r = Module.page.canvas.getBoundingClientRect(), d = devicePixelRatio;"
                " const [x, y, w, h] = Module.page.picture.map(v => v / d);"
                " return [r.left + x, r.top + y, r.left + x + w, r.top + y + h]; })()")


def rings_rect(b):
    """The rings' rectangle on the page, in CSS pixels."""
    l, t, r, bottom = picture_rect(b)
    w, h = r - l, bottom - t
    return [l + w * 91 / 320, t + h * 31 / 200, l + w * 230 / 320, t + h * 170 / 200]


def apart(a, b):
    return a[2] <= b[0] or b[2] <= a[0] or a[3] <= b[1] or b[3] <= a[1]


class Downloads:
    """The files the page saves, into a folder of our own, each under a name of its own however
    alike the names the page gives them."""

    def __init__(self, b):
        self.b = b
        self.dir = tempfile.mkdtemp(prefix="ringflow-saved-")
        b.call("Browser.setDownloadBehavior", behavior="allowAndName", downloadPath=self.dir,
               eventsEnabled=True)
        self.taken = len(b.downloads)  # the download events looked at

    def next(self, extension, timeout=10):
        """The next file saved, as (the name the page gave it, its bytes) if that name has the
        extension; (None, None) if none is saved whole in time."""
        end, guid, name = time.time() + timeout, None, None
        while time.time() < end:
            self.b.js("0")  # lets the browser's events in
            events = self.b.downloads[self.taken:]
            for i, (method, params) in enumerate(events):
                if method == "Browser.downloadWillBegin" and guid is None:
                    guid, name = params["guid"], params["suggestedFilename"]
                elif (method == "Browser.downloadProgress" and params["guid"] == guid
                      and params["state"] == "completed"):
                    self.taken += i + 1
                    if not name.endswith("." + extension):
                        return None, None
                    return name, open(os.path.join(self.dir, guid), "rb").read()
            time.sleep(0.05)
        return None, None

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def tap(b, x, y):
    b.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
    b.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])


def centre(r):
    return (r[0] + r[2]) / 2, (r[1] + r[3]) / 2


def desktop(b):
    b.call("Emulation.setDeviceMetricsOverride", width=WIDTH, height=HEIGHT, deviceScaleFactor=1,
           mobile=False)
    b.call("Page.navigate", url=URL)
    loaded = time.time()
    check(wait_frames(b, 5), "the page runs the program")

    # What the page says of itself.
    meta = b.js("[document.querySelector('meta[name=description]')?.content,"
                " document.querySelector('meta[name=theme-color]')?.content,"
                " document.querySelector('link[rel=icon]')?.href]")
    check(meta[0] and "ringflow" in meta[0] and len(meta[0]) >= 50, f"a description ({meta[0]!r})")
    check(meta[1] == "#000000", f"a theme colour ({meta[1]})")
    icon = meta[2] or ""
    body = bytes(int(h, 16) for h in icon.split(",", 1)[1].split("%")[1:]) if "," in icon else b""
    check(icon.startswith("data:image/gif,") and body[:6] == b"GIF89a"
          and body[6:10] == bytes([32, 0, 32, 0]),
          f"the icon is inline, a 32 x 32 GIF ({icon[:24]}..., {len(body)} bytes)")

    # What the keys do: at load, over the black, with the program's colours as they are.
    check(visible(b, "#hint") and not visible(b, "#bar"),
          "at load the keys are shown and the bar is not")
    text = b.js("document.getElementById('hint').textContent")
    rows = b.js("[...document.querySelectorAll('#hint tbody tr')].map(r => r.textContent)")
    check(rows == [name + "".join(keys) for name, keys in KEYS.items()]
          and all(a in text for a in ACTIONS) and "Esc" in text and "Alt+Enter" in text
          and "F1" in text, f"the hint names the twelve keys by channel and action, ESC, "
                            f"Alt+Enter and F1 ({text!r})")
    check(apart(rect(b, "#hint"), rings_rect(b)), "the hint lies clear of the rings")
    hit = shown_frame(b)
    check(hit is not None, f"with the hint shown the rings have the model's colours (frame {hit})")
    colour = b.js("getComputedStyle(document.querySelector('#hint td kbd')).color")
    check(colour == "rgb(255, 255, 255)", f"the keys are white on black ({colour})")

    # The bar: shown by a move of the mouse, gone after three still seconds.
    b.call("Input.dispatchMouseEvent", type="mouseMoved", x=20, y=HEIGHT - 20)
    b.call("Input.dispatchMouseEvent", type="mouseMoved", x=30, y=HEIGHT - 20)
    check(wait_until(lambda: visible(b, "#bar"), 1), "a move of the mouse shows the bar")
    labels = b.js("[...document.querySelectorAll('#buttons button')].filter(e => !e.hidden)"
                  ".map(e => e.tagName + ':' + e.textContent)")
    check(labels == ["BUTTON:Keys", "BUTTON:Pause", "BUTTON:Fullscreen", "BUTTON:Save picture", "BUTTON:Save GIF",
                     "BUTTON:Save run"],
          f"the bar's buttons are buttons with labels ({labels})")
    time.sleep(2.5)
    check(visible(b, "#bar"), "two and a half still seconds later the bar is still there")
    check(wait_until(lambda: not visible(b, "#bar"), 2), "three still seconds later the bar is gone")
    check(visible(b, "#hint"), "the hint is still shown before its time")

    # The hint fades after its time, comes back on F1, and goes at a key.
    time.sleep(max(0.0, loaded + 7.0 - time.time()))
    check(visible(b, "#hint"), "7 seconds after the page was opened the hint is still shown")
    check(wait_until(lambda: not visible(b, "#hint"), loaded + 11.0 - time.time()),
          f"the hint fades after its time ({time.time() - loaded:.1f} s after the page was opened)")
    keys = b.js("Module.page.keys")
    b.key("F1", "F1", 112)
    check(wait_until(lambda: visible(b, "#hint"), 1) and b.js("Module.page.keys") == keys + 1,
          "F1 shows the hint again, and the program has the key too")
    b.key("y", "KeyY", 89, text="y")
    check(wait_until(lambda: not visible(b, "#hint"), 1), "a key makes the hint go")

    downloads = Downloads(b)
    try:
        # Each button by a click of the mouse.
        moves = iter(range(10, WIDTH, 7))

        def click_button(name):
            # A move to a new place: the page takes a pointer that stays put for still.
            b.call("Input.dispatchMouseEvent", type="mouseMoved", x=next(moves), y=HEIGHT - 5)
            wait_until(lambda: visible(b, "#bar"), 1)
            b.click(*centre(rect(b, "#" + name)))

        click_button("help")
        check(wait_until(lambda: visible(b, "#hint"), 1), "Keys by a click shows the hint")
        check(b.js("document.activeElement.id") == "screen",
              "after a click on a button the picture has the keyboard again")
        click_button("fullscreen")
        check(wait_until(lambda: b.js("document.fullscreenElement !== null"), 1),
              "Fullscreen by a click makes the page fullscreen")
        click_button("fullscreen")
        check(wait_until(lambda: b.js("document.fullscreenElement === null"), 1),
              "and a click again leaves it")
        f0 = b.frames()
        click_button("save-picture")
        name, data = downloads.next("png")
        f1 = b.frames()  # input events reach the page a little after they are sent
        x, y, w, h = b.js("Module.page.picture")
        if data:
            png = Png(data)
            width, height, px = png.width, png.height, png.px
            shown = [px(int((c + 0.5) * width / 320), int(100.5 * height / 200))
                     for c in [160] + [164 + k for k in range(2, 66)]]
            states = model(f1 + 1, "")
            ok = (width, height) == (w, h) and any(states[k - 1] == shown for k in range(f0, f1 + 2))
        check(data and ok, f"Save picture by a click saves the picture as shown, without the bars "
                           f"({name}: {width}x{height} against {w}x{h})" if data else
              "Save picture by a click saves a PNG")
        check(name and name.startswith("ringflow-") and len(name) == len("ringflow-20260101-000000.png"),
              f"named by the time it was taken ({name})")

        # Late in this run (its hold has frames the model has not): Pause holds the program, the
        # hint's place says so, the picture holds still while the frames go on, and the next key
        # (swallowed) lets it go on; the bar's button does the same.
        def paused():
            return visible(b, "#hint") and "Paused" in b.js("document.querySelector('#hint p').textContent")
        b.key("Pause", "Pause", 19)
        check(wait_until(paused, 2), "Pause: where the hint shows, the page says it is paused")
        still = picture_entries(b)
        wait_frames(b, 4)
        check(picture_entries(b) == still, "and the picture holds still while the frames go on")
        b.key("y", "KeyY", 89, text="y")
        check(wait_until(lambda: not visible(b, "#hint"), 2), "a key goes on, and the word goes")
        click_button("pause")
        check(wait_until(paused, 2) and b.js("document.getElementById('pause').textContent") == "Go on",
              "Pause by a click holds the program, and the button says it goes on")
        click_button("pause")
        check(wait_until(lambda: not paused(), 2), "a click again lets it go on")

        # A run afresh with keys, ended by ESC: its GIF is the recorder's replay of its run
        # file, byte for byte, and the picture shown on the way is a frame of both.
        b.key("Escape", "Escape", 27)
        wait_until(lambda: b.js("!document.getElementById('ended').hidden"), 2)
        b.click(WIDTH // 2, HEIGHT // 2 + 80)
        wait_until(lambda: b.js("document.getElementById('ended').hidden"), 2)
        wait_frames(b, 10)
        typed = []
        for key, code, vk in [("f", "KeyF", 70), ("e", "KeyE", 69), ("f", "KeyF", 70)]:
            before = b.frames()
            b.key(key, code, vk, text=key)
            time.sleep(0.15)
            typed.append((key, before, b.frames()))
        time.sleep(0.3)
        f0 = b.frames()
        shown = picture_entries(b)
        f1 = b.frames()
        found = next((keys for keys in key_scripts(typed)
                      if any(st == shown for st in model(f1 + 1, keys)[max(f0 - 1, 0):f1 + 1])), None)
        check(found is not None, f"keys typed change the colours as the model's ({found})")
        click_button("save-run")
        name, running_run = downloads.next("run")
        lines = running_run.decode().splitlines() if running_run else []
        check(name and lines[0] == "ringflow-run 1" and lines[1] == f"seed {SEED}"
              and [l.split()[2] for l in lines if l.startswith("key ")] == ["102", "101", "102"]
              and lines[-1].startswith("end "), f"Save run while it runs saves its run file so far, "
                                                 f"ended where it was ({name}: {lines})")
        b.key("Escape", "Escape", 27)
        wait_until(lambda: b.js("!document.getElementById('ended').hidden"), 2)
        click_button("save-gif")
        name, gif = downloads.next("gif")
        click_button("save-run")
        _, run = downloads.next("run")
        with tempfile.TemporaryDirectory() as tmp:
            run_path, out = os.path.join(tmp, "saved.run"), os.path.join(tmp, "replay.gif")
            open(run_path, "wb").write(run or b"")
            replayed = subprocess.run([RECORDER, "--replay", run_path, out], capture_output=True)
            same = replayed.returncode == 0 and open(out, "rb").read() == gif
            frames = int(run.decode().split()[-2]) if run else 0
            check(gif and same, f"after ESC, Save GIF saves what ringflow-record --replay makes of "
                                f"the saved run file, byte for byte ({frames} frames, {len(gif or b'')} "
                                f"bytes; {replayed.stderr.decode().strip()})")
            # The frame the screen showed, from the replay.
            palettes = []
            for k in range(max(f0 - 1, 1), f1 + 2) if same else []:
                png = os.path.join(tmp, f"{k}.png")
                subprocess.run([RECORDER, "--replay", run_path, "--frames", str(k), png], check=True)
                palettes.append(plte(png)[1:66])
            check(shown in palettes, "the replay has the frame the page showed")

        # Each button by the keyboard: Tab to it, Enter on it. The keys stay the program's.
        b.key("y", "KeyY", 89, text="y")  # the hint goes
        b.js("Module.page.canvas.focus()")

        def tab_to(name):
            for _ in range(6):
                b.key("Tab", "Tab", 9)
                if b.js("document.activeElement.id") == name:
                    return True
            return False

        check(tab_to("help") and visible(b, "#bar"), "Tab reaches the bar's first button and shows the bar")
        b.key("Enter", "Enter", 13, "\r")
        check(wait_until(lambda: visible(b, "#hint"), 1), "Enter on Keys shows the hint")
        keys = b.js("Module.page.keys")
        b.key("q", "KeyQ", 81, text="q")
        check(b.js("Module.page.keys") == keys + 1 and b.js("document.activeElement.id") == "help",
              "with a button focused the program still has its keys")
        check(tab_to("fullscreen"), "Tab moves on to Fullscreen")
        b.key("Enter", "Enter", 13, "\r")
        check(wait_until(lambda: b.js("document.fullscreenElement !== null"), 1),
              "Enter on Fullscreen makes the page fullscreen")
        b.key("Enter", "Enter", 13, "\r")
        check(wait_until(lambda: b.js("document.fullscreenElement === null"), 1), "and again leaves it")
        time.sleep(3.3)
        check(visible(b, "#bar"), "while a button has the keyboard the bar stays")
        check(tab_to("save-picture"), "Tab moves on to Save picture")
        b.key("Enter", "Enter", 13, "\r")
        name, data = downloads.next("png")
        check(data is not None and (Png(data).width, Png(data).height) == tuple(b.js("Module.page.picture")[2:]),
              f"Enter on Save picture saves it ({name})")
        check(tab_to("save-gif"), "Tab moves on to Save GIF")
        b.key("Enter", "Enter", 13, "\r")
        name, data = downloads.next("gif")
        check(data is not None and data[:6] == b"GIF89a", f"Enter on Save GIF saves it ({name})")
        check(tab_to("save-run"), "Tab moves on to Save run")
        b.key("Enter", "Enter", 13, "\r")
        name, data = downloads.next("run")
        check(data is not None and data.startswith(b"ringflow-run 1\n"), f"Enter on Save run saves it ({name})")
        b.js("Module.page.canvas.focus()")
    finally:
        downloads.close()

    # After ESC, a click anywhere starts it again: the centre, the line that says so, a corner.
    for where in ("the centre", "the message", "a corner"):
        b.key("Escape", "Escape", 27)
        wait_until(lambda: b.js("!document.getElementById('ended').hidden"), 2)
        # The message's words themselves, not the line's empty ends.
        words = b.js("(() => { const r = document.createRange(); "
                     "r.selectNodeContents(document.getElementById('ended')); "
                     "const q = r.getBoundingClientRect(); return [q.left, q.top, q.right, q.bottom]; })()")
        x, y = {"the centre": (WIDTH // 2, HEIGHT // 2 + 60), "the message": centre(words),
                "a corner": (3, HEIGHT - 3)}[where]
        b.click(x, y)
        check(wait_until(lambda: b.js("document.getElementById('ended').hidden") and b.frames() > 0, 3),
              f"after ESC a click on {where} ({x:.0f}, {y:.0f}) starts it again")


def drag_and_pinch(b, x, y):
    """A finger drawn up across the page, then two spread apart, as touch events."""
    b.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y + 100}])
    for i in range(1, 16):
        b.call("Input.dispatchTouchEvent", type="touchMove", touchPoints=[{"x": x, "y": y + 100 - i * 12}])
        time.sleep(0.016)
    b.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
    b.call("Input.dispatchTouchEvent", type="touchStart",
           touchPoints=[{"x": x - 15, "y": y, "id": 1}, {"x": x + 15, "y": y, "id": 2}])
    for i in range(1, 16):
        b.call("Input.dispatchTouchEvent", type="touchMove",
               touchPoints=[{"x": x - 15 - i * 8, "y": y, "id": 1}, {"x": x + 15 + i * 8, "y": y, "id": 2}])
        time.sleep(0.016)
    b.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
    time.sleep(0.3)


def touch(b, width, height):
    what = "portrait" if height > width else "landscape"
    # A phone's screen: three device pixels to the CSS pixel, so the picture's pixels are whole.
    b.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=3,
           mobile=True)
    b.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
    b.call("Page.navigate", url=URL)
    wait_frames(b, 5)
    line = b.js("document.querySelector('#hint p').textContent")
    check(visible(b, "#hint") and "Tap" in line and not any(k in line for k in ("Esc", "Alt", "F1")),
          f"{what}: the first hint says to tap for the keys, not which to press ({line!r})")
    check(not visible(b, "#pad"), f"{what}: no on-screen keys before a touch")
    tap(b, width // 2, 10)
    check(wait_until(lambda: visible(b, "#pad"), 1), f"{what}: a touch shows the program's keys")
    labels = b.js("[...document.querySelectorAll('#pad button')].map(e => e.getAttribute('aria-label'))")
    want = [f"{k}: {name} {a}" for name, keys in KEYS.items() for k, a in zip(keys, ACTIONS)]
    check(labels == want + ["Esc: end"], f"{what}: each key labelled with what it does ({labels[:2]}...)")
    spill = b.js("[...document.querySelectorAll('#pad button span, #pad button b, #buttons button')]"
                 ".filter(e => { const r = e.getBoundingClientRect(), p = e.parentElement.getBoundingClientRect();"
                 " return e.scrollWidth > e.clientWidth + 1 || (e.tagName !== 'BUTTON' &&"
                 " (r.left < p.left || r.right > p.right)); }).map(e => e.textContent)")
    check(not spill, f"{what}: every word within its button ({spill})")

    picture = picture_rect(b)
    w, h = picture[2] - picture[0], picture[3] - picture[1]
    pad, buttons = rect(b, "#pad"), rect(b, "#buttons")
    rings = rings_rect(b)
    if what == "portrait":
        ok = picture[1] <= 1 and round(w) == width and pad[1] >= picture[3] and buttons[1] >= picture[3]
    else:
        ok = pad[0] >= picture[2] and buttons[2] <= picture[0] and round(h) == height
    check(ok and pad[2] <= width and pad[3] <= height,
          f"{what}: the picture {picture}, the keys {pad} and the buttons {buttons} apart, on screen")
    check(apart(pad, rings) and apart(buttons, rings), f"{what}: nothing covers the rings")

    def key_button(label):
        return centre(b.js(f"(() => {{ const r = document.querySelector('#pad button[aria-label=\"{label}\"]')"
                           ".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })()"))

    # A tap on a key types it.
    wait_frames(b, 8)
    keys, lo = b.js("[Module.page.keys, Module.page.frames]")
    tap(b, *key_button("f: red dimmer"))
    wait_until(lambda: b.js("Module.page.keys") > keys, 2)  # the tap reaches the page a little later
    hi = b.frames()
    time.sleep(0.2)
    found = keys_explain(b, [("f", lo, hi)])
    typed = b.js("Module.page.keys") - keys
    check(found is not None and typed == 1,
          f"{what}: a tap on f changes the colours as the key does ({found}, {typed} key)")

    # Held, a key repeats as the PC keyboard does: after half a second, 10.9 a second.
    keys = b.js("Module.page.keys")
    bx, by = key_button("w: green faster")
    b.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": bx, "y": by}])
    time.sleep(1.5)
    b.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
    typed = b.js("Module.page.keys") - keys
    time.sleep(0.3)
    check(6 <= typed <= 13 and b.js("Module.page.keys") - keys == typed,
          f"{what}: a key held 1.5 s repeats, and stops when let go ({typed} keys, 11 or 12 expected)")
    # The PC took each of them, and a replay of the run shows what the screen shows.
    f0 = b.frames()
    shown = picture_entries(b)
    f1 = b.frames()
    downloads = Downloads(b)
    try:
        tap(b, *centre(rect(b, "#save-run")))
        _, run = downloads.next("run")
    finally:
        downloads.close()
    lines = run.decode().splitlines() if run else []
    took = [line.split()[2] for line in lines if line.startswith("key ")]
    check(took == ["102"] + ["119"] * typed, f"{what}: the PC took the tapped key and every repeat "
                                             f"({len(took)} keys in the run file)")
    with tempfile.TemporaryDirectory() as tmp:
        open(os.path.join(tmp, "r.run"), "wb").write(run or b"")
        palettes = []
        for k in range(max(f0 - 1, 1), f1 + 2):
            png = os.path.join(tmp, f"{k}.png")
            subprocess.run([RECORDER, "--replay", os.path.join(tmp, "r.run"), "--frames", str(k), png],
                           check=True, capture_output=True)
            palettes.append(plte(png)[1:66])
    check(shown in palettes, f"{what}: the replay of the saved run has the frame the page showed")

    # No scroll and no zoom under a finger.
    drag_and_pinch(b, *centre(picture))
    moved = b.js("[scrollX, scrollY, visualViewport.scale, visualViewport.offsetLeft, visualViewport.offsetTop]")
    check(moved == [0, 0, 1, 0, 0], f"{what}: a swipe and a pinch neither scroll nor zoom ({moved})")

    # ESC on the screen ends it; a tap starts it again.
    tap(b, *key_button("Esc: end"))
    check(wait_until(lambda: b.js("!document.getElementById('ended').hidden"), 2),
          f"{what}: the Esc key on the screen ends the program")
    tap(b, width // 2, 5)
    check(wait_until(lambda: b.js("document.getElementById('ended').hidden"), 2) and wait_frames(b, 3),
          f"{what}: a tap starts it again")
    b.call("Emulation.setTouchEmulationEnabled", enabled=False)


def main():
    b = Browser(CHROMIUM, WIDTH, HEIGHT)
    try:
        for domain in ("Runtime", "Log", "Page"):
            b.call(f"{domain}.enable")
        desktop(b)
        touch(b, 390, 844)
        touch(b, 844, 390)
        check(not b.errors, f"no errors in the console ({b.errors[:3]})")
    finally:
        b.close()
    finish()


main()
