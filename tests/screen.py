"""The picture as the tests expect it: where it lies in a window of a given size (the sharp
scaler's layout, worked out as the program does), the colours of its rings on screen, and the
colours the model shows for a seed (from the recorder)."""
import math
import subprocess
import tempfile

from harness import plte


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


def ring_colours(px, layout):
    """The colours of palette entries 1 to 65 (the disc and the 64 rings) on screen, read
    along row 100 of the picture, by entry; None for an entry no pixel shows unblended."""
    out = []
    for k in range(1, 66):
        at = layout.at(160 if k == 1 else 164 + k, 100)
        out.append(px(*at) if at else None)
    return out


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
