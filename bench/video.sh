#!/bin/sh
# Saved runs and videos, measured: the bytes of ten minutes of play as a run file and the
# speed of replaying it; then one minute (1,092 frames) at 1440x1080 to each video format,
# seconds and bytes, beside the ffmpeg command encoding the same frames with the same
# settings, the colours converted as the recorder converts them (BT.709's matrix in limited
# range, bilinear chroma, accurate rounding): left to itself, ffmpeg would use BT.601's matrix
# under the BT.709 tags. The recorder makes its frames; ffmpeg has to read them, from the
# recorder's lossless FFV1 video, so what reading alone costs it (decoding to nothing) is
# measured too and taken off: the figure to compare is ffmpeg's encoding.
# Usage: bench/video.sh [BUILD_DIR]
set -eu
build=${1:-build}
record=$(realpath "$build/ringflow-record")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
seconds() { # command...: its wall time in seconds
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}'
}
bytes() { stat -c %s "$1"; }

"$build/ringflow_run_size" "$tmp/ten.run"
for out in png gif; do
    s=$(seconds "$record" --replay "$tmp/ten.run" "$tmp/ten.$out")
    echo "replay of the 10 minutes (10920 frames) to .$out: $s s, $(echo "$s" | awk '{printf "%.0f", 10920 / $1}') frames/s, $(bytes "$tmp/ten.$out") bytes"
done

keys='60:ffffffffffff;300:eeeeeeeeeeeeeeeeeeee;700:hhhhhhhhhhhhhhhhhh;900:qqqqqqqqqqqqqqqqqqqqqqqqqqqqqq'
for fmt in mkv mp4 webm; do
    s=$(seconds "$record" --seed 1987 --frames 1092 --keys "$keys" "$tmp/minute.$fmt")
    echo "ringflow-record, 1092 frames at 1440x1080 to .$fmt: $s s, $(bytes "$tmp/minute.$fmt") bytes"
done
input="-i $tmp/minute.mkv"
# shellcheck disable=SC2086 # the input's words
read_s=$(seconds ffmpeg -v error $input -f null -)
echo "ffmpeg reading those 1092 frames alone (FFV1 decoded to nothing): $read_s s"
to_yuv="-vf scale=out_color_matrix=bt709:out_range=tv:flags=bilinear+accurate_rnd -pix_fmt yuv420p"
tags="-colorspace bt709 -color_primaries bt709 -color_trc bt709"
for fmt in mkv mp4 webm; do
    case $fmt in
    mp4) codec="-c:v libx264 -preset medium -crf 18 $to_yuv $tags" ;;
    webm) codec="-c:v libvpx-vp9 -crf 24 -b:v 0 -deadline good -cpu-used 4 -row-mt 1 $to_yuv $tags" ;;
    mkv) codec="-c:v ffv1 -level 3 -slicecrc 1 -slices 16 -pix_fmt bgr0" ;;
    esac
    # shellcheck disable=SC2086 # the codec's words
    s=$(seconds ffmpeg -v error -y $input $codec "$tmp/ffmpeg.$fmt")
    echo "ffmpeg to .$fmt, the same settings: $s s in all, $(echo "$s $read_s" | awk '{printf "%.2f", $1 - $2}') s less its reading, $(bytes "$tmp/ffmpeg.$fmt") bytes"
done
