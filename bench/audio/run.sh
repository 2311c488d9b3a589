#!/usr/bin/env bash
# Offline audio analysis: `analyze_audio`'s pipeline on a three-minute MP3 against `aubio tempo`
# plus `aubio onset` on the same file; the first and a later waveform of that MP3 against
# ffmpeg's conversion of it; an eight-input mix of one-minute WAVs against `sox -m`. Each
# interleaved with its peer; prints the medians and their ratios. Not part of the tests. Build with -DQV_BUILD_BENCH=ON, then on the benchmark cores:
#   flock /tmp/bench.lock taskset -c 13,14 bench/audio/run.sh [build folder, default build] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build}"
rounds="${2:-5}"
work=$(mktemp -d /tmp/qv-bench-audio-XXXXXX)
trap 'rm -rf "$work"' EXIT
# Three minutes of a kick and hi-hat pattern at 124 BPM over a chord, as an MP3.
ffmpeg -v error -nostdin -y -f lavfi -i \
  "aevalsrc='0.8*sin(2*PI*55*mod(t,60/124))*exp(-mod(t,60/124)/0.07)+0.2*(random(0)*2-1)*exp(-mod(t+30/124,60/124)/0.01)+0.1*sin(2*PI*220*t)+0.08*sin(2*PI*277.2*t)+0.07*sin(2*PI*329.6*t)':s=44100:d=180" \
  -ac 2 -c:a libmp3lame -b:a 192k "$work/track.mp3"
# The designed beat models the build generates stand in for the shipped ones.
"$build/bench/audio/bench_audio_analysis" "$work/track.mp3" "$rounds" \
  "$build/beat_models/models/beat-this/beat-this-final0.onnx"
# Eight one-minute inputs as the mixer reads them: 44.1 kHz stereo 16-bit, each its own tone.
mix_inputs=()
for i in 1 2 3 4 5 6 7 8; do
  ffmpeg -v error -nostdin -y -f lavfi -i "sine=frequency=$((110 * i)):sample_rate=44100:duration=60" \
    -ac 2 -c:a pcm_s16le "$work/in$i.wav"
  mix_inputs+=("$work/in$i.wav")
done
"$build/bench/audio/bench_audio_waveform_mix" "$work/track.mp3" "${mix_inputs[@]}" "$rounds"
