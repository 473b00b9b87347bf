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
. "$(dirname "$0")/lib.sh"
percent() { share "$1" "$2" "$secs"; }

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
r0=$(sched_ns $renderer); g0=$(sched_ns $gpu); b0=$(sched_ns $main)
sleep "$secs"
# shellcheck disable=SC2086
r1=$(sched_ns $renderer); g1=$(sched_ns $gpu); b1=$(sched_ns $main)
kill "$browser"; wait "$browser" 2>/dev/null || true
echo "page 1280x960 in headless Chromium: renderer $(percent "$r0" "$r1")%, GPU process $(percent "$g0" "$g1")%, browser $(percent "$b0" "$b1")% of one core over $secs s"

# The window, as bench/measure.sh measures it.
start_xvfb 1920x1080x24
DISPLAY=$display "$ringflow" --size 1280x960 2>/dev/null &
pid=$!
sleep 2
t0=$(sched_ns $pid)
sleep "$secs"
t1=$(sched_ns $pid)
kill -TERM $pid; wait $pid 2>/dev/null || true
stop_pid $xvfb
echo "window 1280x960 on Xvfb: $(percent "$t0" "$t1")% of one core over $secs s"

echo "page size: $(stat -c %s "$page") bytes, $(gzip -9 -c "$page" | wc -c) gzipped"
