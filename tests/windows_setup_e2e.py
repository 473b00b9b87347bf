#!/usr/bin/python3
"""End to end: the setup program under Wine, in a fresh private prefix on a private Xvfb.
Installs silently for all users, then for the current user as the screensaver over one chosen
before; each time the files, the shortcut and the Uninstall values are checked, the install is
run again (one entry, nothing changed), and the entry's QuietUninstallString is run: the
prefix's files and registry must then be as they were before the install. Every difference
is printed.

Usage: windows_setup_e2e.py BUILD_WINDOWS_DIR"""
import glob
import hashlib
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

from harness import check, finish, grab, start_xvfb, wait_exit, wait_until
from screen import Layout, ring_colours

BUILD = sys.argv[1]
SETUP = (glob.glob(os.path.join(BUILD, "ringflow-*-setup.exe")) or [None])[0]
SCREEN = (1024, 768)
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"


# The prefix as files and registry, and the differences between two of them.

def files_of(prefix):
    """drive_c: each path (relative, '/') -> 'dir', 'link TARGET' or the content's SHA-1."""
    root, out = os.path.join(prefix, "drive_c"), {}
    for d, dirs, names in os.walk(root):
        for n in dirs + names:
            p = os.path.join(d, n)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                out[rel] = "link " + os.readlink(p)
            elif os.path.isdir(p):
                out[rel] = "dir"
            else:
                with open(p, "rb") as f:
                    out[rel] = hashlib.sha1(f.read()).hexdigest()
    return out


def registry_of(path, hive):
    """A Wine registry file: key ('HKLM\\...') -> {value name: data as written}. A key the
    file leaves implied (it has subkeys but no values) is there too, with no values."""
    keys = {}
    key = None
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read().replace("\\\n  ", "")
    for line in text.split("\n"):
        m = re.match(r"\[(.*)\](?: \d+)?$", line)
        if m:
            key = hive + "\\" + m.group(1).replace("\\\\", "\\")
            keys.setdefault(key, {})
            parent = key
            while "\\" in parent:
                parent = parent.rsplit("\\", 1)[0]
                keys.setdefault(parent, {})
        elif key and line and line[0] in '"@':
            m = re.match(r'(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
            if m:
                keys[key][m.group(1)] = m.group(2)
    return keys


def snapshot(env):
    """The prefix once every program in it has ended and Wine has written its registry."""
    subprocess.run(["wineserver", "-w"], env=env, timeout=120)
    prefix = env["WINEPREFIX"]
    reg = {}
    for name, hive in (("system.reg", "HKLM"), ("user.reg", "HKCU"), ("userdef.reg", "HKU\\.Default")):
        reg.update(registry_of(os.path.join(prefix, name), hive))
    return {"files": files_of(prefix), "registry": reg}


def differences(a, b, noise=frozenset()):
    """What changed from snapshot a to b, one line each, without the (key, value) pairs in
    `noise`; returns (changes, the noise lines left out)."""
    out, left_out = [], []
    fa, fb = a["files"], b["files"]
    for p in sorted(set(fa) | set(fb)):
        if fa.get(p) != fb.get(p):
            sign = "+" if p not in fa else "-" if p not in fb else "~"
            out.append(f"{sign} C:\\{p.replace('/', chr(92))}")
    ra, rb = a["registry"], b["registry"]
    for k in sorted(set(ra) | set(rb)):
        if k not in ra or k not in rb:
            values = rb[k] if k in rb else ra[k]
            out.append(f"{'+' if k not in ra else '-'} [{k}]" +
                       "".join(f"\n      {v}={d}" for v, d in sorted(values.items())))
            continue
        for v in sorted(set(ra[k]) | set(rb[k])):
            if ra[k].get(v) != rb[k].get(v):
                line = f"~ [{k}] {v}: {ra[k].get(v, '(none)')} -> {rb[k].get(v, '(none)')}"
                (left_out if (k, v) in noise else out).append(line)
    return out, left_out


def changed_values(a, b):
    """The (key, value) pairs that differ between two snapshots of keys both have."""
    ra, rb = a["registry"], b["registry"]
    return {(k, v) for k in set(ra) & set(rb) for v in set(ra[k]) | set(rb[k])
            if ra[k].get(v) != rb[k].get(v)}


def show(title, lines):
    print(f"{title}:" + ("".join(f"\n    {line}" for line in lines) if lines else " none"))


def reg_string(data):
    """A REG_SZ as Wine writes it ("..." with \\ and \" escaped), or None for another type."""
    m = re.match(r'"((?:[^"\\]|\\.)*)"$', data or "")
    return re.sub(r"\\(.)", r"\1", m.group(1)) if m else None


def reg_dword(data):
    m = re.match(r"dword:([0-9a-f]{8})$", data or "")
    return int(m.group(1), 16) if m else None


# Wine.

class Wine:
    def __init__(self, name, prefix):
        self.env = dict(os.environ, DISPLAY=name, WINEPREFIX=prefix, WINEARCH="win64",
                        WINEDEBUG="-all",
                        # No Linux menu entries made outside the prefix for the shortcut.
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.prefix = prefix

    def run(self, *args, timeout=120):
        return subprocess.run(["wine", *args], env=self.env, capture_output=True,
                              timeout=timeout).returncode

    def command_line(self, line, timeout=120):
        """A command line as Windows runs it, e.g. an UninstallString: the quoted program, then
        the rest as it is (Wine joins arguments without spaces unquoted, so nothing changes)."""
        m = re.match(r'"([^"]+)"\s*(.*)$', line)
        return self.run(m.group(1), *m.group(2).split(), timeout=timeout)

    def path(self, windows_path):
        """The Linux path of C:\\..."""
        return os.path.join(self.prefix, "drive_c", *windows_path[3:].split("\\"))


# The screensaver, as installed.

def all_windows(w):
    try:
        children = w.query_tree().children
    except Exception:
        return []
    return [c for child in children for c in [child, *all_windows(child)]]


def find_window(d, name, size=None, timeout=15.0):
    end = time.time() + timeout
    while time.time() < end:
        for w in all_windows(d.screen().root):
            try:
                if (w.get_wm_name() == name and w.get_attributes().map_state == X.IsViewable
                        and size in (None, (w.get_geometry().width, w.get_geometry().height))):
                    return w
            except Exception:
                pass
        time.sleep(0.05)
    return None


def follows_palette(colours):
    """Each ring one step darker (6-bit) per channel than the ring inside it, never below 0."""
    c6 = [tuple(v >> 2 for v in c) for c in colours if c is not None]
    return len(c6) > 48 and all(c6[k + 1][c] == max(c6[k][c] - 1, 0)
                                for k in range(len(c6) - 1) for c in range(3))


def saver_runs(wine, scr):
    """The installed screensaver, started as Windows starts it (/s): the rings on the whole
    screen until a key."""
    d = display.Display(wine.env["DISPLAY"])
    p = subprocess.Popen(["wine", scr, "/s"], env=wine.env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    w = find_window(d, "ringflow", SCREEN)
    check(w is not None, f"the installed {scr} /s covers the screen")
    if w is None:
        p.kill()
        d.close()
        return
    layout = Layout(*SCREEN)
    check(wait_until(lambda: follows_palette(ring_colours(grab(d.screen().root), layout))),
          "and draws the rings")
    w.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    subprocess.run(["xdotool", "key", "a"], env=wine.env, check=True)
    status = wait_exit(p, 10)
    check(status == 0, f"a key ends it with status 0 ({status})")
    d.close()
    # Until Wine has let go of its file too, which the setup run next writes over.
    subprocess.run(["wineserver", "-w"], env=wine.env, timeout=120)


def refused_while_running(wine, runs, key, installed, noise):
    """The setup and the silent uninstall while a program of the install runs (each of `runs`:
    the Windows path and its arguments, then which of the two to try): each ends with status
    32 and changes nothing, and once the program has ended the prefix is as it was."""
    d = display.Display(wine.env["DISPLAY"])
    quiet = reg_string(installed["registry"][key]['"QuietUninstallString"'])
    for program, args, tries in runs:
        p = subprocess.Popen(["wine", program, *args], env=wine.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        name = program.rsplit("\\", 1)[1]
        running = find_window(d, "ringflow") is not None
        check(running, f"{name} {' '.join(args)} runs")
        statuses = {}
        if running:
            if "setup" in tries:
                statuses["setup"] = wine.run(SETUP, "/S")
            if "uninstall" in tries:
                statuses["uninstall"] = wine.command_line(quiet)
        p.kill()
        p.wait()
        changes, _ = differences(installed, snapshot(wine.env), noise)
        check(running and set(statuses.values()) == {32} and not changes,
              f"while {name} runs, {' and '.join(tries)} end with 32 and change nothing "
              f"({statuses}, {changes or 'no change'})")
    d.close()


# One install, checked, installed again, and uninstalled.

def entries(snap):
    """The Uninstall keys, in either hive, whose DisplayName is ringflow."""
    return [k for k, values in snap["registry"].items()
            if re.match(r"HK(LM|CU)\\" + re.escape(UNINSTALL) + r"\\[^\\]+$", k)
            and reg_string(values.get('"DisplayName"')) == "ringflow"]


def install_round(wine, what, args, hive, folder, saver_dir, start_menu, noise, version,
                  screensaver_before=None):
    print(f"--- {what}: {os.path.basename(SETUP)} {' '.join(args)}")
    before = snapshot(wine.env)
    status = wine.run(SETUP, *args)
    installed = snapshot(wine.env)
    check(status == 0, f"{what}: the silent setup ends with status 0 ({status})")
    changes, _ = differences(before, installed, noise)
    show("the install's changes", changes)

    # The files, in their places, and nothing else among the files.
    scr = saver_dir + "\\ringflow.scr"
    link = start_menu + "\\ringflow.lnk"
    want = {folder: "dir", folder + "\\ringflow.exe": os.path.join(BUILD, "ringflow.exe"),
            folder + "\\LICENSE.txt": os.path.join(BUILD, "zip", "LICENSE.txt"),
            folder + "\\README.txt": os.path.join(BUILD, "zip", "README.txt"),
            scr: os.path.join(BUILD, "ringflow.scr"), folder + "\\uninstall.exe": None,
            link: None}
    added = {line[2:] for line in changes if line.startswith("+ C:\\")}
    made = {p for p in added if p not in want and installed["files"].get(
        p[3:].replace("\\", "/")) == "dir" and folder.startswith(p + "\\")}
    check(added - made == set(want), f"the files added are exactly {sorted(want)}"
          f"{' (and the folders above: ' + ', '.join(sorted(made)) + ')' if made else ''}")
    same = [p for p, source in want.items() if source and source != "dir" and
            os.path.exists(wine.path(p)) and open(wine.path(p), "rb").read() ==
            open(source, "rb").read()]
    check(len(same) == sum(1 for s in want.values() if s and s != "dir"),
          f"the programs, the licence and the README are the build's ({len(same)} files)")
    texts = {}
    for name in ("LICENSE.txt", "README.txt"):
        with open(wine.path(folder + "\\" + name), "rb") as f:
            texts[name] = f.read()
    check(all(b"\r\n" in t and b"\n" not in t.replace(b"\r\n", b"") for t in texts.values()),
          "the licence and the README have Windows' line ends")
    readme = texts["README.txt"].decode()
    setup_name = os.path.basename(SETUP)
    check(setup_name in readme and readme.index(setup_name) < readme.find("ringflow.exe"),
          f"the README names {setup_name} before the programs")
    target = (folder + "\\ringflow.exe").encode()
    with open(wine.path(link), "rb") as f:
        lnk = f.read()
    check(lnk[:4] == b"L\0\0\0" and (target in lnk or target.decode().encode("utf-16-le") in lnk),
          f"the Start menu shortcut {link} points at {target.decode()}")

    # The Uninstall entry: every value.
    key = f"{hive}\\{UNINSTALL}\\ringflow"
    values = installed["registry"].get(key, {})
    print(f"[{key}]")
    for v, d in sorted(values.items()):
        print(f"    {v}={d}")
    sizes = sum(os.path.getsize(wine.path(p)) for p in want if want[p] != "dir" and p != link)
    quiet = f'"{folder}\\uninstall.exe" /S _?={folder}'
    expect = {'"DisplayName"': ("s", "ringflow"), '"DisplayVersion"': ("s", version),
              '"Publisher"': ("s", "the ringflow authors"),
              '"DisplayIcon"': ("s", folder + "\\ringflow.exe"),
              '"InstallLocation"': ("s", folder),
              '"UninstallString"': ("s", f'"{folder}\\uninstall.exe" _?={folder}'),
              '"QuietUninstallString"': ("s", quiet),
              '"EstimatedSize"': ("d", math.ceil(sizes / 1024)),
              '"NoModify"': ("d", 1), '"NoRepair"': ("d", 1)}
    got = {v: ("s", reg_string(d)) if reg_string(d) is not None else ("d", reg_dword(d))
           for v, d in values.items()}
    wrong = {v: (got.get(v), e) for v, e in expect.items() if got.get(v) != e}
    check(not wrong and set(got) == set(expect),
          f"the Uninstall entry in {hive} has exactly the values wanted ({wrong or 'all right'})")
    check(entries(installed) == [key], f"one entry in Apps ({entries(installed)})")

    desktop = installed["registry"].get(r"HKCU\Control Panel\Desktop", {})
    if screensaver_before is not None:
        check(reg_string(desktop.get('"SCRNSAVE.EXE"')) == scr and
              reg_string(desktop.get('"ScreenSaveActive"')) == "1",
              f"ringflow is the screensaver ({desktop.get(chr(34) + 'SCRNSAVE.EXE' + chr(34))})")
    else:
        check(not any("Control Panel" in line for line in changes),
              "the screensaver setting is left alone")
    if hive == "HKLM":
        saver_runs(wine, scr)

    # Again, over itself: the same entry, the same files, nothing else changed (but the
    # shortcut, which holds the times of the file it points at, written again).
    status = wine.run(SETUP, *args)
    again = snapshot(wine.env)
    changes, _ = differences(installed, again, noise)
    check(status == 0 and entries(again) == [key],
          f"installing again: status 0 and still one entry ({status}, {entries(again)})")
    show("installing again changed", changes)
    check(not [c for c in changes if c != "~ " + link],
          "installing again changes no other file and no key")
    if hive == "HKLM":
        refused_while_running(wine, [(folder + "\\ringflow.exe", [], ["setup", "uninstall"]),
                                     (scr, ["/s"], ["uninstall"])], key, again, noise)

    # The silent uninstall, as Settings > Apps runs it.
    status = wine.command_line(reg_string(again["registry"][key]['"QuietUninstallString"']))
    after = snapshot(wine.env)
    check(status == 0, f"the QuietUninstallString ends with status 0 ({status})")
    changes, left_out = differences(before, after, noise)
    show("files and registry after the uninstall, against before the install", changes)
    show("left out: what Wine itself changes in every session", left_out)
    check(not changes, f"{what}: after the uninstall the prefix is as it was before the install")


def older_setup(version, out_dir):
    """The setup program as an older version made it: the same script and files, built by the
    build's makensis under another version number; None without makensis."""
    cache = {}
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"(\w+):\w+=(.*)$", line.rstrip("\n"))
            if m:
                cache[m.group(1)] = m.group(2)
    makensis = cache.get("MAKENSIS")
    if not makensis or not os.path.exists(makensis):
        return None
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, f"ringflow-{version}-setup.exe")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows", "setup.nsi")
    defines = {"VERSION": version, "PROGRAM": os.path.join(BUILD, "ringflow.exe"),
               "SCREENSAVER": os.path.join(BUILD, "ringflow.scr"), "ICON": cache["RINGFLOW_ICO"],
               "LICENSE": os.path.join(BUILD, "zip", "LICENSE.txt"),
               "README": os.path.join(BUILD, "zip", "README.txt"),
               "PUBLISHER": "the ringflow authors", "COPYRIGHT": "Copyright the ringflow authors",
               "OUTFILE": out}
    subprocess.run([makensis, "-V1", *(f"-D{k}={v}" for k, v in defines.items()), script],
                   check=True, timeout=120)
    return out


def upgrade_round(wine, old_setup, old_version, version, noise):
    """An older version installed for all users as the screensaver, then this one over it
    without the option: one entry, of this version, with this build's files; the uninstall
    leaves the prefix as before the older version came, its screensaver setting too."""
    print(f"--- over {old_version}: {os.path.basename(old_setup)} /S /ScreenSaver, then "
          f"{os.path.basename(SETUP)} /S")
    key = f"HKLM\\{UNINSTALL}\\ringflow"
    before = snapshot(wine.env)
    status = wine.run(old_setup, "/S", "/ScreenSaver")
    old = snapshot(wine.env)
    check(status == 0 and reg_string(old["registry"].get(key, {}).get('"DisplayVersion"'))
          == old_version, f"{old_version} installs ({status})")
    status = wine.run(SETUP, "/S")
    new = snapshot(wine.env)
    values = new["registry"].get(key, {})
    check(status == 0 and entries(new) == [key] and
          reg_string(values.get('"DisplayVersion"')) == version,
          f"{version} over it: status 0, one entry, of {version} ({status}, {entries(new)}, "
          f"{values.get(chr(34) + 'DisplayVersion' + chr(34))})")
    changes, _ = differences(old, new, noise)
    show("the upgrade's changes", changes)
    check(all(c.startswith("~ ") for c in changes) and
          {c for c in changes if "[" in c} == {f'~ [{key}] "DisplayVersion": "{old_version}" -> '
                                                f'"{version}"'},
          "it adds nothing and removes nothing; of the keys only the version changes")
    desktop = new["registry"].get(r"HKCU\Control Panel\Desktop", {})
    check(reg_string(desktop.get('"SCRNSAVE.EXE"')) == "C:\\windows\\system32\\ringflow.scr",
          "ringflow is still the screensaver")
    status = wine.command_line(reg_string(values['"QuietUninstallString"']))
    after = snapshot(wine.env)
    changes, _ = differences(before, after, noise)
    show("files and registry after the uninstall, against before the older version", changes)
    check(status == 0 and not changes,
          f"after the uninstall ({status}) the prefix is as it was before {old_version}")


def main():
    if SETUP is None:
        print(f"no setup program in {BUILD}: run make windows")
        sys.exit(77)
    version = re.search(r"ringflow-(.*)-setup\.exe$", SETUP).group(1)
    print(f"{SETUP}: {os.path.getsize(SETUP)} bytes")
    server, name = start_xvfb(screen=f"{SCREEN[0]}x{SCREEN[1]}x24")
    prefix = tempfile.mkdtemp(prefix="ringflow-setup-wine-")
    wm = None
    try:
        wine = Wine(name, prefix)
        subprocess.run(["wineboot", "-i"], env=wine.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180)
        # A window manager, as a desktop has, so that Wine sees the screensaver's window go.
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=wine.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # What Wine changes by itself in a session of a windowed program (its first session
        # after the prefix was made changes more): left out of every comparison.
        wine.run("rundll32.exe", "user32.dll,MessageBeep")
        a = snapshot(wine.env)
        wine.run("rundll32.exe", "user32.dll,MessageBeep")
        noise = frozenset(changed_values(a, snapshot(wine.env)))
        show("what Wine changes in every session", sorted(f"[{k}] {v}" for k, v in noise))

        users = [u for u in os.listdir(os.path.join(prefix, "drive_c", "users")) if u != "Public"]
        home = f"C:\\users\\{users[0]}"
        # Wine's user is an administrator: /S alone installs for all users.
        install_round(wine, "for all users", ["/S"], "HKLM", "C:\\Program Files\\ringflow",
                      "C:\\windows\\system32",
                      "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", noise, version)
        # Over a screensaver chosen before, which the uninstall must put back.
        wine.run("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "SCRNSAVE.EXE", "/d",
                 r"C:\windows\system32\scrnsave.scr", "/f")
        install_round(wine, "for the current user, as the screensaver",
                      ["/S", "/CurrentUser", "/ScreenSaver"], "HKCU",
                      f"{home}\\AppData\\Local\\Programs\\ringflow",
                      f"{home}\\AppData\\Local\\Programs\\ringflow",
                      f"{home}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
                      noise, version, screensaver_before=r"C:\windows\system32\scrnsave.scr")
        old_setup = older_setup("0.9.0", prefix + "-old")
        if old_setup:
            upgrade_round(wine, old_setup, "0.9.0", version, noise)
        else:
            print("no makensis in the build's cache: the upgrade from an older version is not tried")
    finally:
        if wm:
            wm.terminate()
            wm.wait()
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                       stderr=subprocess.DEVNULL)
        server.terminate()
        server.wait()
        shutil.rmtree(prefix, ignore_errors=True)
        shutil.rmtree(prefix + "-old", ignore_errors=True)
    finish()


main()
