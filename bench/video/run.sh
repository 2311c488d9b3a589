#!/usr/bin/env bash
# Video decoding against ffmpeg: a cold seek to an uncached 1080p H.264 frame against
# `ffmpeg -ss t -i f -frames:v 1`, and sequential 1080p30 decode through a prefetch stream against
# bare ffmpeg to rawvideo. The clip (8 s of testsrc2, keyframes every 2 s, B-frames) is made here.
# Not part of the tests. Build with -DQV_BUILD_BENCH=ON (target bench_video_decode), then:
#   flock /tmp/bench.lock taskset -c 13,14 bench/video/run.sh [build folder, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build}"
dir=$(mktemp -d /tmp/qv-bench-video-XXXXXX)
trap 'rm -rf "$dir"' EXIT
ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=1920x1080:r=30:d=8 -c:v libx264 -preset veryfast -g 60 -bf 2 \
  -pix_fmt yuv420p "$dir/clip.mp4"
"$build/bench/video/bench_video_decode" "$dir/clip.mp4" "${SEEKS:-15}" "${FRAMES:-240}"
