#!/usr/bin/env bash
# Live mode in the real editor under Xvfb: a 64 x 48 picture, red on its left half and blue on its
# right, played in Live mode. The page hands the run to the native pump and hides its own canvas;
# the screenshot shows the pump's frames on the native canvas where the page's canvas was (red and
# blue halves in the canvas box); the Canvas Output window opened from the Properties panel shows
# them too, letterboxed, is asked for full screen by a double click, and feeds the virtual camera
# (the test camera that logs every write), shows 1280 x 720 and square frames as ffmpeg scales
# them, and is closed by hand; stopping reports frames rendered and presented. Then
# live audio: "System audio" (a private null sink's monitor) chosen and monitored from the
# Audio section, a Blur's radius (read as a whole number) driven by its level from ♪, and a Live
# run whose frames stay put in silence and change once a tone plays into the sink, recorded as a
# take armed before it, which becomes the audio source and bakes the driver; in that run the
# transport's fps meter shows the rate and a Box Blur's radius changed by hand streams into it.
# Last, a half red, half transparent picture in Live: checkerboard, grid and the page's status
# line on screen with the native frame.
# Needs ffmpeg, ffprobe, xdotool, xwininfo, pulseaudio, pacat, sox, node and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/live"
. "$(dirname "$0")/session.sh" xwininfo xprop pulseaudio pacat sox ffprobe node

ffmpeg -loglevel error -y -f lavfi -i "color=red:size=32x48,format=rgb24[l];color=blue:size=32x48,format=rgb24[r];[l][r]hstack" \
  -frames:v 1 "$work/halves.png" || fail "ffmpeg could not make the test picture"
export QUORVANE_TEST_CAMERA_LOG="$work/camera.log"
start_pulse
start_editor
hand_over_picture "$work/halves.png" 01-picture.png
canvas_box 64 48

# Pixels of exactly that colour in the left or right half of the canvas box.
half_count() {  # png r g b left|right
  local x=$cx0
  [ "$5" = right ] && x=$(( cx0 + cw / 2 + 4 ))
  screen count "$artefacts/$1" "$2" "$3" "$4" "$x" "$cy0" $(( cw / 2 - 4 )) "$ch"
}
halves_shown() {  # png
  local area=$(( (cw / 2 - 4) * ch ))
  [ "$(half_count "$1" 255 0 0 left)" -ge $(( area * 9 / 10 )) ] && [ "$(half_count "$1" 0 0 255 right)" -ge $(( area * 9 / 10 )) ]
}
halves_shown 01-picture.png || fail "the page did not show the picture's halves in the canvas box"
# An agent reads Canvas Output's telemetry below; it is paired while no other window is in the way.
pair_agent

enter_live_mode
# Live at 30 frames a second: at 60 the output window, drawn in software under Xvfb, paints about
# every other frame, and its telemetry below would count the skipped ones.
agent quorvane_set_timeline '{"frameRate":30}' >"$work/timeline.txt" 2>&1 || fail "the agent could not set the frame rate: $(cat "$work/timeline.txt")"
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT - 40 ))
xdotool key --clearmodifiers space
wait_for "live run started" 60 || fail "Space did not start a run on the native pump (declined: $(grep -o 'live pump declined.*' "$log" | tail -1))"
# The page hides its canvas once the native surface reports our frames presented.
wait_for "native canvas revealed" 30 || fail "the native surface never showed the run's frames ($(grep -o 'native canvas stalled.*' "$log" | tail -1))"
field_is "native canvas revealed" 'f["pageCanvasHidden"]' True || fail "the page did not hide its canvas over the native one"

# The native canvas shows the pump's frames where the page's canvas was.
live_on_screen() { shot 02-live.png; halves_shown 02-live.png; }
within 20 live_on_screen || fail "the native canvas did not show the Live frames in the canvas box"

# Canvas Output from the Properties panel: its window, 960 x 540, shows the same frames letterboxed
# (64 x 48 fills 720 x 540 between 120 px bars), and closes again from the panel.
outputs_rect() {  # label -> x y w h in the window
  local r top
  r=$(screen rect "$log" "live outputs shown" controls "label=$1") || fail "the Live outputs show no control \"$1\""
  top=$(( HEIGHT - $(screen field "$log" "live outputs shown" 'f["innerHeight"]') ))
  set -- $r
  echo "$1 $(( $2 + top )) $3 $4"
}
click_output() {  # label
  local x y w h
  read -r x y w h < <(outputs_rect "$1")
  xdotool mousemove --window "$window" $(( x + w / 2 )) $(( y + h / 2 )) click 1
}
click_output "Open Canvas Output"
wait_for 'live outputs shown.*"state":"open"' 30 || fail "Open Canvas Output did not open the window"
output=$(xdotool search --onlyvisible --name "^quorvane Canvas Output\$" | head -1)
[ -n "$output" ] || fail "no window is titled \"quorvane Canvas Output\""
geometry() { xwininfo -id "$output" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'; }
# Without a window manager it opens at the top left, over the Properties panel: out of the way.
xdotool windowmove "$output" 640 660
moved() { [ "$(geometry | cut -d' ' -f1,2)" = "640 660" ]; }
within 10 moved || fail "the Canvas Output window did not move out of the panel's way"
read -r ox oy ow oh < <(geometry)
[ "$ow" = 960 ] && [ "$oh" = 540 ] || fail "the Canvas Output window is ${ow}x${oh}, not 960x540"
output_shown() {
  shot 04-output.png
  [ "$(screen count "$artefacts/04-output.png" 255 0 0 $(( ox + 128 )) $(( oy + 8 )) 344 524)" -ge $(( 344 * 524 * 9 / 10 )) ] &&
    [ "$(screen count "$artefacts/04-output.png" 0 0 255 $(( ox + 488 )) $(( oy + 8 )) 344 524)" -ge $(( 344 * 524 * 9 / 10 )) ] &&
    [ "$(screen count "$artefacts/04-output.png" 0 0 0 $(( ox )) $(( oy )) 110 540)" -ge $(( 110 * 540 * 9 / 10 )) ]
}
within 20 output_shown || fail "the Canvas Output window did not show the Live frames letterboxed"
presenter=$(grep -o 'Canvas Output presenter.*' "$log" | grep -o '"presenter":"[a-z0-9]*"' | tail -1)
echo "live: Canvas Output shows the frames through $presenter"

# Full screen from the window itself: a double click asks, and the backend answers once GTK
# reports the change or its bound passes. Only a window manager makes an X window full screen; on
# a bare display the answer must be false, in time, with the window unchanged.
double_click_output() { xdotool mousemove $(( ox + ow / 2 )) $(( oy + oh / 2 )) click --repeat 2 --delay 80 1; }
before=$(count_of 'Canvas Output fullscreen module')
double_click_output
wait_more 'Canvas Output fullscreen module' "$before" 30 || fail "a double click on Canvas Output got no fullscreen answer"
if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  field_is "Canvas Output fullscreen" 'f["fullscreen"]' True || fail "a double click did not make Canvas Output full screen"
  read -r fx fy fw fh < <(geometry)
  [ "$fw" -gt 960 ] && [ "$fh" -gt 540 ] || fail "the full screen Canvas Output window is only ${fw}x${fh}"
  read -r ox oy ow oh < <(geometry)
  double_click_output
  wait_for 'Canvas Output fullscreen module.*"fullscreen":false' 30 || fail "a second double click did not leave full screen"
  back_to_size() { read -r ox oy ow oh < <(geometry); [ "$ow" = 960 ] && [ "$oh" = 540 ]; }
  within 10 back_to_size || fail "Canvas Output is ${ow}x${oh} after leaving full screen, not 960x540"
else
  field_is "Canvas Output fullscreen" 'f["fullscreen"]' False || fail "Canvas Output reported full screen on a display without a window manager"
  read -r fx fy fw fh < <(geometry)
  [ "$fw" = 960 ] && [ "$fh" = 540 ] || fail "Canvas Output is ${fw}x${fh} after a refused full screen"
  echo "live: no window manager on this display: full screen was asked and refused in time (not shown here)"
fi

# The virtual camera: switched on from the panel, it writes 1920 x 1080 YUYV frames at about 30 a
# second; a kept frame is the Live picture letterboxed as ffmpeg's own scale and pad makes it.
xdotool windowfocus "$window"
click_output "Camera output"
wait_for 'live outputs shown.*"running":true' 30 || fail "Camera output did not start the camera (status: $(grep -o 'camera[^"]*"[^"]*"' "$log" | tail -1))"
camera_writes() { [ "$(wc -l <"$work/camera.log" 2>/dev/null || echo 0)" -ge "$1" ]; }
within 30 camera_writes 90 || fail "the camera wrote $(wc -l <"$work/camera.log" 2>/dev/null) frames, fewer than 90"
camera_rate=$(python3 -c '
import sys
rows = [l.split() for l in open(sys.argv[1])]
assert all(r[1] == "yuyv" and r[2] == str(1920 * 1080 * 2) for r in rows), "a write is not a 1920x1080 YUYV frame"
t = [int(r[0]) for r in rows[30:]]
print(round((len(t) - 1) * 1000 / (t[-1] - t[0]), 1))' "$work/camera.log") || fail "the camera log is malformed"
echo "live: the camera writes $camera_rate frames a second"
# Paced at 30 a second; on a loaded machine its thread falls behind (bench/outputs measures it).
python3 -c 'import sys; r = float(sys.argv[1]); sys.exit(0 if 10 <= r <= 33 else 1)' "$camera_rate" || fail "the camera writes $camera_rate frames a second, not paced at 30"
camera_psnr=$(ffmpeg -loglevel error -f rawvideo -pix_fmt yuyv422 -s 1920x1080 -i "$work/camera.log.2.raw" -i "$work/halves.png" \
  -lavfi "[1]scale=1440:1080:flags=bilinear,pad=1920:1080:240:0:black,scale=out_color_matrix=bt709:out_range=tv,format=yuyv422[ref];[0][ref]psnr=stats_file=-" -f null - 2>&1 |
  python3 -c 'import sys,statistics; v=[float(w.split(":")[1]) for l in sys.stdin for w in l.split() if w.startswith("psnr_avg:")]; print(statistics.mean(v) if v else 0)')
echo "live: the camera's frame against ffmpeg's scale and pad: PSNR $camera_psnr dB"
python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) >= 35 else 1)' "$camera_psnr" || fail "the camera's frame is at PSNR $camera_psnr dB, below 35"

# Canvas Output's telemetry through the real window: a measured epoch of 10 s of Live, in which the
# output page reports the frames it showed of those published to it. Coverage is printed, not bound:
# the window shows the newest frame at each of its paints, and a loaded machine paints less often
# (bench/outputs holds the figure). Finishing the epoch stops the run.
xdotool windowfocus "$window"
agent quorvane_prepare_render_benchmark '{}' >"$work/prepare.txt" 2>&1 || fail "preparing the measurement failed: $(cat "$work/prepare.txt")"
agent quorvane_begin_render_benchmark '{}' >"$work/begin.txt" 2>&1 || fail "beginning the measurement failed: $(cat "$work/begin.txt")"
playback=$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["structuredContent"]["data"]["playbackSessionId"]))' "$work/begin.txt") ||
  fail "the measurement began no playback session: $(head -c 400 "$work/begin.txt")"
sleep 10
agent quorvane_finish_render_benchmark "{\"playbackSessionId\":$playback}" >"$work/finish.txt" 2>&1 || fail "finishing the measurement failed: $(cat "$work/finish.txt")"
telemetry=$(python3 - "$work/finish.txt" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))["structuredContent"]["data"]
assert d["outputSessionMatched"], "the metrics are not the measured session's"
m = d["realtimeOutput"]
lag = m["acceptToAppPresentLagMs"]
order = [lag[k] for k in ("p50Ms", "p95Ms", "p99Ms", "maxMs")]
print(json.dumps(m), file=sys.stderr)
assert m["acceptedFrames"] >= 100, f"only {m['acceptedFrames']} frames were published in 10 s"
assert 0 < m["appPresentedFrames"] <= m["acceptedFrames"], "the window reported no frame shown, or more than were published"
assert lag["sampleCount"] > 0 and order == sorted(order), lag
print(f"{m['appPresentedFrames']} of {m['acceptedFrames']} frames shown (coverage {m['appPresentationCoverage']:.4f}), "
      f"accept-to-present p50 {lag['p50Ms']:.1f} p95 {lag['p95Ms']:.1f} ms")
PY
) || fail "Canvas Output's telemetry is short of its figures: $(head -c 800 "$work/finish.txt")"
echo "live: Canvas Output through its window: $telemetry"
# Space after the measured epoch, with the camera's checkbox still focused from its click, starts
# Live again and leaves the camera on (the checkbox took the key and switched the camera off).
started=$(count_of "live run started") stopped=$(count_of "live run stopped") revealed=$(count_of "native canvas revealed")
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT - 40 ))
xdotool key --clearmodifiers space
wait_more "live run started" "$started" 30 || fail "Space did not start Live again after the measured epoch"
wait_more "native canvas revealed" "$revealed" 30 || fail "the run after the measured epoch never showed its frames"
xdotool key --clearmodifiers space
wait_more "live run stopped" "$stopped" 30 || fail "Space did not stop the run after the measured epoch"
newest_is "live outputs shown" '"running":true' || fail "Space after the measured epoch switched the camera off"

# Frames of other shapes, rendered while Live is paused: a 1280 x 720 canvas (the picture fitted
# into a blue field) fills the 960 x 540 window as ffmpeg's scale of the same frame does, and
# a square one stands between black bars of 210 px. Zoomed in, the page renders at full size.
drawn_is() { [ "$(screen field "$log" "frame drawn" 'f["width"], f["height"]')" = "($1, $2)" ]; }  # width height
canvas_frame() {  # width height: zoomed in a step at a time until the page draws that frame
  local step
  for step in 1 2 3 4 5 6; do
    drawn_is "$1" "$2" && return 0
    xdotool key --clearmodifiers ctrl+equal
    sleep 0.5
  done
  return 1
}
output_canvas() {  # width height
  xdotool windowfocus "$window"
  agent quorvane_set_canvas "{\"width\":$1,\"height\":$2,\"background\":\"#3070d0\"}" >"$work/canvas.txt" 2>&1 ||
    fail "the agent could not make the canvas $1x$2: $(cat "$work/canvas.txt")"
  within 30 canvas_frame "$1" "$2" || fail "the page drew no $1x$2 frame: $(screen field "$log" "frame drawn" f)"
}
output_canvas 1280 720
# The same frame as the page renders it, at full size, is the reference.
agent quorvane_capture_preview_image '{"scale":1}' >"$work/capture.txt" 2>&1 || fail "the agent could not capture the canvas frame: $(cat "$work/capture.txt")"
wide_png=$(python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))["structuredContent"]["data"]
assert (d["width"], d["height"]) == (1280, 720), d
print(d["path"])' "$work/capture.txt") || fail "the captured canvas frame is not 1280x720: $(head -c 400 "$work/capture.txt")"
# The document is Display P3 and the window shows sRGB: the reference is converted as the window's
# presenter converts (linear light through the primaries' matrix, clipped).
ffmpeg -loglevel error -i "$wide_png" -f rawvideo -pix_fmt rgb24 - | python3 -c '
import sys
lin = [(c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4) for c in (i / 255 for i in range(256))]
m = ((1.2249, -0.2247, 0.0), (-0.0420, 1.0419, 0.0), (-0.0197, -0.0786, 1.0979))
def enc(v):
    v = min(max(v, 0.0), 1.0)
    return round(255 * (v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055))
seen = {}
def srgb(px):
    if px not in seen:
        l = [lin[c] for c in px]
        seen[px] = bytes(enc(sum(r[i] * l[i] for i in range(3))) for r in m)
    return seen[px]
raw = sys.stdin.buffer.read()
sys.stdout.buffer.write(b"P6 1280 720 255\n" + b"".join(srgb(raw[i:i + 3]) for i in range(0, len(raw), 3)))' >"$work/wide.ppm" ||
  fail "could not convert the captured frame to sRGB"
output_psnr() {
  shot 08-wide.png
  ffmpeg -loglevel error -i "$artefacts/08-wide.png" -i "$work/wide.ppm" \
    -lavfi "[0]crop=960:540:$ox:$oy,format=rgb24[got];[1]scale=960:540:flags=bilinear,format=rgb24[ref];[got][ref]psnr=stats_file=-" -f null - 2>&1 |
    python3 -c 'import sys; v=[w.split(":")[1] for l in sys.stdin for w in l.split() if w.startswith("psnr_avg:")]; print(v[0] if v else 0)'
}
wide_psnr() { wide=$(output_psnr); python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) >= 35 else 1)' "$wide"; }
within 20 wide_psnr || fail "the 1280x720 frame fills Canvas Output at PSNR $wide dB against ffmpeg's scale, below 35"
echo "live: a 1280x720 frame in Canvas Output against ffmpeg's scale of it: PSNR $wide dB"
output_canvas 480 480
# The black columns each side of the blue field, along a row away from the picture.
bars_of() {
  shot 09-square.png
  screen count "$artefacts/09-square.png" 0 0 0 "$ox" $(( oy + 40 )) 480 1
  screen count "$artefacts/09-square.png" 0 0 0 $(( ox + 480 )) $(( oy + 40 )) 480 1
}
square_bars() { bars=$(bars_of | paste -sd" " -); set -- $bars; [ $(( $1 - 210 )) -le 1 ] && [ $(( 210 - $1 )) -le 1 ] && [ $(( $2 - 210 )) -le 1 ] && [ $(( 210 - $2 )) -le 1 ]; }
within 20 square_bars || fail "the square frame's bars in Canvas Output are $bars px, not 210"
echo "live: a square frame in Canvas Output stands between bars of $bars px (left, right)"
# Back to the picture, which a new canvas size fits into the view again, for the rest of the test.
views=$(count_of "view changed")
agent quorvane_set_canvas '{"width":64,"height":48,"background":null}' >"$work/canvas.txt" 2>&1 || fail "the agent could not restore the canvas: $(cat "$work/canvas.txt")"
wait_more "view changed" "$views" 30 || fail "the view did not fit the restored canvas"
within 30 drawn_is 64 48 || fail "the page drew no 64x48 frame after the canvas came back"
canvas_box 64 48

# Closed by hand, as its close button does: Canvas Output turns off, the page hears the state false
# once, and the camera ends on black (Y 16, Cb and Cr 128).
events=$(count_of 'Canvas Output state event')
python3 "$(dirname "$0")/close_window.py" "$output" || fail "could not ask Canvas Output to close"
wait_for 'live outputs shown.*"state":"closed"' 30 || fail "closing Canvas Output by hand did not close it"
sleep 1
[ "$(( $(count_of 'Canvas Output state event') - events ))" = 1 ] && field_is 'Canvas Output state event' 'f["open"]' False ||
  fail "closing Canvas Output by hand sent the state event $(( $(count_of 'Canvas Output state event') - events )) times, not false once"
camera_black() { [ "$(tail -1 "$work/camera.log" | cut -d' ' -f4)" = black ]; }
within 10 camera_black || fail "the camera's last write is not black after Canvas Output closed"

rendered=$(screen field "$log" "live run stopped" 'f["counters"]["renderedFrames"]')
presented=$(screen field "$log" "live run stopped" 'f["counters"]["presentedFrames"]')
reason=$(screen field "$log" "live run stopped" 'f["stopReason"]')
echo "live: $rendered frames rendered, $presented presented, stopped as $reason"
[ "$reason" = requested ] || fail "the run stopped as $reason, not as requested"
[ "${rendered:-0}" -gt 0 ] && [ "${presented:-0}" -gt 0 ] || fail "the run rendered $rendered and presented $presented frames"
wait_rest || fail "the page's canvas did not come back after the run"
shot 03-stopped.png
halves_shown 03-stopped.png || fail "the page's canvas did not show the picture again after the run"
# Live audio. The Audio section is the panel's last but one: the wheel brings a control into view.
audio_place() {  # field -> x y w h in the window, once the control is in the panel's view
  local x y w h py ph tries
  for tries in 1 2 3 4 5 6 7 8; do
    read -r x y w h py ph < <(screen field "$log" "audio section" "' '.join(str(f[k1][k2]) for k1, k2 in [(\"$1\", 'x'), (\"$1\", 'y'), (\"$1\", 'w'), (\"$1\", 'h'), ('panel', 'y'), ('panel', 'h')])")
    [ $(( y + h )) -lt $(( py + ph - 4 )) ] && [ "$y" -gt "$py" ] && break
    local places
    places=$(count_of "audio section")
    xdotool mousemove --window "$window" $(( x + w / 2 )) $(( py + top + ph / 2 ))
    xdotool click "$([ "$y" -gt "$py" ] && echo 5 || echo 4)"
    wait_more "audio section" "$places" 5 || true
    sleep 0.2
  done
  echo "$x $(( y + top )) $w $h"
}
load_menus
add_from_menu Blur filter.blur
wait_newest "audio section" '"devices":1' || fail "the Audio section lists no live input: $(screen field "$log" "audio section" f)"
read -r lx ly lw lh < <(audio_place liveInput)
open_select $(( lx + lw / 2 )) $(( ly + lh / 2 ))
xdotool key --delay 60 --clearmodifiers Down Return
wait_newest "audio section" '"status":"idle"' || fail "choosing System audio gave the source no live input"
# The new input's row moves the section's controls: they are clicked where they come to rest.
settled_place() { local a b; a=$(audio_place listen); sleep 0.4; b=$(audio_place listen); [ "$a" = "$b" ]; }
wait_until settled_place || fail "the Audio section's controls did not come to rest"
read -r sx sy sw sh < <(audio_place listen)
xdotool mousemove --window "$window" $(( sx + sw / 2 )) $(( sy + sh / 2 )) click 1
wait_for "live audio monitoring" 30 || fail "Start Monitoring started no monitoring"
field_is "live audio monitoring" 'f["monitoring"]' True || fail "monitoring System audio did not start: $(grep -o '"title":"[^"]*audio[^"]*".*' "$log" | tail -1)"
# Back to the top of the panel, where the blur's controls are.
xdotool mousemove --window "$window" $(( sx + sw / 2 )) $(( sy - 40 )) click --repeat 6 --delay 60 4
sleep 0.5
has_level_button() { screen rect "$log" "panel controls" driverButtons key=radius >/dev/null 2>&1; }
wait_until has_level_button || fail "no audio driver button beside the Blur's Radius while monitoring"
read -r bx by bw bh < <(screen rect "$log" "panel controls" driverButtons key=radius)
xdotool mousemove --window "$window" $(( bx + bw / 2 )) $(( by + top + bh / 2 )) click 1
wait_for '"label":"Applied animation preset Audio Level"' || fail "the driver button placed no Audio Level driver"
# A Box Blur above it, its radius left to the hand: the driven radius ignores the slider.
add_from_menu "Box Blur" filter.box_blur
box=$(screen field "$log" "effect layer added" 'f["id"]')
box_slider() { screen rect "$log" "panel controls" controls key=radius >/dev/null 2>&1 && newest_is "panel controls" "\"layerId\":\"$box\""; }
wait_until box_slider || fail "the Box Blur's controls did not show"
wait_rest || fail "the stack with the Box Blur did not settle"

meters=$(count_of "live fps meter")
start_native_live "the audio-driven Live run" "the audio-driven run's frames"
grep -q "Live runs without its audio drivers" "$log" && fail "the run left its audio drivers out: $(grep -o 'Live runs without.*' "$log" | tail -1)"
# The transport's meter counts the frames the native canvas presented: near the run's 30 a second
# (a loaded machine presents fewer, as the camera's bound above allows).
metered() { more_than "live fps meter" "$meters" && newest_is "live fps meter" '"text":"[0-9]*fps"' && [ "$(screen field "$log" "live fps meter" 'int(f["text"][:-3])')" -ge 10 ]; }
within 20 metered || fail "the Live fps meter showed no rate near 30: $(grep -o 'live fps meter.*' "$log" | tail -1)"
fps=$(screen field "$log" "live fps meter" 'f["text"]')
[ "${fps%fps}" -le 36 ] || fail "the Live fps meter shows $fps for a run at 30 frames a second"
echo "live: the transport's meter shows $fps for the audio-driven run at 30 frames a second"
# Silence from the sink's monitor: the radius rests where it was, frame after frame.
sleep 0.5
shot 05-silent.png
sleep 1
shot 06-silent.png
canvas_same 05-silent.png 06-silent.png || fail "the Live frames changed while the live input was silent"
# The Box Blur's radius changed by hand while live: its slider's thumb (at 3, about 19 px in from
# the left of the track, and wider than the track's first few values) dragged to the left end
# takes it to 1 (a larger radius would smooth away the tone's change below) and streams the edit
# into the run, whose next frames blur less; no new run starts for it.
started=$(count_of "live run started")
read -r kx ky kw kh < <(screen rect "$log" "panel controls" controls key=radius)
press $(( kx + 19 )) $(( ky + top + kh / 2 ))
drag_to $(( kx + 19 )) $(( ky + top + kh / 2 )) $(( kx - 10 )) $(( ky + top + kh / 2 )) 5
wait_for '"label":"Changed Box Blur: radius to 1"' 15 || fail "dragging the Box Blur's slider did not take its radius to 1"
edited() { shot 05-silent.png; ! canvas_same 06-silent.png 05-silent.png; }
within 15 edited || fail "a hand change of the Box Blur's radius did not change the Live frames"
[ "$(count_of "live run started")" = "$started" ] || fail "a hand change of a parameter started a new Live run instead of streaming into this one"
# The click left the slider focused, which keeps Space; a click on the meter gives the keys back.
read -r mx my < <(box_centre "live fps meter" place)
xdotool mousemove --window "$window" "$mx" "$my" click 1
sleep 1
shot 06-silent.png
canvas_same 05-silent.png 06-silent.png || fail "the Live frames did not rest after the hand change"
sox -n -t raw -r 44100 -c 1 -b 16 -e signed-integer - synth 20 sine 440 vol 0.9 2>/dev/null | pacat --device=qvsink --format=s16le --rate=44100 --channels=1 2>>"$work/pulse.txt" &
tone=$!
moved() { shot 07-tone.png; ! canvas_same 05-silent.png 07-tone.png; }
within 15 moved || fail "a tone played into the sink did not change the Live frames"
kill "$tone" 2>/dev/null
stopped=$(count_of "live run stopped")
xdotool key --clearmodifiers space
wait_more "live run stopped" "$stopped" 30 || fail "Space did not stop the audio-driven run"
# A take armed while monitoring records the next run; it ends with the run, its recording becomes
# the audio source, and the driver is baked from it.
read -r tx ty tw th < <(audio_place take)
xdotool mousemove --window "$window" $(( tx + tw / 2 )) $(( ty + th / 2 )) click 1
wait_for "live take armed" || fail "Arm Take did not arm a take"
# From the start of the ruler, so the run does not loop (which ends a take) before it stops.
read -r rx ry rw rh < <(screen field "$log" "timeline lanes" 'str(f["x"]) + " " + str(f["y"]) + " " + str(f["w"]) + " " + str(f["h"])')
xdotool mousemove --window "$window" $(( rx + 16 )) $(( ry + top + rh / 2 )) mousedown 1 sleep 0.1 mouseup 1
sleep 0.3
started=$(count_of "live run started") stopped=$(count_of "live run stopped")
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT - 40 ))
xdotool key --clearmodifiers space
wait_more "live run started" "$started" 60 || fail "Space did not start the recorded Live run"
field_is "live take recording" 'f["startTimelineSec"] < 0.5' True || fail "the take did not start near the ruler's start: $(screen field "$log" "live take recording" f)"
sleep 1.5
xdotool key --clearmodifiers space
wait_more "live run stopped" "$stopped" 30 || fail "Space did not stop the recorded run"
wait_for "live take finished" 30 || fail "stopping the run finished no take: $(grep -o '"title":"[^"]*[Tt]ake[^"]*".*' "$log" | tail -1)"
take=$(screen field "$log" "live take finished" 'f["path"]')
[ "$(screen field "$log" "live take finished" 'f["regions"]')" = 1 ] || fail "the take baked no driver: $(screen field "$log" "live take finished" f)"
wait_for '"title":"Take baked to 1 driver region"' || fail "the take's notice did not say it baked the driver"
take_secs=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$take") || fail "ffprobe could not read the take $take"
python3 -c "import sys; sys.exit(float(sys.argv[1]) < 1)" "$take_secs" || fail "the take is not the run's length: $take_secs s"
wait_for "audio analysed" 60 || fail "the take was not analysed as the audio source: $(grep -o 'FILE_ACCESS_DENIED[^"]*' "$log" | tail -1)"
echo "live: a take of $take_secs s recorded over the run and baked into the driver"
echo "live: a tone into the sink's monitor moved the Blur's radius (a whole-number parameter) in the Live frames"

# A 64 x 64 picture, red on its left half and transparent on its right, in Live: on the native
# canvas at the box the viewport gives, the red half is red, the transparent half shows the two
# greys of the checkerboard, the grid lies above the canvas, and the page's status line below
# the viewport (grey-blue text over the pure greys of the native surroundings) still shows.
ffmpeg -loglevel error -y -f lavfi -i "color=red:size=32x64,format=rgba[l];color=black@0:size=32x64,format=rgba[r];[l][r]hstack" \
  -frames:v 1 "$work/clear.png" || fail "ffmpeg could not make the half-transparent picture"
before=$(frames) shown=$(count_of "dialog shown")
timeout 120 "$exe" "$work/clear.png" >>"$work/out.txt" 2>&1 || fail "the second instance did not hand over the half-transparent picture"
# The audio work is unsaved: the editor asks first, and Don't Save lets the picture in.
wait_more "dialog shown" "$shown" || fail "opening another picture did not ask about the unsaved work"
wait_newest "dialog shown" '"open":true' '"testId":"unsaved-prompt"' || fail "opening another picture did not ask about the unsaved work"
focus_keys shift+Tab
wait_focus '"testId":"prompt-discard"' || fail "Shift+Tab did not reach Don't Save"
xdotool key --clearmodifiers Return
wait_for "image opened.*clear.png" || fail "the page did not open the half-transparent picture"
settled_shot "$before" 10-clear.png
canvas_box 64 64
start_native_live "the run of the half-transparent picture" "the half-transparent picture's frames"
clear_on_screen() {
  shot 11-clear-live.png
  python3 - "$here" "$artefacts/11-clear-live.png" "$cx0" "$cy0" "$cw" "$ch" $(( X + vx )) $(( Y + vy )) "$vw" "$vh" <<'PY'
import collections, sys
sys.path.insert(0, sys.argv[1])
from screen import region
png = sys.argv[2]
cx0, cy0, cw, ch, sx, sy, vw, vh = map(int, sys.argv[3:])
def px(x, y, w, h):
    data = region(png, x, y, w, h)
    return [data[i:i + 3] for i in range(0, len(data), 3)]
grey = lambda p: p[0] == p[1] == p[2]
def check(ok, why):
    if not ok:
        print(why, file=sys.stderr)
        sys.exit(1)
half = cw // 2 - 4
red = px(cx0, cy0, half, ch)
check(red.count(b"\xff\x00\x00") >= len(red) * 9 // 10, "the red half is not red")
clear = px(cx0 + cw // 2 + 4, cy0, half, ch)
(a, na), (b, nb) = collections.Counter(clear).most_common(2)
check(grey(a) and grey(b) and min(na, nb) >= len(clear) // 4 and na + nb >= len(clear) * 95 // 100,
      f"the transparent half is not two greys: {collections.Counter(clear).most_common(4)}")
row = clear[:half]
check(sum(1 for p, q in zip(row, row[1:]) if p != q) >= 4, "the transparent half's greys do not alternate along a row")
# Above the canvas, inside the viewport: the background crossed by the grid's columns.
top = cy0 - 8 - sy - 8
check(top >= 8, f"no room above the canvas for the grid ({top} rows)")
above = px(cx0, sy + 4, cw, top)
check(all(grey(p) for p in above), "the grid's surroundings are not the native greys")
back = collections.Counter(above).most_common(1)[0][0]
lines = [x for x in range(cw) if all(above[y * cw + x] != back for y in range(top))]
check(len(lines) >= 2, "no grid lines above the canvas")
# The status line below the viewport: text of the page over the native surroundings.
status = px(sx, sy + vh, vw, 20)
tinted = sum(1 for p in status if max(p) - min(p) >= 6)
check(grey(collections.Counter(status).most_common(1)[0][0]) and 20 <= tinted <= len(status) // 2,
      f"the page's status line is not drawn over the native canvas ({tinted} tinted pixels)")
PY
}
within 20 clear_on_screen || fail "the native canvas did not show the half-transparent picture with its checkerboard, grid and the page over it"
stopped=$(count_of "live run stopped")
xdotool key --clearmodifiers space
wait_more "live run stopped" "$stopped" 30 || fail "Space did not stop the half-transparent picture's run"
echo "live: a half red, half transparent 64x64 frame on the native canvas: red, checkerboard, grid around, the page's status line over it"
echo "live: passed"
