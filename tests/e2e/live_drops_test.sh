#!/usr/bin/env bash
# Live frames as the screen shows them: a black picture under Image Adjustments whose output
# black runs linearly from 0 to 240 over the looped timeline, so each Live frame has a grey level
# of its own that rises with its ordinal. ffmpeg's x11grab records the native canvas at
# 120 frames a second (two looks or more at every frame); each run of one level is one frame
# shown. Levels must rise within a loop (no frame shown out of order) and the levels skipped must
# stay within QV_LIVE_DROP_MAX_PERCENT of the frames due. Here, on a machine the other tests load,
# the share dropped is printed and bound only loosely (a canvas that shows under a fifth of its
# frames fails); bench/live/drops.sh runs it for 60 s against 1 %. QV_LIVE_DROP_SECONDS sets the
# capture's length (20 s). Needs ffmpeg, xdotool, node, pulseaudio and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/live_drops"
seconds="${QV_LIVE_DROP_SECONDS:-20}"
rate="${QV_LIVE_DROP_FPS:-60}"
max_percent="${QV_LIVE_DROP_MAX_PERCENT:-80}"
. "$(dirname "$0")/session.sh" node pulseaudio

ffmpeg -loglevel error -y -f lavfi -i "color=black:size=64x48,format=rgb24" -frames:v 1 "$work/grey.png" ||
  fail "ffmpeg could not make the test picture"
# A sound server of its own, as a desktop has: without one the page shows an error banner.
start_pulse
# Every picture's hand-off, snapshot and paint end, on the clock x11grab stamps its looks with.
export QV_NATIVE_CANVAS_TRACE="$work/canvas-trace.txt"
start_editor
hand_over_picture "$work/grey.png" 01-picture.png
canvas_box 64 48
pair_agent
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT / 3 ))
xdotool windowfocus "$window"

# A loop of 1.5 s: 90 frames at 60 a second, about 2.7 grey levels apart.
agent quorvane_set_timeline "{\"duration\":1.5,\"frameRate\":$rate}" >"$work/timeline.txt" 2>&1 ||
  fail "the agent could not set the timeline: $(cat "$work/timeline.txt")"
agent quorvane_add_effect '{"endpointId":"image_correction"}' >"$work/effect.txt" 2>&1 ||
  fail "the agent's add_effect failed: $(cat "$work/effect.txt")"
effect=$(grep -o '"selectedEffectIds":\["[^"]*' "$work/effect.txt" | sed 's/.*\["//')
[ -n "$effect" ] || fail "add_effect answered no new layer: $(cat "$work/effect.txt")"
for key in '0,"value":0' '1.5,"value":240'; do
  agent quorvane_set_keyframe "{\"effectId\":\"$effect\",\"parameterPath\":\"parameters.levels.outBlack\",\"time\":$key}" \
    >"$work/keyframe.txt" 2>&1 || fail "the agent could not set a keyframe of the output black: $(cat "$work/keyframe.txt")"
done
wait_rest || fail "the canvas did not settle after the keyframes"

# Ctrl+T steps through Still, Video and Live (the timeline above already left Still).
for press in 1 2 3; do
  newest_is "preview mode" '"to":"realtime"' && break
  modes=$(count_of "preview mode")
  xdotool key --clearmodifiers ctrl+t
  wait_more "preview mode" "$modes" || fail "Ctrl+T did not change the preview mode"
done
newest_is "preview mode" '"to":"realtime"' || fail "Ctrl+T did not reach Live mode"
wait_rest || fail "the Live mode's first frame did not settle"
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT - 40 ))
xdotool key --clearmodifiers space
wait_for "live run started" 60 || fail "Space did not start a run on the native pump (declined: $(grep -o 'live pump declined.*' "$log" | tail -1))"
wait_for "native canvas revealed" 30 || fail "the native surface never showed the run's frames"
sleep 2

# The middle of the canvas box, one grey byte a pixel, every capture its wall-clock time kept.
bx=$(( cx0 + cw / 4 )) by=$(( cy0 + ch / 4 )) bw=$(( cw / 2 / 2 * 2 )) bh=$(( ch / 2 / 2 * 2 ))
# showinfo prints each look's time, which -copyts keeps as x11grab took it: wall-clock µs.
ffmpeg -hide_banner -loglevel info -f x11grab -draw_mouse 0 -framerate 120 -video_size "${bw}x${bh}" -copyts \
  -i "$DISPLAY+$bx,$by" -frames:v $(( seconds * 120 )) -fps_mode passthrough -vf showinfo -pix_fmt gray \
  -f rawvideo "$work/capture.gray" 2>"$work/ffmpeg.txt" ||
  fail "x11grab could not record the canvas: $(grep -v showinfo "$work/ffmpeg.txt" | tail -5)"
grep -o 'pts: *[0-9]*' "$work/ffmpeg.txt" | tr -dc '0-9\n' >"$work/looks.txt"
[ -z "${QV_LIVE_DROP_KEEP:-}" ] || cp "$work/capture.gray" "$work/looks.txt" "$QV_NATIVE_CANVAS_TRACE" "$artefacts/"
stopped=$(count_of "live run stopped")
xdotool key --clearmodifiers space
wait_more "live run stopped" "$stopped" 30 || fail "Space did not stop the run"

report=$(python3 - "$work/capture.gray" $(( bw * bh )) "$seconds" "$rate" "$max_percent" <<'PY'
import sys
path, size, seconds, rate, max_percent = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
data = open(path, "rb").read()
looks = [data[i:i + size] for i in range(0, len(data) - size + 1, size)]
# A look is one level when its pixels agree (a look taken mid-paint mixes two frames: skipped).
levels = []
for look in looks:
    lo, hi = min(look), max(look)
    if hi - lo <= 2:
        levels.append(round(sum(look) / size))
shown = []
for v in levels:
    if not shown or abs(v - shown[-1]) > 1:
        shown.append(v)
if len(looks) < seconds * 120 * 0.9:
    print(f"x11grab took only {len(looks)} looks in {seconds} s"); sys.exit(1)
# Every loop shows the same frames, so the levels seen over all loops, in order, are the loop's
# frames: a frame's place among them is its ordinal. A fall of more than half the range is the loop
# starting again; any other fall is a frame shown out of order.
# Levels one apart are one frame looked at through rounding.
ordinal, n, last = {}, 0, None
for v in sorted(set(shown)):
    if last is not None and v - last > 1:
        n += 1
    ordinal[v], last = n, v
n += 1
reorders = drops = due = loops = 0
for a, b in zip(shown, shown[1:]):
    ia, ib = ordinal[a], ordinal[b]
    if b < a - 120:
        loops += 1
        gap = n - ia + ib
    elif b < a:
        reorders += 1
        continue
    else:
        gap = ib - ia
    due += gap
    drops += gap - 1
pct = 100.0 * drops / max(1, due)
print(f"{len(looks)} looks, {n} levels a loop (of {1.5 * rate:.0f} frames), {len(shown)} frames shown of {due} due in {loops} loops: "
      f"{drops} dropped ({pct:.2f} %), {reorders} out of order")
sys.exit(0 if n >= 1.5 * rate * 0.9 and due >= seconds * rate * 0.5 and pct <= max_percent and reorders == 0 else 1)
PY
) || fail "Live frames on screen: $report"
echo "live_drops: at $rate frames a second for $seconds s: $report"
# Where the others went: frames the pump rendered against those the page settled as presented.
echo "live_drops: the run's counters: $(screen field "$log" "live run stopped" '{k: f["counters"][k] for k in ("renderedFrames", "presentedFrames", "droppedPresentations", "skippedDeadlines")}')"
# And the presentation worker's stages as the run's end logged them.
echo "live_drops: the native canvas's stages: $(grep -o 'native presentation after a Live run.*' "$log" | tail -1)"
# When the looks were taken and when the paints ended: a painted frame no look saw stayed on
# screen for less than the looks' spacing (its paint and the next came close together).
echo "live_drops: the looks and the paints: $(python3 - "$work/looks.txt" "$QV_NATIVE_CANVAS_TRACE" <<'PY'
import sys, bisect
looks = [int(x) for x in open(sys.argv[1]).read().split()]
paints = sorted(int(f[2]) for f in (l.split() for l in open(sys.argv[2])) if f[0] == "p" and f[1] != "0")
paints = [t for t in paints if looks[0] <= t <= looks[-1]]
def spread(v):
    v = sorted(v)
    at = lambda q: v[int(q * (len(v) - 1))] / 1000 if v else 0
    return f"p5 {at(.05):.1f} p50 {at(.5):.1f} p95 {at(.95):.1f} max {at(1):.1f} ms"
unseen = [b - a for a, b in zip(paints, paints[1:]) if bisect.bisect_left(looks, a) == bisect.bisect_left(looks, b)]
print(f"look intervals {spread([b - a for a, b in zip(looks, looks[1:])])}; paint intervals "
      f"{spread([b - a for a, b in zip(paints, paints[1:])])}; {len(unseen)} of {len(paints)} painted frames "
      f"between two looks, on screen {spread(unseen)}")
PY
)"
echo "live_drops: passed"
