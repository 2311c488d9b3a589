#!/usr/bin/env bash
# Playback that keeps time in the real editor under Xvfb: a picture with six effect layers, the
# timeline of a new project (3 s at 60 fps, no frame cache) played in Video mode with the
# "Drop frames" playback setting (Ctrl+, and its select), looping, until it has come round once.
# From the page's frame log: the timeline time the frames cover matches the wall time they took
# within 0.2 s, and every frame of the loop was shown or skipped. The full-size case (1080p) is
# bench/latency's. Needs ffmpeg, xdotool, gdbus and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/playback"
. "$(dirname "$0")/session.sh" gdbus
size="${QV_PLAYBACK_SIZE:-320x180}"

ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size" -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"
start_editor
hand_over_picture "$work/card.png" 01-picture.png
load_menus
for label in "Bit-Plane Slicer" "Channel Swap" "Bit-Plane Slicer" "Channel Swap" "Bit-Plane Slicer" "Channel Swap"; do
  before=$(frames)
  added=$(count_of "effect layer added")
  activate "$label"
  wait_more "effect layer added" "$added" || fail "choosing \"$label\" added no layer"
  wait_more "frame drawn" "$before" "$render_patience" || fail "no frame was drawn after adding \"$label\""
done
wait_rest || fail "the six layers did not settle on screen"

live_behaviour_drop_frames

xdotool key --clearmodifiers ctrl+t
wait_for '"to":"animation"' || fail "Ctrl+T did not switch to Video mode"
wait_rest || fail "the Video mode's first frame did not settle"
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT / 3 ))

# Round once: the playhead goes back past its start.
wrapped() {
  python3 - "$log" <<'PY'
import json, sys
times = [json.loads(l.split("fields=", 1)[1])["time"] for l in open(sys.argv[1], encoding="utf-8", errors="replace")
         if " playback frame " in l and "fields=" in l]
sys.exit(0 if any(b < a for a, b in zip(times, times[1:])) and len(times) > 2 else 1)
PY
}
xdotool key --clearmodifiers space
wait_for "playback started" || fail "Space did not start playback"
within 60 wrapped || fail "playback did not come round its 3 s timeline within a minute"
shot 02-playing.png
xdotool key --clearmodifiers space
wait_for "playback stopped" || fail "Space did not stop playback"

python3 - "$log" <<'PY' || fail "playback did not keep time"
import json, sys
frames = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    if " playback frame " in line and "fields=" in line:
        f = json.loads(line.split("fields=", 1)[1])
        frames.append((f["at"] / 1000, f))
wrap = next(i for i in range(1, len(frames)) if frames[i][1]["time"] < frames[i - 1][1]["time"])
(w0, first), (w1, after) = frames[0], frames[wrap]
timeline = 3 - first["time"] + after["time"]  # the loop's length is the project's 3 s
wall = w1 - w0
shown = wrap
skipped = sum(f["skipped"] for _, f in frames[1 : wrap + 1])
covered = round(timeline * 60)
print(f"playback: {timeline:.3f} s of timeline in {wall:.3f} s of wall time; "
      f"{shown} frames shown, {skipped} skipped of {covered}; meter {frames[wrap - 1][1]['fps']} fps")
ok = abs(wall - timeline) <= 0.2
ok &= abs(shown + skipped - covered) <= 1  # the frame in hand at each end
sys.exit(0 if ok else 1)
PY
echo "playback: passed"
