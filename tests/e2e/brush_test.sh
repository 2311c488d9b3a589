#!/usr/bin/env bash
# Brush painting in the real editor under Xvfb: a picture handed over, a Brush layer added from
# the native Effects menu, a stroke dragged across the canvas with the mouse. The stroke must
# reach the document as one step, the backend's render must show it (the picture changes on
# screen), and Ctrl+Z must bring back the earlier picture exactly.
# Needs ffmpeg, xdotool, gdbus and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/brush"
. "$(dirname "$0")/session.sh" gdbus

# A mid-grey 320 × 180 picture: a white stroke over it cannot be missed.
ffmpeg -loglevel error -y -f lavfi -i "color=c=0x404040:size=320x180,format=rgb24" -frames:v 1 "$work/grey.png" ||
  fail "ffmpeg could not make the test picture"

start_editor

# New blank canvas, then the picture handed over by a second instance.
new_blank_canvas
hand_over_picture "$work/grey.png" 01-picture.png

# A Brush layer from the native Effects menu; it is selected, so the paint overlay is up.
load_menus
before=$(frames)
add_from_menu Brush brush
wait_for "brush overlay shown" || fail "the paint overlay did not come up for the brush layer"
settled_shot "$before" 02-brush-layer.png

# The picture inside the viewport, eight pixels in from its edges.
canvas_box 320 180

# A stroke across the middle of the picture, from a quarter to three quarters of its width.
mx=$(( vx + vw / 2 )); my=$(( vy + vh / 2 )); half=$(( cw / 4 ))
before=$(frames)
press $(( mx - half )) "$my"
drag_to $(( mx - half )) "$my" $(( mx + half )) "$my" 12
wait_for "brush stroke committed" || fail "the drag painted no stroke"
dabs=$(screen field "$log" "brush stroke committed" 'f["dabs"]')
total=$(screen field "$log" "brush stroke committed" 'f["total"]')
[ "$dabs" -ge 4 ] && [ "$total" = "$dabs" ] || fail "the stroke did not reach the layer ($dabs dabs, $total stored)"
wait_for '"label":"Brush stroke"' || fail "the history did not record the stroke"
settled_shot "$before" 03-stroke.png
canvas_same 02-brush-layer.png 03-stroke.png && fail "the rendered canvas does not show the stroke"
# White paint where the stroke ran: the middle row of the picture holds pure white.
white=$(screen count "$artefacts/03-stroke.png" 255 255 255 "$cx0" $(( cy0 + ch / 2 - 4 )) "$cw" 8)
[ "$white" -ge 40 ] || fail "the stroke is not painted white on screen ($white pixels)"
echo "brush stroke: $dabs dabs, $white white pixels on the stroke's row"

# Ctrl+Z takes the whole stroke away: the earlier picture exactly.
before=$(frames)
xdotool mousemove --window "$window" $(( vx + 10 )) $(( vy + 10 ))
xdotool key --clearmodifiers ctrl+z
wait_for '"undo".*Brush stroke\|message":"undo"\| undo module' || fail "Ctrl+Z did not undo"
settled_shot "$before" 04-undo.png
canvas_same 02-brush-layer.png 04-undo.png || fail "Ctrl+Z did not bring back the canvas without the stroke"

grep -q '"title":"Render failed"' "$log" && fail "a render failed"
echo "brush painting: all checks passed (screenshots in $artefacts)"
