"""The README's commands, run as it writes them and checked by what each gives: the ones in its
code blocks and the `make ...`, `build/...` and `man ...` ones in its text, in a scratch folder
where `build/` is the build (make's, from the source folder). Those that need root, a display
or a machine of their own are named with the reason they are not run here; a command that is
neither run nor named fails, so a new one comes with its check. The synopsis is the manual's,
and `make readme-gif` makes the committed animation, byte for byte.

    readme_commands.py SOURCE_DIR BUILD_DIR"""
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import termios

from harness import PATIENCE, Pty, check, finish, wait_until

SOURCE, BUILD = (os.path.abspath(a) for a in sys.argv[1:3])
README = open(os.path.join(SOURCE, "README.md")).read()


def version():
    text = open(os.path.join(SOURCE, "cmake/settings.cmake")).read()
    return re.search(r"set\(RINGFLOW_VERSION ([0-9.]+)\)", text).group(1)


def documented_commands():
    """The commands of the README in its order: each line of its indented code blocks (a line
    indented further goes on the one before; `  # ...` is a comment), then the commands in
    its running text."""
    blocks, prose = [], []
    indent = None  # the code block's, while in one
    item = 0  # where the text of the list item we are in begins, 0 outside a list
    blank = True
    for line in README.splitlines():
        depth = len(line) - len(line.lstrip(" "))
        if indent is not None and (not line.strip() or depth >= indent):
            text = re.sub(r"\s{2,}#.*$", "", line[indent:]).rstrip()
            if text.startswith(" ") and blocks:
                blocks[-1] += " " + text.strip()
            elif text:
                blocks.append(text)
            continue
        indent = None
        if blank and line.strip() and depth >= item + 4:  # a block: 4 in from its text
            indent = depth
            blocks.append(re.sub(r"\s{2,}#.*$", "", line[indent:]).rstrip())
            continue
        if line.lstrip().startswith("- "):
            item = depth + 2
        elif line.strip() and depth < item:
            item = 0
        blank = not line.strip()
        prose.append(line)
    spans = [s for s in re.findall(r"`((?:make |build/|man )[^`\n]*)`", "\n".join(prose))
             if not s.endswith("/")]  # a folder, not a command
    return blocks, spans


def gif_facts(path):
    """(width, height, frames, delay in hundredths, whole) of a GIF, walked block by block."""
    data = open(path, "rb").read()
    if data[:6] != b"GIF89a":
        return None
    w, h = int.from_bytes(data[6:8], "little"), int.from_bytes(data[8:10], "little")
    flags = data[10]
    i = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
    frames = delay = 0
    while i < len(data) and data[i] != 0x3B:
        if data[i] == 0x21:  # an extension: the graphic control's delay, then its sub-blocks
            if data[i + 1] == 0xF9:
                delay += int.from_bytes(data[i + 4:i + 6], "little")
            i += 2
        elif data[i] == 0x2C:  # an image: its descriptor, its colour table, its code size
            frames += 1
            local = data[i + 9]
            i += 10 + (3 << ((local & 7) + 1) if local & 0x80 else 0) + 1
        else:
            return None
        while i < len(data) and data[i]:
            i += data[i] + 1
        i += 1
    return w, h, frames, delay, data[-1:] == b"\x3b"


def option(command, name, default):
    m = re.search(rf"{name}[ =](\d+)", command)
    return int(m.group(1)) if m else default


def recorder_gif(command):
    r = subprocess.run(command, shell=True, capture_output=True, text=True)
    out = shlex.split(command)[-1]
    facts = gif_facts(out) if r.returncode == 0 and os.path.exists(out) else None
    frames, scale = option(command, "--frames", 1), option(command, "--scale", 1)
    want = 100 * frames / (1193182 / 65536)  # hundredths of a second, the PC's ticks
    check(facts is not None and facts[:2] == (320 * scale, 200 * scale) and facts[4]
          and 0 < facts[2] <= frames and abs(facts[3] - want) <= 1,
          f"{command}: a whole {320 * scale}x{200 * scale} GIF of {want / 100:.1f} s "
          f"({facts}; {r.stderr.strip()})")


def recorder_video(command):
    r = subprocess.run(command, shell=True, capture_output=True, text=True)
    out = shlex.split(command)[-1]
    head = open(out, "rb").read(12) if r.returncode == 0 and os.path.exists(out) else b""
    check(head[4:8] == b"ftyp", f"{command}: an MP4 ({head[4:8]}; {r.stderr.strip()})")


def on_terminal(command, keys=b"", ready=None, end=True, cwd=None):
    """The command on a pty of its own without a display; once ringflow has the terminal,
    `keys` are typed and, when `ready` holds, with `end`, ESC. Returns (whether it took the
    terminal, its status, what it wrote)."""
    here = os.getcwd()
    os.chdir(cwd or here)
    try:
        t = Pty(shlex.split(command), 100, 40)
    finally:
        os.chdir(here)
    # The program has the terminal once it is on its own screen and reads keys one by one.
    started = wait_until(lambda: b"\x1b[?1049h" in t.out
                         and not termios.tcgetattr(t.slave)[3] & termios.ICANON)
    if started and keys:
        os.write(t.master, keys)
    if started and ready:
        wait_until(ready)
    if started and end:
        os.write(t.master, b"\x1b")
    try:
        status = t.p.wait(PATIENCE)
    except subprocess.TimeoutExpired:
        status = None
    t.end(signal.SIGKILL)
    return started, status, bytes(t.out)


def make_run(command):
    # What it builds, which a build already made cannot show: every program the README's
    # later commands run, not ringflow alone.
    r = subprocess.run(f"{command} -n -s BUILD={BUILD}", shell=True, cwd=SOURCE,
                       capture_output=True, text=True)
    build = next((l for l in r.stdout.splitlines() if l.startswith("cmake --build")), "")
    targets = build.split("--target")[1].split() if "--target" in build else ["(all)"]
    check(build and ("(all)" in targets or {"ringflow", "ringflow-record"} <= set(targets)),
          f"{command} builds ringflow and ringflow-record: {targets}")
    # From the source folder, with make's build folder that of these tests.
    started, status, _ = on_terminal(f"{command} BUILD={BUILD}", cwd=SOURCE)
    check(started and status == 0,
          f"{command} builds and starts ringflow, which ESC ends with 0 ({status})")


def terminal_flag(command):
    started, status, _ = on_terminal(command)
    check(started and status == 0, f"{command} draws in the terminal; ESC ends it ({status})")


def record(command):
    name = shlex.split(command)[-1]

    def keys_written():
        return any(n.startswith(name + ".partial-") and open(n).read().count("\nkey ") == 3
                   for n in os.listdir("."))
    started, status, _ = on_terminal(command, b"qwf", keys_written)
    lines = open(name).read().splitlines() if os.path.exists(name) else []
    codes = [l.split()[2] for l in lines if l.startswith("key ")]
    check(started and status == 0 and lines[:1] == ["ringflow-run 1"]
          and codes == ["113", "119", "102", "27"] and lines[-1].startswith("end "),
          f"{command}: the run's keys, ESC's and its end line are saved ({status}, {lines})")


def play(command):
    name = shlex.split(command)[-1]
    started, status, out = on_terminal(command, end=False)
    check(started and status == 0 and f"replay of {name}".encode() in out,
          f"{command} shows the run under a replay's title and ends by itself with 0 ({status})")


def man_page(command):
    r = subprocess.run(command, shell=True, capture_output=True, text=True,
                       env={**os.environ, "MANPAGER": "cat", "MANWIDTH": "80"})
    check(r.returncode == 0 and "SYNOPSIS" in r.stdout, f"{command} shows the manual")


def deb_name(command):
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                          text=True).stdout.strip()
    changelog = open(os.path.join(SOURCE, "debian/changelog")).readline()
    deb_version = re.search(r"\(([^)]+)\)", changelog).group(1)
    want = f"build-deb/ringflow_{deb_version}_amd64.deb"
    check(want in command, f"{command} names the package make deb builds (on amd64: {want})")
    if arch != "amd64":
        print(f"skip the package's name on {arch}: the README names amd64's")


def other_build(command):
    """A target of another system, which `make test` builds before the tests: what the README
    says it makes is there where it was built."""
    target = command.split()[1]
    folder = {"windows": "build-windows", "windows-zip": "build-windows", "dos": "build-dos",
              "web": "build-web"}[target]
    said = sorted(set(re.findall(rf"`({folder}/[^`]+)`", README)))
    check(all(version() in s or s.endswith(".html") for s in said),
          f"the files of make {target} are of version {version()}: {said}")
    if not os.path.isdir(os.path.join(SOURCE, folder)):
        print(f"skip {command}'s files: {folder}/ is not built here (make test builds it)")
        return
    built = [s for s in said if os.path.exists(os.path.join(SOURCE, s))]
    if target == "windows-zip":  # the zip of the programs is made on request only
        return
    check(built == said, f"{command} made what the README says: {said} (there: {built})")


def skipped(reason):
    return lambda command: print(f"skip {command}: {reason}")


def synopsis(lines):
    """The README's synopsis is the manual's, and --help names every option in it."""
    text = open(os.path.join(SOURCE, "man/ringflow.6.in")).read()
    section = text.split(".SH SYNOPSIS\n", 1)[1].split("\n.SH ", 1)[0]
    manual, words = [], []
    for line in section.replace("\\-", "-").splitlines():
        request, _, rest = line.partition(" ")
        if request == ".SY":
            words = [rest]
        elif request == ".OP":
            words.append(f"[{rest}]")
        elif request in (".B", ".I"):
            words.append(rest)
        elif request == ".YS":
            manual.append(" ".join(words))
        elif not line.startswith("."):
            words.append(line)
    readme = [" ".join(line.split()) for line in lines]
    check(readme == manual, f"the README's synopsis is the manual's: {readme} / {manual}")
    r = subprocess.run([os.path.join(BUILD, "ringflow"), "--help"], capture_output=True,
                       text=True)
    named = set(re.findall(r"--?[A-Za-z][a-z-]*", " ".join(lines)))
    missing = sorted(o for o in named if o not in r.stdout)
    check(r.returncode == 0 and not missing, f"ringflow --help names them all: missing {missing}")


# What each documented command is: its check, or why it is not run here.
COMMANDS = [
    (r"make run", make_run),
    (r"make install|make uninstall",
     skipped("writes under /usr/local as root; installed_tree installs this build into a scratch "
             "DESTDIR and uninstalls it with the script make uninstall runs")),
    (r"make check|make test", skipped("the tests this one is part of")),
    (r"make deb( ARCH=\S+)?",
     skipped("builds the package from a copy of the tree, for minutes: make package-check "
             "builds it and checks its files")),
    (r"su -c 'apt install \./(\S+)'", deb_name),
    (r"make (windows|windows-zip|dos|web)", other_build),
    (r"build/ringflow -t", terminal_flag),
    (r"build/ringflow --record \S+", record),
    (r"build/ringflow --play \S+", play),
    (r"build/ringflow-record .*\.gif", recorder_gif),
    (r"build/ringflow-record .*\.mp4", recorder_video),
    (r"build/ringflow", skipped("opens a window where there is a display: the window's own "
                                "tests start it")),
    (r"man -l build/man/ringflow\.6", man_page),
    (r"man ringflow", skipped("reads the installed manual: installed_tree checks the installed "
                              "pages with man")),
]


def readme_gif():
    """`make readme-gif` writes the animation that is committed, byte for byte."""
    r = subprocess.run(["make", "-s", "-n", "-C", SOURCE, "readme-gif", f"BUILD={BUILD}"],
                       capture_output=True, text=True)
    line = next((l for l in r.stdout.splitlines() if "ringflow-record" in l
                 and "docs/ringflow.gif" in l), None)
    check(line is not None, f"make readme-gif runs the recorder: {r.stderr.strip()}")
    if line is None:
        return
    made = os.path.abspath("readme.gif")
    r = subprocess.run(line.replace("docs/ringflow.gif", made), shell=True, cwd=SOURCE,
                       capture_output=True, text=True)
    same = r.returncode == 0 and open(made, "rb").read() == open(
        os.path.join(SOURCE, "docs/ringflow.gif"), "rb").read()
    check(same, "make readme-gif makes docs/ringflow.gif as committed (run it, and commit the "
          "file, where the GIF writer changed): " + r.stderr.strip())
    docs = open(os.path.join(SOURCE, "docs/recorder.md")).read()
    shown = line.replace(BUILD + "/", "build/")
    check(shown.strip() in docs, f"docs/recorder.md shows the command as make runs it: {shown}")


def main():
    blocks, spans = documented_commands()
    commands = [c for c in blocks if not c.startswith("ringflow ")] + spans
    scratch = tempfile.mkdtemp(prefix="ringflow-readme-")
    os.symlink(BUILD, os.path.join(scratch, "build"))
    os.chdir(scratch)
    synopsis([c for c in blocks if c.startswith("ringflow ")])
    for command in commands:
        how = next((h for pattern, h in COMMANDS if re.fullmatch(pattern, command)), None)
        if how is None:
            check(False, f"the README's command {command!r} is checked or named here")
        else:
            how(command)
    readme_gif()
    subprocess.run(["rm", "-rf", scratch])


main()
finish()
