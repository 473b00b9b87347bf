#!/usr/bin/python3
"""RINGFLOW.COM's start and pace at DOSBox's fixed speeds, in the PC's own ticks (18.2 a
second), without a display.

Usage: bench/dos_speed.py [BUILD_DOS] [CYCLES...]   (after `make dos`; CYCLES a number, for
DOSBox's `cycles=fixed N`, or max; by default 100 150 200 300 500 1000 3000;
max ramps up from a slow start, so its first runs are slow)

For each speed it prints: the start (the ticks from the prompt to the first frame's pause,
that is a run of one frame less its frame), and the ticks that 91 more frames take (five
seconds at the PC's pace), with and without /TRACE:, which reads the 768 colours back each
frame. A run keeps the pace where 91 more frames take 91 ticks, give or take 2."""
import os
import shutil
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build-dos"
SPEEDS = sys.argv[2:] or ["100", "150", "200", "300", "500", "1000", "3000"]
DOSBOX = shutil.which("dosbox") or "dosbox"
SHORT, MORE = 18, 91


def dosbox(folder, cycles, commands):
    conf = os.path.join(folder, "run.conf")
    with open(conf, "w") as f:
        f.write("[sdl]\noutput=surface\n[dosbox]\nmachine=svga_s3\nmemsize=16\n"
                f"[cpu]\ncore=normal\ncycles={cycles if cycles == 'max' else 'fixed ' + cycles}\n[mixer]\nnosound=true\n"
                "[speaker]\npcspeaker=false\n[autoexec]\n@ECHO OFF\n"
                f"mount c {folder}\nc:\n" + "\n".join(commands) + "\nexit\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    subprocess.run([DOSBOX, "-conf", conf, "-noconsole"], env=env, capture_output=True,
                   timeout=1800, check=True)


def ticks(folder, name):
    with open(os.path.join(folder, name)) as f:
        return int(f.read().split()[0], 16)


def main():
    print(f"{'cycles':>8} {'start':>6} {'91 frames':>10} {'with /TRACE:':>13}  (ticks)")
    for cycles in SPEEDS:
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(os.path.join(BUILD, "RINGFLOW.COM"), folder)
            shutil.copy(os.path.join(BUILD, "tests", "TICKS.COM"), folder)
            runs = ["/FRAMES:1", f"/FRAMES:{SHORT + 1}", f"/FRAMES:{SHORT + MORE + 1}",
                    f"/FRAMES:{SHORT} /TRACE:A.TXT", f"/FRAMES:{SHORT + MORE} /TRACE:B.TXT"]
            commands = ["TICKS >T0.TXT"]
            for i, args in enumerate(runs):
                commands += [f"RINGFLOW /SEED:1 {args}", f"TICKS >T{i + 1}.TXT"]
            dosbox(folder, cycles, commands)
            t = [ticks(folder, f"T{i}.TXT") for i in range(len(runs) + 1)]
            took = [t[i + 1] - t[i] for i in range(len(runs))]
            # A run of one frame: the start, one frame's pause, the end.
            start = took[0] - 1
            print(f"{cycles:>8} {start:>6} {took[2] - took[1]:>10} {took[4] - took[3]:>13}",
                  flush=True)


main()
