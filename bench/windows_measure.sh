#!/bin/sh
# Measures what ringflow.exe and ringflow.scr cost under Wine beside the Linux window, in the
# same run: the CPU of one core over SECONDS (default 15) of each while it animates untouched,
# at 1280x960. The Linux window and ringflow.exe on a 1920x1080 Xvfb (with openbox, as Wine
# wants a window manager), ringflow.scr /s on a 1280x960 one; for Wine the program's own
# process and, apart, what else works for it: the wineserver and winedevice.exe of this
# script's own prefix (other Wine prefixes on the machine are left out), and the X server.
# Usage: bench/windows_measure.sh [BUILD_DIR] [WINDOWS_BUILD_DIR] [SECONDS]
set -eu
build=${1:-build}
wbuild=${2:-build-windows}
secs=${3:-15}
ringflow=$(realpath "$build/ringflow")
exe=$(realpath "$wbuild/ringflow.exe")
scr=$(realpath "$wbuild/ringflow.scr")
tmp=$(mktemp -d)
export WINEPREFIX=$tmp/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$tmp"' EXIT

. "$(dirname "$0")/lib.sh"
# The processes of this script's prefix whose command line starts with $1: Wine's loader keeps
# the program's Windows path there.
of_prefix() {
    for p in $(pgrep -f "^$1"); do
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$p"
    done
}
stop() { kill "$@" 2>/dev/null || true; sleep 1; }

measure() { # name [wine]: the program's processes in $own; for Wine, its helpers found anew
    sleep 3
    helpers=""
    [ $# -gt 1 ] && helpers="$(of_prefix wineserver) $(of_prefix 'C:\\windows\\system32\\winedevice.exe')"
    # shellcheck disable=SC2086 # lists of pids
    t0=$(sched_ns $own) h0=$(sched_ns $helpers) x0=$(sched_ns $xvfb)
    sleep "$secs"
    # shellcheck disable=SC2086
    t1=$(sched_ns $own) h1=$(sched_ns $helpers) x1=$(sched_ns $xvfb)
    wine_part=""
    [ $# -gt 1 ] && wine_part=", wineserver and winedevice.exe $(share "$h0" "$h1" "$secs")%"
    echo "$1: CPU $(share "$t0" "$t1" "$secs")% of one core over $secs s$wine_part, X server $(share "$x0" "$x1" "$secs")%"
}

screen() { # size: starts Xvfb and openbox on a free display
    start_xvfb "${1}x24"
    DISPLAY=$display openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    sleep 0.5
}
unscreen() { kill $wm $xvfb; wait $wm $xvfb 2>/dev/null || true; }

screen 1920x1080
DISPLAY=$display wineboot -i >/dev/null 2>&1
DISPLAY=$display "$ringflow" --size 1280x960 &
own=$!
measure "Linux window 1280x960 (X11)"
kill -TERM $own; wait $own || true

DISPLAY=$display wine "$exe" --size 1280x960 &
sleep 1
own=$(of_prefix "$exe")
measure "ringflow.exe under Wine, window 1280x960" wine
stop $own
unscreen

screen 1280x960
DISPLAY=$display wine "$scr" /s &
sleep 1
own=$(of_prefix "$scr")
measure "ringflow.scr /s under Wine, 1280x960" wine
stop $own
unscreen
