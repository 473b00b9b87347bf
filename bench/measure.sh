#!/bin/sh
# Measures what ringflow costs while it animates untouched: CPU of one core (from the
# scheduler's nanoseconds of every thread) and resident memory, in a window under weston
# (Wayland only: 1280 x 960 on the desktop shell and fullscreen 1600 x 1000 on the kiosk shell)
# and in a tmux terminal of 80 x 24; the recorder's speed and its output sizes; then, over
# several rounds, the X11 window and the screensaver beside their peer.
# Usage: bench/measure.sh [BUILD_DIR] [SECONDS]
set -eu
build=${1:-build}
secs=${2:-20}
ringflow=$(realpath "$build/ringflow")
record=$(realpath "$build/ringflow-record")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

. "$(dirname "$0")/lib.sh"
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

measure() { # name pid
    sleep 2
    t0=$(sched_ns "$2")
    sleep "$secs"
    t1=$(sched_ns "$2")
    echo "$1: CPU $(share "$t0" "$t1" "$secs")% of one core over $secs s, resident $(($(rss_kb "$2") / 1024)) MB"
}

# The window on Wayland: weston's x11 backend in the same Xvfb (pixman, as without a GPU).
if command -v weston >/dev/null; then
    start_xvfb 1920x1080x24
    runtime=$tmp/runtime
    mkdir -m 700 "$runtime"
    printf '[core]\nidle-time=0\n[shell]\npanel-position=none\n' >"$runtime/weston.ini"
    for shell in desktop kiosk; do
        if [ $shell = desktop ]; then size=1920x1080 args="--size 1280x960" name="window 1280x960"
        else size=1600x1000 args="" name="window fullscreen 1600x1000"; fi
        DISPLAY=$display XDG_RUNTIME_DIR=$runtime weston --backend=x11-backend.so --use-pixman \
            --shell=$shell-shell.so --width=${size%x*} --height=${size#*x} --socket=measure \
            --config="$runtime/weston.ini" >/dev/null 2>&1 &
        weston=$!
        sleep 1
        env -u DISPLAY WAYLAND_DISPLAY=measure XDG_RUNTIME_DIR=$runtime "$ringflow" $args &
        pid=$!
        measure "$name on weston ($shell shell)" $pid
        kill -TERM $pid; wait $pid || true
        kill $weston; wait $weston 2>/dev/null || true
    done
    stop_pid $xvfb
fi

# The terminal, in 24-bit colour; tmux counts the bytes it is sent.
sock=ringflow-measure-$$
tmux -L $sock -f /dev/null new-session -d -x 80 -y 24 \
    "env -u DISPLAY -u WAYLAND_DISPLAY COLORTERM=truecolor $ringflow --seed 1"
sleep 1
pid=$(pgrep -n -f "^$ringflow --seed 1\$")
tmux -L $sock pipe-pane -o "wc -c > $tmp/term-bytes"
measure "terminal 80x24 in tmux" "$pid"
tmux -L $sock pipe-pane
sleep 0.5
echo "terminal bytes a frame: $(awk -v s="$secs" '{printf "%.0f", $1 / (s + 2) / (1193182 / 65536)}' "$tmp/term-bytes")"
tmux -L $sock kill-server

# The recorder.
t() { /usr/bin/time -f "%e s" "$@" 2>&1 >/dev/null | tail -1; }
png_s=$(t "$record" --seed 1 --frames 1000000 "$tmp/a.png")
echo "recorder, 1,000,000 frames to PNG: $png_s, $(echo "$png_s" | awk '{printf "%.2f", $1}') µs a frame (its peer, one palette step's bare arithmetic, is ringflow_bench's BM_PaletteArithmetic)"
echo "recorder, 18,000 frames to GIF: $(t "$record" --seed 1 --frames 18000 "$tmp/a.gif")"
"$record" --seed 1 --frames 1 "$tmp/one.gif"
echo "GIF bytes per frame after the first: $((($(stat -c %s "$tmp/a.gif") - $(stat -c %s "$tmp/one.gif")) / 17999))"

# Each the median wall time of 15 runs, in seconds.
median_s() { # command...
    for i in $(seq 15); do
        s=$(date +%s%N)
        "$@" >/dev/null 2>&1
        e=$(date +%s%N)
        echo $((e - s))
    done | sort -n | sed -n 8p | awk '{printf "%.4f", $1 / 1e9}'
}

# The recorder's start-up: one frame to PNG, the whole process, its wall time and resident
# memory (FFmpeg's libraries are loaded only for a video).
one_s=$(median_s "$record" --seed 1 --frames 1 "$tmp/one.png")
one_kb=$(for i in $(seq 15); do /usr/bin/time -f "%M" "$record" --seed 1 --frames 1 "$tmp/one.png" 2>&1; done |
    sort -n | sed -n 8p)
echo "recorder, one frame to PNG (the whole process): $(echo "$one_s" | awk '{printf "%.1f", $1 * 1000}') ms, $((one_kb / 1024)) MiB resident (medians of 15)"

# The GIF beside its peer: 300 frames of seed 1, then gifsicle -O3 (a yardstick only, not a
# dependency) optimising that same file.
gif_s=$(median_s "$record" --seed 1 --frames 300 "$tmp/300.gif")
echo "GIF, 300 frames of --seed 1: $(stat -c %s "$tmp/300.gif") bytes in $gif_s s"
if command -v gifsicle >/dev/null; then
    o3_s=$(median_s gifsicle -O3 "$tmp/300.gif" -o "$tmp/300-O3.gif")
    echo "  gifsicle -O3 on that file: $(stat -c %s "$tmp/300-O3.gif") bytes in $o3_s s" \
        "($(echo "$o3_s $gif_s" | awk '{printf "%.1f", $1 / $2}') times the recorder's time)"
else
    echo "  gifsicle is not installed: no peer figure"
fi

# The window's presenting, beside its peer: ringflow's own CPU and the X server's (Xvfb) while
# it animates untouched, at the default 1280x960 on a 1920x1080 screen, filling a 3840x2160
# one, and as a screensaver on a 1920x1080 root, with resident memory; the peer fills the
# rectangle that changes, at the same pace, in memory of the same size, running beside the
# window over the same seconds, so that both meet the same machine. ROUNDS rounds (default
# 5), the cases alternated; each figure's min, median and max.
rounds=${ROUNDS:-5}
fill=$(realpath "$build/ringflow_fill")
window_round() { # screen size, drawn size, ringflow's options: appends "own server rss_mb peer"
    screen=$1 drawn=$2
    shift 2
    start_xvfb "${screen}x24"
    DISPLAY=$display "$ringflow" "$@" &
    pid=$!
    # shellcheck disable=SC2046 # the width and the height
    "$fill" $(echo "$drawn" | tr x ' ') $((secs + 4)) >/dev/null &
    peer=$!
    sleep 2
    a0=$(sched_ns $pid) x0=$(sched_ns $xvfb) p0=$(sched_ns $peer)
    sleep "$secs"
    a1=$(sched_ns $pid) x1=$(sched_ns $xvfb) p1=$(sched_ns $peer)
    rss=$(($(rss_kb $pid) / 1024))
    kill -TERM $pid; wait $pid || true
    wait $peer
    stop_pid $xvfb
    echo "$(share "$a0" "$a1" "$secs") $(share "$x0" "$x1" "$secs") $rss $(share "$p0" "$p1" "$secs")"
}
for i in $(seq "$rounds"); do
    window_round 1920x1080 1280x960 --size 1280x960 >>"$tmp/w1280"
    window_round 3840x2160 3840x2160 --size 3840x2160 >>"$tmp/w3840"
    window_round 1920x1080 1920x1080 --root >>"$tmp/root"
done
for f in w1280 w3840 root; do
    case $f in
    w1280) what="window 1280x960 on 1920x1080" ;;
    w3840) what="window filling 3840x2160" ;;
    *) what="screensaver on a 1920x1080 root" ;;
    esac
    echo "$what, $rounds rounds of $secs s:"
    echo "  ringflow, % of one core: $(cut -d' ' -f1 "$tmp/$f" | spread)"
    echo "  X server, % of one core: $(cut -d' ' -f2 "$tmp/$f" | spread)"
    echo "  resident MB: $(cut -d' ' -f3 "$tmp/$f" | spread)"
    echo "  peer beside it (paced fill of the changed rectangle), % of one core: $(cut -d' ' -f4 "$tmp/$f" | spread)"
    echo "  ringflow over its peer, each round: $(awk '$4 > 0 {printf "%.2f\n", $1 / $4}' "$tmp/$f" | spread)"
done
