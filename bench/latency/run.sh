#!/usr/bin/env bash
# From a parameter change to the new frame on screen, in the real editor under Xvfb, driven with
# xdotool as a user would: slider clicks on a 3840 × 2160 picture with one effect layer at the
# fit-to-window zoom, and on a 1920 × 1080 picture with five effect layers. Each click alternates
# the top layer's Plane slider between its ends. For each case it prints the medians, over the
# clicks, of the page's request → frame on screen, the request → answer (the backend's work and
# the transfer), the answer → screen (decoding, conversion, drawing, the paint) and the backend's
# own render time, plus the page's draw time. Then, each from a fresh start with the pipeline
# cache file removed and the pipelines building in the background: the click adding Pixel Sort,
# Gaussian Blur or FORM Displacement to a 1920 × 1080 picture to its frame on screen, with the
# walk that made it and the walk of a frame after the build; the project saved and reopened to its
# first frame; and playback (Video mode, "Drop frames") of the new project's 3 s, 60 fps timeline
# over that picture with six effect layers, no frame cache: its wall time against the timeline
# time and the frames shown and skipped. Not part of the tests.
#   bench/latency/run.sh <editor executable> [clicks per case, default 15] [all | sliders | fresh | playback]
# Run it on the benchmark cores: flock /tmp/bench.lock taskset -c 6,7 bench/latency/run.sh …
set -u
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1200x24" bash "$0" "$@"
fi
exe=$(realpath "$1")
clicks="${2:-15}"
cases="${3:-all}"
artefacts="$(mktemp -d)/latency"
root=$(cd "$(dirname "$0")/../.." && pwd)
# The pipelines build in the background, as a user's start does.
export QUORVANE_GPU_PIPELINES_ON_DEMAND=""
. "$root/tests/e2e/session.sh" gdbus ffprobe
# The page's frame timings and the backend's render times.
export SKELVARIN_LOG="info,quorvane::frontend=debug,quorvane::webview=debug,quorvane::render=debug"

picture() {  # name width height
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$2x$3" -frames:v 1 "$work/$1.png" || fail "ffmpeg could not make $1"
}
# Runs a step and waits until the page's renders have settled after it.
settled() {  # command…
  local n
  n=$(count_of "renders settled")
  "$@"
  wait_more "renders settled" "$n" 120 || fail "the renders did not settle after: $*"
  # A render the step started later (a new preview scale) settles too.
  while n=$(count_of "renders settled"); sleep 1.5; [ "$(count_of "renders settled")" != "$n" ]; do :; done
}

picture uhd 3840 2160
picture hd 1920 1080

# The top row of the layers panel, and the Plane slider of its bit-plane layer: sets sx0, sx1, sy.
plane_slider() {
  local top r px py pw ph
  top=$(( HEIGHT - $(screen field "$log" "canvas viewport" 'f["innerHeight"]') ))
  r=$(screen rect "$log" "panel controls" controls key=plane) || fail "the panel has no Plane slider"
  read -r px py pw ph <<<"$r"
  sx0=$(( px + 8 )); sx1=$(( px + pw - 8 )); sy=$(( py + top + ph / 2 ))
}

measure() {  # case-name picture effects…
  local name=$1 pic=$2; shift 2
  local marker before k
  [ -n "$pid" ] && restart_editor || start_editor
  settled timeout 30 "$exe" "$work/$pic.png" >>"$work/out.txt" 2>&1 || fail "the second instance did not hand over $pic"
  grep -q "image opened.*$pic.png" "$log" || fail "the page did not open $pic"
  load_menus
  for label in "$@"; do settled activate "$label"; done
  # Select the picture's row, then the top layer's (as a user would; a click on the only selected
  # row would clear the selection): its panel shows the Plane slider.
  local top rx ry rw rh panels index
  top=$(( HEIGHT - $(screen field "$log" "canvas viewport" 'f["innerHeight"]') ))
  panels=$(count_of "panel controls")
  for index in "$#" 0; do
    read -r rx ry rw rh < <(screen rect "$log" "layer rows" rows "$index")
    xdotool mousemove --window "$window" $(( rx + rw / 2 )) $(( ry + top + rh / 2 )) click 1
    sleep 0.5
  done
  wait_more "panel controls" "$panels" 10 || fail "selecting the top layer showed no panel"
  plane_slider
  # The first click warms the patch path; the clicks after it are measured.
  marker=""
  for k in $(seq 0 "$clicks"); do
    before=$(count_of "frame on screen")
    [ $(( k % 2 )) = 0 ] && x=$sx0 || x=$sx1
    settled xdotool mousemove --window "$window" "$x" "$sy" click 1
    [ "$(count_of "frame on screen")" -gt "$before" ] || fail "click $k on the slider drew no frame"
    [ -z "$marker" ] && marker=$(grep -c "" "$log")
  done
  python3 - "$log" "$marker" "$name" <<'PY'
import json, re, statistics, sys
log, start, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lines = open(log, encoding="utf-8", errors="replace").read().splitlines()[start:]
shown = [json.loads(l.split("fields=", 1)[1]) for l in lines if " frame on screen " in l and "fields=" in l]
shown = [f for f in shown if f["command"] == "update_effect_params"]
drawn = [json.loads(l.split("fields=", 1)[1]) for l in lines if " frame drawn " in l and "fields=" in l]
drawn = [f for f in drawn if f["command"] == "update_effect_params"]
backend = [int(m.group(1)) / 1000 for l in lines if "render answered" in l and "update_effect_params" in l
           for m in [re.search(r"renderUs=(\d+)", l)] if m]
med = lambda xs: statistics.median(xs) if xs else float("nan")
size = f'{shown[0]["width"]}x{shown[0]["height"]}' if shown else "?"
print(f"{name}: {len(shown)} patched frames (rendered at {size})")
print(f"  request -> screen   {med([f['requestToScreenMs'] for f in shown]):8.1f} ms")
print(f"  request -> answer   {med([f['requestToAnswerMs'] for f in shown]):8.1f} ms")
print(f"  backend render      {med(backend):8.1f} ms  ({len(backend)} renders)")
print(f"  answer -> screen    {med([f['answerToScreenMs'] for f in shown]):8.1f} ms  (draw {med([f['drawMs'] for f in drawn]):.1f} ms)")
print(f"  beyond the backend  {med([f['requestToScreenMs'] for f in shown]) - med(backend):8.1f} ms")
PY
}

if [ "$cases" = all ] || [ "$cases" = sliders ]; then
  measure "4K, one effect, fit to window" uhd "Bit-Plane Slicer"
  measure "1080p, five effect layers" hd "Channel Swap" "Bit-Plane Slicer" "Channel Swap" "Bit-Plane Slicer" "Bit-Plane Slicer"
fi

# The newest log line of `message` after line `from`, as "seconds-since-epoch fields-json".
after_line() {  # from message
  tail -n +"$(( $1 + 1 ))" "$log" | grep -- " $2 " | grep "fields=" | tail -1 |
    python3 -c 'import sys, datetime; l = sys.stdin.read(); t = datetime.datetime.strptime(l[:26], "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=datetime.timezone.utc); print(t.timestamp(), l.split("fields=", 1)[1].strip())'
}
# The first "frame on screen" of the editor's own render after the first line after `from` that
# holds `anchor`, as after_line gives it: the frame of what the anchor started, not one of a render
# from before it that the page showed late.
frame_after() {  # from anchor
  tail -n +"$(( $1 + 1 ))" "$log" | sed -n "/$2/,\$p" | grep ' frame on screen ' | grep render_effect_stack |
    grep "fields=" | head -1 |
    python3 -c 'import sys, datetime; l = sys.stdin.read(); t = datetime.datetime.strptime(l[:26], "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=datetime.timezone.utc); print(t.timestamp(), l.split("fields=", 1)[1].strip())'
}
newest_walk() { grep -o 'frames come from the [a-zA-Z]* walk' "$log" | tail -1 | sed 's/frames come from the //'; }

first_effect() {  # label
  local from clicked line at fields built
  built=$(count_of "GPU effect pipelines precompiled")
  rm -f "$XDG_CACHE_HOME/software.trovanel.quorvane/pipeline-cache.bin"
  [ -n "$pid" ] && restart_editor || start_editor
  settled timeout 30 "$exe" "$work/hd.png" >>"$work/out.txt" 2>&1 || fail "the second instance did not hand over hd"
  load_menus
  from=$(grep -c "" "$log")
  # The item's action is looked up before the click: a user's click has no menu file to read.
  local action; action=$(screen menu-action "$work/menus.txt" "$1") || fail "no native menu item \"$1\""
  clicked=$(date +%s.%N)
  gdbus call --session --dest software.trovanel.quorvane --object-path /software/trovanel/quorvane \
    --method org.gtk.Actions.Activate "$action" "[]" "{}" >/dev/null || fail "activating \"$1\" failed"
  within 120 bash -c "tail -n +$(( from + 1 )) '$log' | sed -n '/ menu event /,\$p' | grep ' frame on screen ' | grep -q render_effect_stack" ||
    fail "adding $1 drew no frame"
  read -r at fields < <(frame_after "$from" " menu event ")
  local heard; read -r heard _ < <(after_line "$from" "menu event")
  python3 -c 'import sys, json; c, a, r, h = float(sys.argv[1]), float(sys.argv[2]), json.loads(sys.argv[3])["requestToScreenMs"], float(sys.argv[6] or "nan"); print(f"{sys.argv[4]:18s} click -> screen {1000 * (a - c):7.0f} ms (click -> page menu event {1000 * (h - c):.0f} ms, page request -> screen {r:.0f} ms), walk: {sys.argv[5]}")' \
    "$clicked" "$at" "$fields" "$1" "$(newest_walk)" "${heard:-}"
  wait_more "GPU effect pipelines precompiled" "$built" 900 || fail "the pipeline build did not end"
  settled activate "$1"
  echo "                   after the build ($(grep "GPU effect pipelines precompiled" "$log" | tail -1 | sed 's/.*elapsed_ms=\([0-9]*\).*/\1/') ms): walk $(newest_walk)"
}

playback() {
  local built; built=$(count_of "GPU effect pipelines precompiled")
  [ -n "$pid" ] && restart_editor || start_editor
  settled timeout 30 "$exe" "$work/hd.png" >>"$work/out.txt" 2>&1 || fail "the second instance did not hand over hd"
  load_menus
  wait_more "GPU effect pipelines precompiled" "$built" 900 || fail "the pipeline build did not end"
  for label in "Bit-Plane Slicer" "Channel Swap" "Bit-Plane Slicer" "Channel Swap" "Bit-Plane Slicer" "Channel Swap"; do
    settled activate "$label"
  done
  live_behaviour_drop_frames
  xdotool key --clearmodifiers ctrl+t
  wait_for '"to":"animation"' || fail "Ctrl+T did not switch to Video mode"
  wait_rest || fail "the Video mode's first frame did not settle"
  xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT / 3 ))
  local from; from=$(grep -c "" "$log")
  xdotool key --clearmodifiers space
  sleep 7
  xdotool key --clearmodifiers space
  tail -n +"$(( from + 1 ))" "$log" | python3 -c '
import json, sys
frames = [json.loads(l.split("fields=", 1)[1]) for l in sys.stdin if " playback frame " in l and "fields=" in l]
wraps = [i for i in range(1, len(frames)) if frames[i]["time"] < frames[i - 1]["time"]]
if not wraps: sys.exit("playback did not come round its timeline in 7 s")
a, b = frames[0], frames[wraps[0]]
timeline, wall = 3 - a["time"] + b["time"], (b["at"] - a["at"]) / 1000
shown, skipped = wraps[0], sum(f["skipped"] for f in frames[1 : wraps[0] + 1])
print(f"playback (Drop frames), 1080p, six layers: {timeline:.3f} s of timeline in {wall:.3f} s of wall time "
      f"({wall / timeline:.3f}x); {shown} frames shown ({shown / wall:.1f} fps), {skipped} skipped")'
}

# A picture with Gaussian Blur, Pixel Sorting and Bit-Plane Slicer saved (Ctrl+S, its name, the
# system's dialog), then opened again,
# handed over by a second instance as the system opens a file, in a new start that finds the
# pipeline cache file.
reopen_project() {
  mkdir -p "$work/saved"
  restart_editor
  settled timeout 30 "$exe" "$work/hd.png" >>"$work/out.txt" 2>&1 || fail "the second instance did not hand over hd"
  load_menus
  local label
  for label in "Gaussian Blur" "Pixel Sorting" "Bit-Plane Slicer"; do settled activate "$label"; done
  xdotool key --clearmodifiers ctrl+s
  wait_focus '"testId":"save-project-name"' || fail "Ctrl+S did not ask for the project's name"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "Latency"
  xdotool key --clearmodifiers Return
  wait_dialog "Save Project"
  type_path "$work/saved/latency.png"
  wait_for "project saved" || fail "the project was not saved"
  restart_editor
  local from clicked at fields
  from=$(grep -c "" "$log")
  clicked=$(date +%s.%N)
  timeout 30 "$exe" "$work/saved/latency.qorvex" >>"$work/out.txt" 2>&1 || fail "the second instance did not hand over the project"
  within 120 bash -c "tail -n +$(( from + 1 )) '$log' | sed -n '/ project opened /,\$p' | grep ' frame on screen ' | grep -q render_effect_stack" ||
    fail "the reopened project drew no frame"
  read -r at fields < <(frame_after "$from" " project opened ")
  python3 -c 'import sys; print(f"reopening the saved project: hand-over -> first frame on screen {1000 * (float(sys.argv[2]) - float(sys.argv[1])):7.0f} ms, walk: {sys.argv[3]}")' \
    "$clicked" "$at" "$(newest_walk)"
}

[ "$cases" = sliders ] && exit 0
export GTK_USE_PORTAL=0
if [ "$cases" != playback ]; then
  for label in "Pixel Sorting" "Gaussian Blur" "FORM Displacement"; do first_effect "$label"; done
  reopen_project
fi
playback
