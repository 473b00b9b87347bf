#!/usr/bin/python3
"""RINGFLOW.COM in DOSBox, without a display: its colours frame for frame against the native
build's (ringflow-trace) for several seeds, a long run, and key scripts that use every key of
the program, extended keys, ESC, Ctrl-C and Ctrl+Break; what each way out leaves on screen
and the exit status it gives; its pace in the PC's ticks; its answer to a bad option.

Usage: dos_e2e.py DOSBOX BUILD_DOS RINGFLOW_TRACE

The long runs set the timer 16 or 32 times as fast (PIT.COM): the program's frames are its
pauses, one per tick, so the trace is the same, only sooner."""
import os
import subprocess
import sys
import tempfile
import time

from harness import check, finish

DOSBOX, BUILD, TRACE = sys.argv[1:4]
MODE_13H, MODE_TEXT = 19, 3

# name, seed, frames (None: until the keys end it), keys, the timer's speed-up, exit status,
# mode left on screen.
E = "e" * 40
RUNS = [
    ("S0", 0, 400, "", 16, 0, MODE_TEXT),
    ("S1", 1, 400, "", 16, 0, MODE_TEXT),
    ("S2", 1987, 400, "", 16, 0, MODE_TEXT),
    ("S3", 2147483648, 400, "", 16, 0, MODE_TEXT),
    ("S4", 4294967295, 400, "", 16, 0, MODE_TEXT),
    # Long: speeds and brightness changed partway, so that other phases are met.
    ("L1", 7, 20000, "0:" + "q" * 15 + ";6000:" + "a" * 15 + "sssss;14000:eeeeeeeeeeeff",
     32, 0, MODE_TEXT),
    # All twelve keys, more than the 15-key buffer holds at once, brightness raised to its cap,
    # speeds run down to 0 (frozen), upper case, extended keys (ESC's scan code among them,
    # which must not end it) and character 224, which the enhanced keyboard's keys also start
    # with.
    ("K1", 42, 300, "0:qwertyasdfgh;10:" + "f" * 20 + "g" * 10 + "hhhhh;30:rrrrrtttyyy;50:" + E +
     "QA<up><f11><x:1><x:27><224>;80:" + "d" * 100 + "s" * 30 + ";120:" + "w" * 20 + "y" * 70 +
     "t" * 70 + "r" * 70, 16, 0, MODE_TEXT),
    ("K2", 3, None, "0:f;25:ee<esc>qqq", 1, 0, MODE_TEXT),
    ("K3", 5, None, "12:qq<3>ww", 1, 130, MODE_13H),
    # Ctrl+Break throws away the keys typed before it, which the program has not read.
    ("K4", 6, None, "15:" + "e" * 30 + "<break>", 1, 130, MODE_13H),
    ("K5", 8, None, "0:<3>", 1, 130, MODE_13H),
]
PACE_FRAMES = 91  # five seconds


def status_batch():
    """ST.BAT FILE: writes the exact exit status of the last program (0 to 255) to FILE."""
    lines = ["@ECHO OFF"]
    lines += [f"IF ERRORLEVEL {n} IF NOT ERRORLEVEL {n + 1} ECHO {n}>%1" for n in range(255)]
    lines.append("IF ERRORLEVEL 255 ECHO 255>%1")
    return "\r\n".join(lines) + "\r\n"


def dosbox(folder, cycles, commands):
    conf = os.path.join(folder, "run.conf")
    with open(conf, "w") as f:
        f.write("[sdl]\noutput=surface\n[dosbox]\nmachine=svga_s3\nmemsize=16\n"
                f"[cpu]\ncore=normal\ncycles={cycles}\n[mixer]\nnosound=true\n"
                "[speaker]\npcspeaker=false\n[autoexec]\n"
                f"mount c {folder}\nc:\n" + "\n".join(commands) + "\nECHO done>DONE.TXT\nexit\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    start = time.monotonic()
    subprocess.run([DOSBOX, "-conf", conf, "-noconsole"], env=env, capture_output=True,
                   timeout=600)
    return time.monotonic() - start


def read(folder, name):
    try:
        with open(os.path.join(folder, name), errors="replace") as f:
            return f.read().split()
    except FileNotFoundError:
        return None


def native(seed, frames, keys):
    r = subprocess.run([TRACE, str(seed), str(frames or 100000), keys], capture_output=True,
                       text=True, timeout=300, check=True)
    return r.stdout.split()


def same_trace(what, dos, want):
    first = next((i for i, (a, b) in enumerate(zip(dos, want)) if a != b), None)
    check(dos is not None and len(dos) == len(want) and first is None,
          f"{what}: {len(want)} frames, each with the native build's colours" +
          ("" if dos is None or first is None else f" (first difference at frame {first + 1})") +
          ("" if dos is None or len(dos) == len(want) else f" (DOS gave {len(dos)} frames)"))


def tick_count(folder, name):
    words = read(folder, name)
    return int(words[0], 16) if words else None


def main():
    for name in ("RINGFLOW.COM", "VMODE.COM", "TICKS.COM", "PIT.COM"):
        if not os.path.exists(os.path.join(BUILD, name)):
            print(f"{name} is missing from {BUILD}: run make dos")
            sys.exit(1)
    with tempfile.TemporaryDirectory() as folder:
        for name in ("RINGFLOW.COM", "VMODE.COM", "TICKS.COM", "PIT.COM"):
            with open(os.path.join(BUILD, name), "rb") as src, \
                    open(os.path.join(folder, name), "wb") as dst:
                dst.write(src.read())
        with open(os.path.join(folder, "ST.BAT"), "w") as f:
            f.write(status_batch())

        # The traces, at cycles=max; first the pace at the PC's own rate.
        commands = ["TICKS >P0.TXT", f"RINGFLOW /SEED:1 /FRAMES:{PACE_FRAMES} /TRACE:PT.TXT",
                    "TICKS >P1.TXT"]
        for name, seed, frames, keys, speed, _, _ in RUNS:
            args = f"/SEED:{seed} /TRACE:T{name}.TXT"
            if frames:
                args += f" /FRAMES:{frames}"
            if keys:
                with open(os.path.join(folder, f"K{name}.TXT"), "w") as f:
                    f.write(keys)
                args += f" /KEYS:K{name}.TXT"
            commands += [f"PIT {speed}", f"RINGFLOW {args}", f"CALL ST.BAT E{name}.TXT", "PIT 1",
                         "VMODE", f"CALL ST.BAT M{name}.TXT"]
        # Anything but the test options is ignored; a bad test option is refused in one line.
        commands += ["RINGFLOW /SEED:42 /FRAMES:3 /TRACE:TX.TXT /Q ARG", "CALL ST.BAT EX.TXT",
                     "RINGFLOW /SEED:42x >OB.TXT", "CALL ST.BAT EB.TXT"]
        dosbox(folder, "max", commands)
        check(read(folder, "DONE.TXT") is not None, "DOSBox ran the whole batch")

        same_trace("pace run at cycles=max", read(folder, "PT.TXT"), native(1, PACE_FRAMES, ""))
        p0, p1 = tick_count(folder, "P0.TXT"), tick_count(folder, "P1.TXT")
        check(p0 is not None and p1 is not None and PACE_FRAMES <= p1 - p0 <= PACE_FRAMES + 3,
              f"cycles=max: {PACE_FRAMES} frames in {PACE_FRAMES} to {PACE_FRAMES + 3} ticks "
              f"(took {None if p0 is None or p1 is None else p1 - p0})")

        for name, seed, frames, keys, _, status, mode in RUNS:
            what = f"seed {seed}" + (f", keys {keys[:50]!r}" if keys else "")
            same_trace(what, read(folder, f"T{name}.TXT"), native(seed, frames, keys))
            check(read(folder, f"E{name}.TXT") == [str(status)], f"{what}: exit status {status}")
            check(read(folder, f"M{name}.TXT") == [str(mode)],
                  f"{what}: video mode {mode:#x} left on screen")

        same_trace("with other arguments", read(folder, "TTX.TXT"), native(42, 3, ""))
        check(read(folder, "EX.TXT") == ["0"], "other arguments: exit status 0")
        refusal = read(folder, "OB.TXT")
        check(read(folder, "EB.TXT") == ["2"] and refusal and refusal[0] == "RINGFLOW:" and
              "/SEED:" in refusal, "a bad /SEED: one line, status 2")

        # The pace at a low fixed speed, which a slow PC would have: still a frame a tick.
        commands = ["TICKS >P0.TXT", f"RINGFLOW /SEED:2 /FRAMES:{PACE_FRAMES} /TRACE:PT.TXT",
                    "TICKS >P1.TXT"]
        for f in ("P0.TXT", "P1.TXT", "PT.TXT", "DONE.TXT"):
            os.unlink(os.path.join(folder, f))
        dosbox(folder, "fixed 3000", commands)
        same_trace("pace run at cycles=fixed 3000", read(folder, "PT.TXT"),
                   native(2, PACE_FRAMES, ""))
        p0, p1 = tick_count(folder, "P0.TXT"), tick_count(folder, "P1.TXT")
        check(p0 is not None and p1 is not None and PACE_FRAMES <= p1 - p0 <= PACE_FRAMES + 3,
              f"cycles=fixed 3000: {PACE_FRAMES} frames in {PACE_FRAMES} to {PACE_FRAMES + 3} "
              f"ticks (took {None if p0 is None or p1 is None else p1 - p0})")
    finish()


main()
