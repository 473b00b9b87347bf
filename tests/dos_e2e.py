#!/usr/bin/python3
"""RINGFLOW.COM in DOSBox, without a display: its colours frame for frame against the native
build's (ringflow-trace) for several seeds, a long run, and key scripts that use every key of
the program, extended keys, ESC, Ctrl-C and Ctrl+Break; what each way out leaves on screen
and the exit status it gives, and the keys it leaves for DOS; its pace in the PC's ticks;
a picture read from the VGA against the recorder's; its answer to bad options, to a trace
onto a full drive, and to PCs it cannot run on: without an x87, with too little memory, with
DOS in virtual-8086 mode, and without a VGA; and the zip as a user unzips it.

Usage: dos_e2e.py DOSBOX BUILD_DOS RINGFLOW_TRACE RINGFLOW_RECORD

With DOS_SHOTS=FOLDER the picture read from DOSBox's VGA and the recorder's of the same frame
are saved there as dosbox.png and record.png.

The long runs set the timer 16 or 32 times as fast (PIT.COM): the program's frames are its
pauses, one per tick, so the trace is the same, only sooner."""
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

from harness import Png, check, finish

DOSBOX, BUILD, TRACE, RECORD = sys.argv[1:5]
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
# The keys each run leaves in the BIOS buffer, for DOS to read next: those typed after ESC;
# Ctrl-C and Ctrl+Break take every key typed ahead with them.
LEFT = {"K2": "qqq"}
PACE_FRAMES = 91  # five seconds
PACE_SHORT = 18


# The tests' helpers, which `make dos` keeps in tests/ apart from the program.
HELPERS = ("VMODE.COM", "TICKS.COM", "PIT.COM", "LEFT.COM", "SHOT.COM", "V86.COM", "RUNAS.COM")
FILES = [("RINGFLOW.COM", "RINGFLOW.COM")] + [(os.path.join("tests", h), h) for h in HELPERS]
# Bad test options, each refused in one line that names it, with status 2: a number that is
# not one, a trace name longer than DOS takes (no value is ever left out), a key script that
# is a device. Each with /FRAMES:, so that a program that took it would end.
BAD_OPTIONS = [
    ("B1", "/FRAMES:2 /SEED:42x", "/SEED:"),
    ("B2", "/FRAMES:2 /TRACE:NOSUCH\\" + "N" * 74 + ".TXT", "/TRACE:"),
    ("B3", "/FRAMES:2 /KEYS:NUL.TXT", "device"),
]
# A trace onto a drive with room for 240 lines and part of the next (a floppy with 4 KB
# free): the run ends there, the trace holds the whole lines, one line says why, status 1.
FULL_FREE, FULL_FRAMES = 4096, 400
# The PCs it cannot run on, each made by a helper that then starts it: the helper's command,
# and the one line the program must say before it ends with status 1, the screen untouched.
# V86.COM comes last: DOS stays in virtual-8086 mode after it.
REFUSALS = [
    ("F", "RUNAS F", "RINGFLOW needs a 386 or later with a maths coprocessor (387)."),
    ("M", "RUNAS M", "RINGFLOW needs 64 KB of free memory."),
    ("W", "V86", "RINGFLOW needs real mode: start DOS without EMM386 (HIMEM.SYS alone is fine)."),
]
# The picture: Ctrl-C typed right after frame SHOT_FRAME leaves on screen the colours of the
# frame after it, which the program has computed before it looks at the keys.
SHOT_SEED, SHOT_FRAME = 1987, 30


def status_batch():
    """ST.BAT FILE: writes the exact exit status of the last program (0 to 255) to FILE."""
    # IF ERRORLEVEL N is true for N and above, so the highest N first; one GOTO each, as
    # DOSBox's shell opens a line's redirection even when its IF is false.
    lines = ["@ECHO OFF"]
    lines += [f"IF ERRORLEVEL {n} GOTO S{n}" for n in range(255, -1, -1)]
    for n in range(256):
        lines += [f":S{n}", f"ECHO {n}>%1", "GOTO END"]
    lines.append(":END")
    return "\r\n".join(lines) + "\r\n"


def dosbox(folder, cycles, commands, machine="svga_s3"):
    conf = os.path.join(folder, "run.conf")
    with open(conf, "w") as f:
        f.write(f"[sdl]\noutput=surface\n[dosbox]\nmachine={machine}\nmemsize=16\n"
                f"[cpu]\ncore=normal\ncycles={cycles}\n[mixer]\nnosound=true\n"
                "[speaker]\npcspeaker=false\n[autoexec]\n@ECHO OFF\n"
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


def read_lines(folder, name):
    try:
        with open(os.path.join(folder, name), errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return None


def native(seed, frames, keys):
    r = subprocess.run([TRACE, str(seed), str(frames or 100000), keys], capture_output=True,
                       text=True, timeout=300, check=True)
    return r.stdout.split()


def same_trace(what, dos, want):
    first = next((i for i, (a, b) in enumerate(zip(dos or [], want)) if a != b), None)
    check(dos is not None and len(dos) == len(want) and first is None,
          f"{what}: {len(want)} frames, each with the native build's colours" +
          ("" if dos is None or first is None else f" (first difference at frame {first + 1})") +
          ("" if dos is None or len(dos) == len(want) else f" (DOS gave {len(dos)} frames)"))


def tick_count(folder, name):
    words = read(folder, name)
    return int(words[0], 16) if words else None


def pace_commands(seed):
    """Two runs of the same seed, one PACE_FRAMES longer than the other, each between two
    readings of the tick count: the difference between their times is the pace alone, the
    start-up and the end (the same in both) taken out."""
    return ["TICKS >P0.TXT", f"RINGFLOW /SEED:{seed} /FRAMES:{PACE_SHORT} /TRACE:PA.TXT",
            "TICKS >P1.TXT",
            f"RINGFLOW /SEED:{seed} /FRAMES:{PACE_SHORT + PACE_FRAMES} /TRACE:PB.TXT",
            "TICKS >P2.TXT"]


def check_pace(folder, what, seed):
    same_trace(f"pace run at {what}", read(folder, "PB.TXT"),
               native(seed, PACE_SHORT + PACE_FRAMES, ""))
    p = [tick_count(folder, f"P{i}.TXT") for i in range(3)]
    extra = None if None in p else (p[2] - p[1]) - (p[1] - p[0])
    check(extra is not None and abs(extra - PACE_FRAMES) <= 2,
          f"{what}: {PACE_FRAMES} more frames take {PACE_FRAMES} more ticks, give or take 2 "
          f"(took {extra}; the runs {None if None in p else (p[1] - p[0], p[2] - p[1])})")


def write_png(path, palette, pixels):
    """pixels: 320 x 200 indices into palette (256 RGB triples), as an 8-bit indexed PNG."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + pixels[y * 320:(y + 1) * 320] for y in range(200))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 320, 200, 8, 3, 0, 0, 0)) +
                chunk(b"PLTE", bytes(v for rgb in palette for v in rgb)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def check_picture(folder):
    """The picture read from the VGA (SHOT.BIN) pixel for pixel against the recorder's."""
    try:
        with open(os.path.join(folder, "SHOT.BIN"), "rb") as f:
            shot = f.read()
    except FileNotFoundError:
        shot = b""
    check(len(shot) == 64000 + 768, "the picture read from the VGA")
    if len(shot) != 64000 + 768:
        return
    pixels, dac = shot[:64000], shot[64000:]
    h = 14695981039346656037
    for v in dac:
        h = ((h ^ v) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    want = native(SHOT_SEED, SHOT_FRAME + 1, "")
    check(f"{h:016x}" == want[-1], f"its colour table is frame {SHOT_FRAME + 1}'s")
    recorded = os.path.join(folder, "record.png")
    subprocess.run([RECORD, "--seed", str(SHOT_SEED), "--frames", str(SHOT_FRAME + 1), recorded],
                   check=True, capture_output=True, timeout=60)
    png = Png(recorded)
    palette, rows = png.palette, png.rows
    # The DAC's 6 bits widened to 8 as the recorder widens them.
    dos = [tuple((dac[i * 3 + k] << 2) | (dac[i * 3 + k] >> 4) for k in range(3))
           for i in range(256)]
    differ = sum(dos[pixels[y * 320 + x]] != palette[rows[y][x]]
                 for y in range(200) for x in range(320))
    check(len(rows) == 200 and differ == 0,
          f"seed {SHOT_SEED}, frame {SHOT_FRAME + 1}: every pixel the recorder's "
          f"({differ} differ)")
    shots = os.environ.get("DOS_SHOTS")
    if shots:
        os.makedirs(shots, exist_ok=True)
        write_png(os.path.join(shots, "dosbox.png"), dos, pixels)
        shutil.copy(recorded, os.path.join(shots, "record.png"))


def floppy_image(free):
    """A 160 KB FAT12 floppy whose clusters (a sector each) are all marked bad but `free`
    bytes' worth."""
    sectors, fat_at, data_at = 320, 1, 7  # the root folder: sectors 3 to 6, empty
    clusters = sectors - data_at
    boot = bytearray(512)
    boot[0:3] = b"\xeb\x3c\x90"
    boot[3:11] = b"RINGFLOW"
    # bytes a sector, sectors a cluster, reserved, FATs, root entries, sectors, media,
    # sectors a FAT, sectors a track, heads
    boot[11:28] = struct.pack("<HBHBHHBHHH", 512, 1, 1, 2, 64, sectors, 0xFE, 1, 8, 1)
    boot[510:512] = b"\x55\xaa"
    entries = [0xFFE, 0xFFF] + [0 if i < free // 512 else 0xFF7 for i in range(clusters)]
    entries += [0] * (len(entries) % 2)
    fat = bytearray(512)
    for i in range(0, len(entries), 2):
        a, b = entries[i], entries[i + 1]
        fat[i * 3 // 2:i * 3 // 2 + 3] = bytes((a & 0xFF, a >> 8 | (b & 0xF) << 4, b >> 4))
    image = bytearray(sectors * 512)
    image[0:512] = boot
    image[fat_at * 512:(fat_at + 1) * 512] = fat
    image[(fat_at + 1) * 512:(fat_at + 2) * 512] = fat
    return bytes(image)


def check_full_drive(folder):
    said = read_lines(folder, "NFULL.TXT")
    status, mode = read(folder, "EFULL.TXT"), read(folder, "MFULL.TXT")
    check(status == ["1"] and said and len(said) == 1 and "/TRACE:" in said[0] and
          "full" in said[0] and mode == [str(MODE_TEXT)],
          f"a trace onto a full drive: one line, status 1, text mode ({said}, status {status}, "
          f"mode {mode})")
    # Whole lines only: DOSBox's floppy images keep the part of the last one that fitted (DOS
    # cuts it off, where a write of nothing ends a file).
    try:
        with open(os.path.join(folder, "TFULL.TXT")) as f:
            lines = f.read().split("\n")
    except FileNotFoundError:
        lines = [""]
    same_trace("the trace on a full drive", lines[:-1], native(9, FULL_FREE // 17, ""))


def check_zip():
    """The download as a user unzips it: the program, its README in 80 columns with DOS's
    line ends, the licence and DOSBox's settings, which DOSBox takes when started in the
    folder, where the program then runs."""
    zips = glob.glob(os.path.join(BUILD, "ringflow-*-dos.zip"))
    check(len(zips) == 1, f"one zip in {BUILD} ({zips})")
    if len(zips) != 1:
        return
    with tempfile.TemporaryDirectory() as folder:
        with zipfile.ZipFile(zips[0]) as z:
            names = sorted(z.namelist())
            z.extractall(folder)
        check(names == ["LICENSE.TXT", "README.TXT", "RINGFLOW.COM", "dosbox.conf"],
              f"the zip holds the program, its README, the licence and dosbox.conf ({names})")
        if "README.TXT" in names:
            with open(os.path.join(folder, "README.TXT"), "rb") as f:
                text = f.read()
            lines = text.split(b"\r\n")
            wide = [line for line in lines if len(line) > 80]
            check(text.endswith(b"\r\n") and b"\n" not in text.replace(b"\r\n", b"") and
                  not wide, f"README.TXT: DOS's line ends, every line within 80 columns {wide}")
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
        run = subprocess.run([DOSBOX, "-noconsole", "-c", f"MOUNT C {folder}", "-c", "C:",
                              "-c", "RINGFLOW /SEED:3 /FRAMES:5 /TRACE:T.TXT", "-c", "EXIT"],
                             cwd=folder, env=env, capture_output=True, text=True, timeout=120)
        check("config file dosbox.conf" in run.stdout,
              "DOSBox started in the folder takes its dosbox.conf")
        same_trace("RINGFLOW in the unzipped folder", read(folder, "T.TXT"), native(3, 5, ""))


def main():
    for name, _ in FILES:
        if not os.path.exists(os.path.join(BUILD, name)):
            print(f"{name} is missing from {BUILD}: run make dos")
            sys.exit(77)
    with tempfile.TemporaryDirectory() as folder:
        for name, copy in FILES:
            shutil.copy(os.path.join(BUILD, name), os.path.join(folder, copy))
        with open(os.path.join(folder, "FULL.IMG"), "wb") as f:
            f.write(floppy_image(FULL_FREE))
        with open(os.path.join(folder, "ST.BAT"), "w") as f:
            f.write(status_batch())

        # The traces, at cycles=max, then the pace at the PC's own rate.
        commands = []
        for name, seed, frames, keys, speed, _, _ in RUNS:
            args = f"/SEED:{seed} /TRACE:T{name}.TXT"
            if frames:
                args += f" /FRAMES:{frames}"
            if keys:
                with open(os.path.join(folder, f"K{name}.TXT"), "w") as f:
                    f.write(keys)
                args += f" /KEYS:K{name}.TXT"
            commands += [f"PIT {speed}", f"RINGFLOW {args}", f"CALL ST.BAT E{name}.TXT", "PIT 1",
                         "VMODE", f"CALL ST.BAT M{name}.TXT", f"LEFT >L{name}.TXT"]
        # Anything but the test options is ignored; a bad test option is refused in one line.
        commands += ["RINGFLOW /SEED:42 /FRAMES:3 /TRACE:TX.TXT /Q ARG", "CALL ST.BAT EX.TXT"]
        for tag, args, _ in BAD_OPTIONS:
            commands += [f"RINGFLOW {args} >O{tag}.TXT", f"CALL ST.BAT E{tag}.TXT"]
        commands += pace_commands(1)
        # Last, as the picture stays on screen: Ctrl-C right after the frame, then the shot.
        with open(os.path.join(folder, "KSH.TXT"), "w") as f:
            f.write(f"{SHOT_FRAME}:<3>")
        commands += [f"RINGFLOW /SEED:{SHOT_SEED} /KEYS:KSH.TXT", "SHOT"]
        took = dosbox(folder, "max", commands)
        check(read(folder, "DONE.TXT") is not None, f"DOSBox ran the whole batch ({took:.0f} s)")
        check_pace(folder, "cycles=max", 1)
        check_picture(folder)

        for name, seed, frames, keys, _, status, mode in RUNS:
            what = f"seed {seed}" + (f", keys {keys[:50]!r}" if keys else "")
            same_trace(what, read(folder, f"T{name}.TXT"), native(seed, frames, keys))
            check(read(folder, f"E{name}.TXT") == [str(status)], f"{what}: exit status {status}")
            check(read(folder, f"M{name}.TXT") == [str(mode)],
                  f"{what}: video mode {mode:#x} left on screen")
            left = read(folder, f"L{name}.TXT")
            check(left == ([LEFT[name]] if name in LEFT else []),
                  f"{what}: keys {LEFT.get(name, '')!r} left for DOS (left {left})")

        same_trace("with other arguments", read(folder, "TX.TXT"), native(42, 3, ""))
        check(read(folder, "EX.TXT") == ["0"], "other arguments: exit status 0")
        for tag, args, word in BAD_OPTIONS:
            said = read_lines(folder, f"O{tag}.TXT")
            check(read(folder, f"E{tag}.TXT") == ["2"] and said and len(said) == 1 and
                  said[0].startswith("RINGFLOW: ") and word in said[0],
                  f"{args[10:50]}: one line, status 2 ({said})")

        # The pace at a low fixed speed, which a slow PC would have: still a frame a tick.
        for f in ("P0.TXT", "P1.TXT", "P2.TXT", "PA.TXT", "PB.TXT", "DONE.TXT"):
            if os.path.exists(os.path.join(folder, f)):
                os.unlink(os.path.join(folder, f))
        # Then the PCs it refuses: without an x87, with too little memory, and under a memory
        # manager's monitor (DOSBox's own, reached through VCPI by V86.COM).
        commands = pace_commands(2)
        for tag, helper, _ in REFUSALS:
            commands += [f"{helper} /SEED:1 /FRAMES:3 /TRACE:T{tag}.TXT >N{tag}.TXT",
                         f"CALL ST.BAT E{tag}.TXT", "VMODE", f"CALL ST.BAT M{tag}.TXT"]
        took = dosbox(folder, "fixed 3000", commands)
        check(read(folder, "DONE.TXT") is not None, f"DOSBox ran the slow batch ({took:.0f} s)")
        check_pace(folder, "cycles=fixed 3000", 2)
        for tag, helper, line in REFUSALS:
            said = read_lines(folder, f"N{tag}.TXT")
            check(read(folder, f"E{tag}.TXT") == ["1"] and said == [line] and
                  read(folder, f"T{tag}.TXT") is None and
                  read(folder, f"M{tag}.TXT") == [str(MODE_TEXT)],
                  f"{helper}: status 1, one line, nothing drawn ({said})")

        # A trace onto a full drive.
        dosbox(folder, "max", ["IMGMOUNT A FULL.IMG -t floppy", "PIT 16",
                               f"RINGFLOW /SEED:9 /FRAMES:{FULL_FRAMES} /TRACE:A:\\TRACE.TXT "
                               ">NFULL.TXT", "CALL ST.BAT EFULL.TXT", "PIT 1", "VMODE",
                               "CALL ST.BAT MFULL.TXT", "COPY A:\\TRACE.TXT TFULL.TXT"])
        check_full_drive(folder)

        # A PC without a VGA: one line, status 1, and nothing drawn.
        if os.path.exists(os.path.join(folder, "DONE.TXT")):
            os.unlink(os.path.join(folder, "DONE.TXT"))
        dosbox(folder, "max", ["RINGFLOW /SEED:1 /FRAMES:3 /TRACE:TV.TXT >NV.TXT",
                               "CALL ST.BAT ENV.TXT"], machine="ega")
        said = read_lines(folder, "NV.TXT")
        check(read(folder, "ENV.TXT") == ["1"] and said == ["RINGFLOW needs a VGA."] and
              read(folder, "TV.TXT") is None, f"without a VGA: status 1 and one line ({said})")
    check_zip()
    finish()


main()
