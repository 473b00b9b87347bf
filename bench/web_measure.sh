#!/bin/sh
# Measures what the page costs while it animates untouched in headless Chromium (1280 x 960):
# CPU of one core taken by its renderer and GPU processes and by the browser process, beside
# the window's under Xvfb; then the page's size, as it is and compressed.
# Usage: bench/web_measure.sh [BUILD_DIR] [WEB_BUILD_DIR] [SECONDS]
set -eu
build=${1:-build}
web=${2:-build-web}
secs=${3:-20}
ringflow=$(realpath "$build/ringflow")
page=$(realpath "$web/ringflow.html")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hz=$(getconf CLK_TCK)

# CPU time (user + system, in clock ticks) of the given processes together.
cpu_ticks() { for p in "$@"; do awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0; done | awk '{s += $1} END {print s}'; }
percent() { echo "$1 $2 $hz $secs" | awk '{printf "%.2f", 100 * ($2 - $1) / $3 / $4}'; }

# The page. Chromium's processes all carry the profile's folder; their --type tells them apart.
sandbox=""
[ "$(id -u)" -eq 0 ] && sandbox=--no-sandbox # Chromium refuses its sandbox as root
chromium --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-background-timer-throttling \
    --disable-renderer-backgrounding --disable-backgrounding-occluded-windows $sandbox \
    --user-data-dir="$tmp/profile" --window-size=1280,960 "file://$page?seed=1" \
    >/dev/null 2>&1 &
browser=$!
sleep 3
kind() { # processes of the given --type, or with none (the browser) for ""
    for p in $(pgrep -f -- "--user-data-dir=$tmp/profile"); do
        args=$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null) || continue
        case "$1:$args" in
        :*--type=*) ;;
        :*) echo "$p" ;;
        *--type="$1"*) echo "$p" ;;
        esac
    done | tr '\n' ' '
}
renderer=$(kind renderer); gpu=$(kind gpu-process); main=$(kind "")
# shellcheck disable=SC2086
r0=$(cpu_ticks $renderer); g0=$(cpu_ticks $gpu); b0=$(cpu_ticks $main)
sleep "$secs"
# shellcheck disable=SC2086
r1=$(cpu_ticks $renderer); g1=$(cpu_ticks $gpu); b1=$(cpu_ticks $main)
kill "$browser"; wait "$browser" 2>/dev/null || true
echo "page 1280x960 in headless Chromium: renderer $(percent "$r0" "$r1")%, GPU process $(percent "$g0" "$g1")%, browser $(percent "$b0" "$b1")% of one core over $secs s"

# The window, as bench/measure.sh measures it.
n=97
while [ -e /tmp/.X11-unix/X$n ]; do n=$((n + 1)); done
Xvfb :$n -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=:$n "$ringflow" --size 1280x960 2>/dev/null &
pid=$!
sleep 2
t0=$(cpu_ticks $pid)
sleep "$secs"
t1=$(cpu_ticks $pid)
kill -TERM $pid; wait $pid 2>/dev/null || true
kill $xvfb; wait $xvfb 2>/dev/null || true
echo "window 1280x960 on Xvfb: $(percent "$t0" "$t1")% of one core over $secs s"

echo "page size: $(stat -c %s "$page") bytes, $(gzip -9 -c "$page" | wc -c) gzipped"
