"""What the screensaver tests share: where the picture lies in a window of a given size (the
sharp scaler's layout, worked out as the program does), the colours on screen, and the
colours the model shows for a seed (from the recorder)."""
import math
import struct
import subprocess
import tempfile
import time
import zlib

from Xlib import X


def taps(n, m):
    """Output pixel j of m samples source pixels (a, b) with weight w of b, as the scaler."""
    s = max(1, m // n)
    out = []
    for j in range(m):
        p = (j + 0.5) * (n * s) / m - 0.5
        f0 = math.floor(p)
        w = math.floor((p - f0) * 256 + 0.5)
        i0, i1 = min(max(f0, 0), n * s - 1), min(max(f0 + 1, 0), n * s - 1)
        a, b = i0 // s, i1 // s
        if a == b or w == 0:
            b, w = a, 0
        if w == 256:
            a, w = b, 0
        out.append((a, b, w))
    return out


class Layout:
    """The 4:3 area of a window of width x height, and one unblended output pixel per source
    pixel along each axis."""

    def __init__(self, width, height):
        if width * 3 > height * 4:
            self.height, self.width = height, height * 4 // 3
        else:
            self.width, self.height = width, width * 3 // 4
        self.x, self.y = (width - self.width) // 2, (height - self.height) // 2
        self.columns = self._pure(taps(320, self.width), 320)
        self.rows = self._pure(taps(200, self.height), 200)

    @staticmethod
    def _pure(axis, n):
        spans = [[j for j, t in enumerate(axis) if t == (s, s, 0)] for s in range(n)]
        return [sp[len(sp) // 2] if sp else None for sp in spans]

    def at(self, sx, sy):
        """Window coordinates showing source pixel (sx, sy) unblended, or None where the
        picture is drawn smaller than its source and no output pixel shows it alone."""
        if self.columns[sx] is None or self.rows[sy] is None:
            return None
        return self.x + self.columns[sx], self.y + self.rows[sy]


def grab(window, x, y, width, height):
    """The window's pixels in that rectangle as a function (x, y) -> (r, g, b), 8 bits each,
    in the window's coordinates."""
    raw = window.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data

    def px(wx, wy):
        i = ((wy - y) * width + (wx - x)) * 4
        return raw[i + 2], raw[i + 1], raw[i]  # BGRX
    return px


def ring_colours(px, layout):
    """The colours of palette entries 1 to 65 (the disc and the 64 rings) on screen, read
    along row 100 of the picture, by entry; None for an entry no pixel shows unblended."""
    out = []
    for k in range(1, 66):
        at = layout.at(160 if k == 1 else 164 + k, 100)
        out.append(px(*at) if at else None)
    return out


def plte(path):
    """The palette of a PNG file: (red, green, blue) tuples of 8 bits."""
    data = open(path, "rb").read()
    i = 8
    while i < len(data):
        n, kind = struct.unpack(">I4s", data[i:i + 8])
        if kind == b"PLTE":
            p = data[i + 8:i + 8 + n]
            return [tuple(p[3 * k:3 * k + 3]) for k in range(n // 3)]
        i += 12 + n
    raise ValueError("no palette in " + path)


def model_frames(recorder, seed, frames):
    """Entries 1 to 65 of the colour table at each of the first `frames` frames for `seed`."""
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        for k in range(1, frames + 1):
            path = f"{tmp}/{k}.png"
            subprocess.run([recorder, "--seed", str(seed), "--frames", str(k), path], check=True)
            out.append(plte(path)[1:66])
    return out


def frame_shown(colours, frames):
    """The frame number (from 1) whose colours these are (None: not known), or None. Most
    entries must be known."""
    known = [k for k, c in enumerate(colours) if c is not None]
    if len(known) < 48:
        return None
    return next((n + 1 for n, f in enumerate(frames) if all(f[k] == colours[k] for k in known)),
                None)


def unfilter_png(raw, height, stride, bpp):
    """The rows (bytearrays of `stride` bytes) of a PNG's inflated image data of 8-bit samples,
    `bpp` bytes a pixel, each row's filter undone."""
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return rows


def find_window(d, timeout=5.0, title="ringflow"):
    """The mapped top-level window titled `title` on display `d`, or None after `timeout` s."""
    end = time.time() + timeout
    while time.time() < end:
        for w in d.screen().root.query_tree().children:
            try:
                if w.get_wm_name() == title and w.get_attributes().map_state == X.IsViewable:
                    return w
            except Exception:
                pass
        time.sleep(0.05)
    return None


def read_rgb_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB PNG, unfiltered by hand."""
    data = open(path, "rb").read()
    i, idat, w, h = 8, b"", 0, 0
    while i < len(data):
        n, kind = int.from_bytes(data[i:i + 4], "big"), data[i + 4:i + 8]
        body = data[i + 8:i + 8 + n]
        if kind == b"IHDR":
            w, h = int.from_bytes(body[:4], "big"), int.from_bytes(body[4:8], "big")
            assert body[8] == 8 and body[9] == 2, "not 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        i += 12 + n
    return w, h, unfilter_png(zlib.decompress(idat), h, w * 3, 3)
