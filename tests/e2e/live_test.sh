#!/usr/bin/env bash
# Live mode in the real editor under Xvfb: a 64 x 48 picture, red on its left half and blue on its
# right, played in Live mode. The page hands the run to the native pump and hides its own canvas;
# the screenshot shows the pump's frames on the native canvas where the page's canvas was (red and
# blue halves in the canvas box), and stopping reports frames rendered and presented. Needs
# ffmpeg, xdotool and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/live"
. "$(dirname "$0")/session.sh" xdotool

ffmpeg -loglevel error -y -f lavfi -i "color=red:size=32x48,format=rgb24[l];color=blue:size=32x48,format=rgb24[r];[l][r]hstack" \
  -frames:v 1 "$work/halves.png" || fail "ffmpeg could not make the test picture"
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

xdotool key --clearmodifiers ctrl+t
wait_for '"to":"animation"' || fail "Ctrl+T did not switch to Video mode"
xdotool key --clearmodifiers ctrl+t
wait_for '"to":"realtime"' || fail "a second Ctrl+T did not switch to Live mode"
wait_rest || fail "the Live mode's first frame did not settle"
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT - 40 ))
xdotool key --clearmodifiers space
wait_for "live run started" 60 || fail "Space did not start a run on the native pump (declined: $(grep -o 'live pump declined.*' "$log" | tail -1))"
field_is "live run started" 'f["pageCanvasHidden"]' True || fail "the page did not hide its canvas over the native one"

# The native canvas shows the pump's frames where the page's canvas was.
live_on_screen() { shot 02-live.png; halves_shown 02-live.png; }
within 20 live_on_screen || fail "the native canvas did not show the Live frames in the canvas box"

xdotool key --clearmodifiers space
wait_for "live run stopped" 30 || fail "Space did not stop the Live run"
rendered=$(screen field "$log" "live run stopped" 'f["counters"]["renderedFrames"]')
presented=$(screen field "$log" "live run stopped" 'f["counters"]["presentedFrames"]')
reason=$(screen field "$log" "live run stopped" 'f["stopReason"]')
echo "live: $rendered frames rendered, $presented presented, stopped as $reason"
[ "$reason" = requested ] || fail "the run stopped as $reason, not as requested"
[ "${rendered:-0}" -gt 0 ] && [ "${presented:-0}" -gt 0 ] || fail "the run rendered $rendered and presented $presented frames"
wait_rest || fail "the page's canvas did not come back after the run"
shot 03-stopped.png
halves_shown 03-stopped.png || fail "the page's canvas did not show the picture again after the run"
echo "live: passed"
