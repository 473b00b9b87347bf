#!/bin/sh
# Measures what ringflow.exe and ringflow.scr cost under Wine beside the Linux window, in the
# same run: the CPU of one core over SECONDS (default 15) of each while it animates untouched,
# at 1280x960. The Linux window and ringflow.exe on a 1920x1080 Xvfb (with openbox, as Wine
# wants a window manager), ringflow.scr /s on a 1280x960 one; for Wine the program's own
# process and, apart, the wineserver's share.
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

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
percent() { echo "$1 $2 $(getconf CLK_TCK) $secs" | awk '{printf "%.2f", 100 * ($2 - $1) / $3 / $4}'; }
free_display() {
    n=$(( (($$ * 7) % 300) + 400 ))
    while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
}
# The newest process whose command line starts with $1 (Wine's loader keeps the program's
# Windows path there).
newest() { pgrep -n -f "^$1"; }
stop() { kill "$1" 2>/dev/null || true; sleep 1; }

measure() { # name pid [wineserver pid]
    sleep 3
    t0=$(cpu_ticks "$2") s0=${3:+$(cpu_ticks "$3")}
    sleep "$secs"
    t1=$(cpu_ticks "$2") s1=${3:+$(cpu_ticks "$3")}
    echo "$1: CPU $(percent "$t0" "$t1")% of one core over $secs s${3:+ (wineserver $(percent "$s0" "$s1")%)}"
}

screen() { # size: starts Xvfb and openbox on display n
    free_display
    Xvfb :$n -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    DISPLAY=:$n openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    sleep 0.5
}
unscreen() { kill $wm $xvfb; wait $wm $xvfb 2>/dev/null || true; }

screen 1920x1080
DISPLAY=:$n wineboot -i >/dev/null 2>&1
DISPLAY=:$n "$ringflow" --size 1280x960 &
pid=$!
measure "Linux window 1280x960 (X11)" $pid
kill -TERM $pid; wait $pid || true

DISPLAY=:$n wine "$exe" --size 1280x960 &
sleep 1
measure "ringflow.exe under Wine, window 1280x960" "$(newest "$exe")" "$(pgrep -n wineserver)"
stop "$(newest "$exe")"
unscreen

screen 1280x960
DISPLAY=:$n wine "$scr" /s &
sleep 1
measure "ringflow.scr /s under Wine, 1280x960" "$(newest "$scr")" "$(pgrep -n wineserver)"
stop "$(newest "$scr")"
unscreen
