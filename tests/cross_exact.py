#!/usr/bin/python3
"""A build for another processor (run under its emulator) against the native build: the same
colours at every frame for the seeds at the edges of the calendar time and a long run with
every key, the same PNG and GIF bytes, the same frames from a video once decoded, and a saved
run replayed alike.

    cross_exact.py NATIVE_BUILD TRACE RECORDER --part=traces|files|video"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from harness import check, finish, run_parts

NATIVE = sys.argv[1]
NATIVE_TRACE = os.path.join(NATIVE, "ringflow-trace")
NATIVE_RECORDER = os.path.join(NATIVE, "ringflow-record")
TRACE, RECORDER = sys.argv[2], sys.argv[3]

# Every key that changes something, each many times over so that speeds and brightnesses
# reach their ends; keys that change nothing (upper case, another letter, an extended key);
# fifteen at most at a time, as the PC's buffer holds.
EVERY_KEY = ";".join([
    "0:qwe", "500:rty", "1000:" + "q" * 15, "2500:aaaaassssssdddd", "4000:" + "f" * 10,
    "5500:" + "g" * 14, "7000:hhhhh", "8000:rtyrty", "9000:" + "e" * 15, "11000:" + "w" * 11,
    "12500:" + "d" * 14, "14000:fgh", "15000:QWEx<up><f1>", "16000:sssssss", "17500:rrrtttyyy",
    "19000:aqswde",
])
SEEDS = [0, 1, 1987, 2**31, 2**32 - 1]


def run(command, **kw):
    return subprocess.run(command, capture_output=True, timeout=600, **kw)


def same_trace(what, args):
    native, here = run([NATIVE_TRACE, *args]), run([TRACE, *args])
    a, b = native.stdout.decode().split("\n"), here.stdout.decode().split("\n")
    frames = int(args[1])
    complete = native.returncode == 0 and here.returncode == 0 and len(a) == len(b) == frames + 1
    check(complete, f"{what}: both traces have {frames} frames ({native.stderr!r} {here.stderr!r})")
    first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), None)
    detail = ""
    if first is not None:
        # The colours themselves at the first frame that differs, for the report.
        colours = [run([t, args[0], str(first + 1), *args[2:], "colours"]).stdout.split()[-1]
                   for t in (NATIVE_TRACE, TRACE)]
        detail = f": first differs at frame {first}: {colours[0]!r} against {colours[1]!r}"
    check(complete and first is None, f"{what}: the same colours at every frame" + detail)


def traces():
    for seed in SEEDS:
        same_trace(f"seed {seed}", [str(seed), "400", ""])
    same_trace("20000 frames with every key", ["1987", "20000", EVERY_KEY])


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def same_file(work, what, args, name):
    """The recorder's file from both builds, compared byte for byte."""
    outs = []
    for tag, recorder in (("native", NATIVE_RECORDER), ("here", RECORDER)):
        out = os.path.join(work, f"{tag}-{name}")
        r = run([recorder, "-q", *args, out])
        check(r.returncode == 0 and os.path.getsize(out) > 0,
              f"{what}: {tag} recorder writes {name} ({r.stderr.decode().strip()!r})")
        outs.append(out)
    check(digest(outs[0]) == digest(outs[1]), f"{what}: {name} is the same, byte for byte")
    return outs


def files():
    with tempfile.TemporaryDirectory() as work:
        long_run = ["--seed", "1987", "--frames", "20000", "--keys", EVERY_KEY]
        same_file(work, "20000 frames with every key", long_run, "last.png")
        same_file(work, "20000 frames with every key", long_run, "all.gif")
        same_file(work, "seed 4294967295 at scale 3", ["--seed", "4294967295", "--frames",
                                                       "300", "--scale", "3"], "scaled.gif")
        # A saved run (as ringflow --record writes it: the keys at the looks the program took
        # them, Ctrl+Break among them, and its end) replayed by both.
        saved = os.path.join(work, "saved.run")
        with open(saved, "w") as f:
            f.write("ringflow-run 1\nseed 2147483648\nkey 40 113 16\nkey 41 113 16\n"
                    "key 300 104 35\nkey 900 101 18\nbreak 1500\nkey 1501 100 32\n"
                    "end 1700 1702\n")
        same_file(work, "a saved run replayed", ["--replay", saved], "replay.gif")


def decoded(path, frames=None):
    """The video's frames (or its first `frames`) as the native decoder gives them, every pixel
    as RGB bytes: the exit status, a digest and the length."""
    limit = ["-frames:v", str(frames)] if frames else []
    r = run(["ffmpeg", "-v", "error", "-i", path, *limit, "-f", "rawvideo", "-pix_fmt", "rgb24",
             "-"])
    return r.returncode, hashlib.sha256(r.stdout).hexdigest(), len(r.stdout)


def video():
    """The lossless video decodes to the same frames. A lossy encoder's choices after the first
    frame are its own on each processor (H.264's and VP9's files differ between amd64 and
    arm64 for the same frames), so of the MP4 only the first frame, coded alone, is held to
    the native one's: it shows the frames reach the encoder with the same colours."""
    if not shutil.which("ffmpeg"):
        check(False, "ffmpeg is installed, to decode the videos")
        return
    frame = 320 * 240 * 3
    with tempfile.TemporaryDirectory() as work:
        for name, frames in (("lossless.mkv", None), ("small.mp4", 1)):
            args = ["--seed", "1987", "--frames", "150", "--keys", "20:qqqq;60:hhh;100:eeee",
                    "--size", "320x240"]
            outs = []
            for tag, recorder in (("native", NATIVE_RECORDER), ("here", RECORDER)):
                out = os.path.join(work, f"{tag}-{name}")
                r = run([recorder, "-q", *args, out])
                check(r.returncode == 0,
                      f"{tag} recorder writes {name} ({r.stderr.decode().strip()!r})")
                outs.append(decoded(out, frames))
            (sa, da, na), (sb, db, nb) = outs
            count = frames or 150
            check(sa == sb == 0 and na == nb == count * frame,
                  f"{name}: both decode to {count} frames of 320x240")
            check(da == db, f"{name}: the decoded frames are the same")


run_parts({"traces": traces, "files": files, "video": video})
finish()
