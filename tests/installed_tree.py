"""Installs the build into a scratch DESTDIR (or unpacks the Debian package) and checks the
tree as a user's desktop and a packager's tools see it: every file in its place, the
validators silent, the screensaver's link leading to the program, the icons the sizes their
folders say.

    installed_tree.py CMAKE BUILD_DIR PREFIX   (the prefix the build was configured with)
    installed_tree.py --deb PACKAGE.deb [EMULATOR]   (EMULATOR: what runs a package built
                                                      for another processor, qemu-aarch64)"""
import gzip
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from harness import Png, check, finish

APP_ID = "io.github.ringflow.Ringflow"
SIZES = [16, 24, 32, 48, 64, 128, 256]


EMULATOR = sys.argv[3:4] if sys.argv[1] == "--deb" else []


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def run_program(*args, **kw):
    """One of the tree's programs, under the emulator where the package is another
    processor's."""
    return run(*EMULATOR, *args, **kw)


def main():
    dest = tempfile.mkdtemp(prefix="ringflow-install-")
    if sys.argv[1] == "--deb":
        prefix = "/usr"
        r = run("dpkg-deb", "-x", sys.argv[2], dest)
        check(r.returncode == 0, "dpkg-deb unpacks the package: " + r.stderr.strip())
    else:
        cmake, build, prefix = sys.argv[1:4]
        r = run(cmake, "--install", build, env={**os.environ, "DESTDIR": dest})
        check(r.returncode == 0, "cmake --install succeeds: " + r.stderr.strip())
    usr = dest + prefix
    # The package compresses the manual pages.
    found = {os.path.relpath(os.path.join(d, f), usr).removesuffix(".gz")
             for d, _, files in os.walk(usr) for f in files}
    bindir = next((os.path.dirname(p) for p in found if p.endswith("/ringflow")
                   and not p.startswith("libexec")), "bin")
    wanted = [f"{bindir}/ringflow", f"{bindir}/ringflow-record",
              f"share/applications/{APP_ID}.desktop", f"share/metainfo/{APP_ID}.metainfo.xml",
              "share/man/man6/ringflow.6", "share/man/man6/ringflow-record.6",
              "libexec/xscreensaver/ringflow", "share/xscreensaver/config/ringflow.xml",
              "share/applications/screensavers/ringflow.desktop"]
    wanted += [f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in SIZES]
    for path in wanted:
        check(path in found, f"installed: {path}")

    def at(path):
        path = os.path.join(usr, path)
        return path + ".gz" if os.path.exists(path + ".gz") else path

    r = run("desktop-file-validate", at(f"share/applications/{APP_ID}.desktop"))
    check(r.returncode == 0 and r.stdout + r.stderr == "",
          "desktop-file-validate passes the desktop entry silently: " + r.stdout + r.stderr)
    # A screensaver's entry has no main category, as those of Debian's screensavers: the
    # validator's hint about that is all it may say.
    r = run("desktop-file-validate", at("share/applications/screensavers/ringflow.desktop"))
    said = [line for line in (r.stdout + r.stderr).splitlines()
            if "does not contain a registered main category" not in line]
    check(r.returncode == 0 and not said, "the screensaver's desktop entry is valid: " + str(said))
    r = run("appstreamcli", "validate", "--no-net", at(f"share/metainfo/{APP_ID}.metainfo.xml"))
    check(r.returncode == 0 and "I:" not in r.stdout and "W:" not in r.stdout
          and "E:" not in r.stdout, "appstreamcli validate passes: " + r.stdout.strip())
    r = run_program(at(f"{bindir}/ringflow"), "--version")
    version = r.stdout.removeprefix("ringflow ").strip()
    release = ET.parse(at(f"share/metainfo/{APP_ID}.metainfo.xml")).find("releases/release")
    check(release is not None and release.get("version") == version,
          f"the metainfo's release is the program's version, {version}")
    for page in ["ringflow.6", "ringflow-record.6"]:
        r = run("man", "--warnings", "-l", at("share/man/man6/" + page),
                env={**os.environ, "MANWIDTH": "80"})
        check(r.returncode == 0 and r.stderr == "", f"man --warnings is silent on {page}: "
              + r.stderr.strip())
        # The source, as rendering may break a long word across lines.
        source = at("share/man/man6/" + page)
        with (gzip.open if source.endswith(".gz") else open)(source, "rt") as f:
            text = f.read().replace("\\-", "-")
        options = ["--seed", "--help", "--version"] + (
            ["--fullscreen", "--size", "--terminal", "--root", "--window-id",
             "XSCREENSAVER_WINDOW", "DISPLAY", "WAYLAND_DISPLAY", "TZ", "TERM", "COLORTERM",
             "129", "130", "143"] if page == "ringflow.6" else ["--frames", "--keys", "--scale"])
        missing = [o for o in options if o not in text]
        check(not missing, f"{page} covers every option: missing {missing}")
        check(f'"ringflow {version}"' in text, f"{page} is of version {version}")

    entry = open(at(f"share/applications/{APP_ID}.desktop")).read()
    check(f"\nExec={prefix}/{bindir}/ringflow\n" in entry,
          "the desktop entry starts the installed program")
    hack = at("libexec/xscreensaver/ringflow")
    check(os.path.islink(hack) and not os.path.isabs(os.readlink(hack))
          and os.path.realpath(hack) == os.path.realpath(at(f"{bindir}/ringflow")),
          "the screensaver is a relative link to the installed program")
    r = run_program(hack, "--version")
    check(r.returncode == 0 and r.stdout.startswith("ringflow "), "the link runs the program")
    saver = ET.parse(at("share/xscreensaver/config/ringflow.xml")).getroot()
    check(saver.tag == "screensaver" and saver.get("name") == "ringflow"
          and saver.find("command").get("arg") == "--root",
          "XScreenSaver's settings file names the hack and starts it with --root")
    entry = open(at("share/applications/screensavers/ringflow.desktop")).read()
    check(f"\nExec={prefix}/libexec/xscreensaver/ringflow --root\n" in entry,
          "the screensaver's desktop entry starts the hack with --root")

    as_xscreensaver_reads_it(dest, prefix, bindir)
    the_recorder_finds_its_video_writer(usr, bindir, found)

    for n in SIZES:
        try:
            png = Png(at(f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"))
            w, h, colour = png.width, png.height, png.colour
        except (OSError, ValueError) as e:
            w = h = colour = e
        check((w, h) == (n, n) and colour == 6,
              f"icon {n}x{n} is an RGBA PNG of that size (is {w}x{h}, colour type {colour})")
    if sys.argv[1] != "--deb":
        as_uninstall_leaves_it(cmake, build, dest, prefix)
    subprocess.run(["rm", "-rf", dest])


def files_under(top):
    return {os.path.relpath(os.path.join(d, f), top)
            for d, _, files in os.walk(top) for f in files}


def as_uninstall_leaves_it(cmake, build, dest, prefix):
    """`make uninstall` takes away what the install wrote under the DESTDIR it is given, and
    nothing else: not another program's file beside ours, not a second install elsewhere."""
    usr = dest + prefix
    os.makedirs(usr + "/share/applications", exist_ok=True)
    with open(usr + "/share/applications/other.desktop", "w") as f:
        f.write("[Desktop Entry]\n")
    other = tempfile.mkdtemp(prefix="ringflow-install-")
    r = run(cmake, "--install", build, env={**os.environ, "DESTDIR": other})
    before = files_under(other)
    script = os.path.join(os.path.dirname(__file__), "..", "cmake", "uninstall.sh")
    # DESTDIR relative to where it is run, as a user types it.
    r = run(script, build, cwd=os.path.dirname(dest),
            env={**os.environ, "DESTDIR": os.path.basename(dest), "CMAKE": cmake})
    check(r.returncode == 0 and "removed " + usr + "/bin/ringflow" in r.stdout,
          "the uninstall succeeds and says what it removed: " + r.stderr.strip())
    left = files_under(usr)
    check(left == {"share/applications/other.desktop"},
          f"the uninstall leaves only the file that was not ours: {sorted(left)[:5]}")
    folders = [d for d, _, _ in os.walk(usr) if os.path.basename(d) == "ringflow"]
    check(not folders, f"and none of ringflow's own folders: {folders}")
    check(files_under(other) == before and len(before) > 20,
          f"an install elsewhere is left whole ({len(before)} files)")
    subprocess.run(["rm", "-rf", other])


def the_recorder_finds_its_video_writer(usr, bindir, found):
    """FFmpeg is linked only into the module the recorder loads for a video: it is installed
    in a folder of its own under the libraries', and the installed recorder, however far from
    the build, finds it and writes a video; a PNG needs no FFmpeg."""
    modules = [p for p in found if re.fullmatch(r"lib(/[^/]+)?/ringflow/ringflow-video\.so", p)]
    check(len(modules) == 1, f"installed: the video writer under lib/ringflow ({modules})")
    record = os.path.join(usr, bindir, "ringflow-record")
    # Another processor's program: the libraries it names itself, as its loader is not ours.
    r = run("readelf", "-d", record) if EMULATOR else run("ldd", record)
    check(r.returncode == 0 and "libav" not in r.stdout,
          "the recorder itself links none of FFmpeg's libraries: " + r.stdout.strip())
    out = tempfile.mkdtemp(prefix="ringflow-video-")
    # Where nothing of the build can be found: the installed tree alone.
    r = run_program(record, "--seed", "1", "--frames", "3", "--size", "320x200", out + "/a.mkv",
            cwd=out, env={k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"})
    with open(out + "/a.mkv", "rb") as f:
        head = f.read(4) if r.returncode == 0 else b""
    check(head == b"\x1a\x45\xdf\xa3",
          "the installed recorder writes a Matroska video: " + r.stderr.strip())
    subprocess.run(["rm", "-rf", out])


def as_xscreensaver_reads_it(dest, prefix, bindir):
    """XScreenSaver runs `ringflow` from its own folder of hacks or through PATH, and describes
    it from the settings file in /usr/share/xscreensaver/config alone. Under /usr that is where
    the install puts them; under another prefix the link that docs/screensaver.md gives puts
    the file there."""
    path = ["/usr/libexec/xscreensaver", "/usr/local/bin", "/usr/bin", "/bin", "/usr/games"]
    found = next((d for d in path if os.access(dest + d + "/ringflow", os.X_OK)), None)
    check(found is not None, f"under {prefix}, XScreenSaver finds ringflow through its PATH "
          f"({found})")
    config = dest + "/usr/share/xscreensaver/config/ringflow.xml"
    if prefix != "/usr":
        readme = open(os.path.join(dest + prefix, "share/doc/ringflow/docs/screensaver.md")).read()
        link = next((line.split() for line in readme.splitlines()
                     if line.strip().startswith("sudo ln -s") and "xscreensaver/config" in line),
                    None)
        check(link is not None and link[3] == prefix + "/share/xscreensaver/config/ringflow.xml",
              f"docs/screensaver.md says how to link the settings file of a {prefix} install: "
              f"{link}")
        if link:  # as that line does, inside the tree
            at = dest + link[4]
            os.makedirs(at if at.endswith("/") else os.path.dirname(at), exist_ok=True)
            os.symlink(link[3], at + "ringflow.xml" if at.endswith("/") else at)
    # Read as XScreenSaver would, with the link's absolute target taken inside the tree.
    real = config
    while os.path.islink(real):
        to = os.readlink(real)
        real = dest + to if os.path.isabs(to) else os.path.join(os.path.dirname(real), to)
    ok = os.path.exists(real)
    saver = ET.parse(real).getroot() if ok else None
    check(ok and saver.get("name") == "ringflow" and saver.find("_description") is not None,
          "XScreenSaver's folder of settings holds ringflow's, with its description")


main()
finish()
