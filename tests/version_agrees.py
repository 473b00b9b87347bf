#!/usr/bin/env python3
"""The version is written once, in cmake/settings.cmake; the files that must also say it are
held against it here: debian/changelog's newest entry, and every file name of a download or a
package the README and docs/ give (ringflow_VERSION-1_amd64.deb, ringflow-VERSION-setup.exe...).

Usage: version_agrees.py SOURCE_DIR VERSION"""
import glob
import os
import re
import sys


def main():
    source, version = sys.argv[1:3]
    faults = []
    with open(os.path.join(source, "debian", "changelog"), encoding="utf-8") as f:
        first = f.readline()
    m = re.match(r"ringflow \(([^-)]+)-[^)]*\)", first)
    if not m or m.group(1) != version:
        faults.append(f"debian/changelog's newest entry is {first.strip()!r}, not of {version}")
    pages = [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    named = 0
    for page in pages:
        with open(page, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                for m in re.finditer(r"ringflow(?:-dbgsym)?[-_](\d+(?:\.\d+)+)", line):
                    named += 1
                    if m.group(1) != version:
                        faults.append(f"{os.path.relpath(page, source)}:{number}: {m.group(0)}, "
                                      f"not {version}")
    for fault in faults:
        print(fault)
    print(f"{named} file names in the README and docs/, and debian/changelog, against {version}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
