#!/usr/bin/python3
"""The page's colours are the native build's: the headless trace built for WebAssembly (run
under node, with the C library the page has) against the native one, frame by frame over
100,000 palette steps, for several seeds and with keys that change the oscillators' speeds."""
import subprocess
import sys

from harness import check, finish

NATIVE, NODE, WEB = sys.argv[1:4]
FRAMES = 100000

RUNS = [
    (0, ""),
    (1, ""),
    (42, ""),
    (1987, ""),
    (1234567890, ""),
    (4294967295, ""),
    # Faster, slower and dimmed oscillators partway through, so other phases are met.
    (7, "0:" + "q" * 15 + ";20000:" + "a" * 15 + "sssss;60000:" + "eeeeeeeeeee" + "ff"),
]


def trace(command):
    r = subprocess.run(command, capture_output=True, text=True, timeout=300)
    return r.returncode, r.stdout.split()


def main():
    for seed, keys in RUNS:
        args = [str(seed), str(FRAMES), keys]
        native_status, native = trace([NATIVE, *args])
        web_status, web = trace([NODE, WEB, *args])
        what = f"seed {seed}" + (f" with keys {keys!r}" if keys else "")
        complete = native_status == 0 and web_status == 0 and len(native) == len(web) == FRAMES
        check(complete, f"{what}: both traces have {FRAMES} frames")
        first = next((i for i, (a, b) in enumerate(zip(native, web)) if a != b), None)
        check(complete and first is None,
              f"{what}: same colours at every frame" +
              ("" if first is None else f" (first difference at frame {first + 1})"))
        # A trace that never changed would prove nothing about the sines.
        check(len(set(native)) > FRAMES // 20, f"{what}: the colours move")
    finish()


main()
