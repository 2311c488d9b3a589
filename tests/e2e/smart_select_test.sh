#!/usr/bin/env bash
# Smart Select in the real editor under Xvfb: a picture red on the left and blue on the right, a
# Smart Select layer in Pin mode, two pins clicked on the red half and one dragged to refine it.
# The designed point-prompt model picks the red half, so the cutout keeps exactly the red pixels.
# The selection then becomes the quick mask of the picture (red tint over what it hides), a Brush
# stroke painted on it shows the blue along the stroke, the mask is applied, and Ctrl+Z takes the
# stroke away: the frame is the cutout's exactly, the mask made from the selection.
# Needs ffmpeg, ffprobe, xdotool, gdbus and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/smart_select"
. "$(dirname "$0")/session.sh" gdbus ffprobe
# A test build's editor reads the designed models the build generates beside it.
[ -f "$(dirname "$exe")/../smart_mask_models/models/efficientsam/manifest.json" ] ||
  fail "the designed smart-mask models were not generated (the qv_smart_mask_models target)"

ffmpeg -loglevel error -y -f lavfi -i "color=c=0xff0000:size=160x240,format=rgb24" \
  -f lavfi -i "color=c=0x0000ff:size=160x240,format=rgb24" -filter_complex hstack -frames:v 1 "$work/halves.png" ||
  fail "ffmpeg could not make the test picture"

start_editor
new_blank_canvas
hand_over_picture "$work/halves.png" 01-picture.png
canvas_box 320 240
# The right half 8 pixels in from the seam, and the left half's outer half, which the pins (placed
# along the left half's middle and right of it) never cover.
half=$(( cw / 2 - 8 )); lx=$cx0; rx=$(( cx0 + cw - half )); strip=$(( cw / 4 - 24 ))
reds() { screen count "$artefacts/$1" 255 0 0 "$lx" "$cy0" "$strip" "$ch"; }
blues() { screen count "$artefacts/$1" 0 0 255 "$rx" "$cy0" "$half" "${2:-$ch}"; }
right_same() { screen same "$artefacts/$1" "$artefacts/$2" "$rx" "$cy0" "$half" "${3:-$ch}"; }
left_same() { screen same "$artefacts/$1" "$artefacts/$2" "$lx" "$cy0" "$strip" "$ch"; }
both_same() { left_same "$1" "$2" && right_same "$1" "$2"; }
[ "$(reds 01-picture.png)" = $(( strip * ch )) ] && [ "$(blues 01-picture.png)" = $(( half * ch )) ] ||
  fail "the picture does not show its two halves"

# A control of a panel that logs where its buttons are, by the panel's test id and the label.
panel_click() {  # test-id label
  local r
  r=$(python3 - "$log" "$1" "$2" <<'PY'
import json, sys
found = None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    if " dialog controls shown " in line and "fields=" in line:
        f = json.loads(line.split("fields=", 1)[1])
        if f.get("testId") == sys.argv[2]:
            found = f
for c in (found or {}).get("controls", []):
    if c["label"] == sys.argv[3]:
        print(c["x"], c["y"], c["w"], c["h"], found["innerHeight"])
        break
PY
) || true
  [ -n "$r" ] || fail "the $1 shows no \"$2\" control"
  set -- $r
  xdotool mousemove --window "$window" $(( $1 + $3 / 2 )) $(( $2 + HEIGHT - $5 + $4 / 2 )) click 1
}
finished() { count_of "smart select finished"; }
matte_for() { [ "$(screen field "$log" "smart select finished" 'str(f["assetId"] is not None) + " " + str(f["pins"])')" = "True $1" ]; }
click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

# Smart Select from the Effects menu, switched to Pin selection.
load_menus
add_from_menu "Smart Select" smart_mask
wait_for '"testId":"smart-select-panel"' || fail "the Smart Select panel did not show"
panel_click smart-select-panel Pin
wait_for "smart select pins shown" || fail "Pin selection put no pin overlay over the canvas"

# Two pins on the red half, each answered by a prediction from the one prepared embedding.
px=$(( vx + vw / 2 - cw / 4 )); py1=$(( vy + vh / 2 - ch / 4 )); py2=$(( vy + vh / 2 + ch / 4 ))
before=$(frames) done=$(finished)
click_at "$px" "$py1"
wait_more "smart select finished" "$done" "$render_patience" || fail "the first pin asked for no matte"
matte_for 1 || fail "the first pin gave no matte: $(screen field "$log" "smart select finished" f)"
done=$(finished)
click_at "$px" "$py2"
wait_more "smart select finished" "$done" "$render_patience" || fail "the second pin asked for no matte"
matte_for 2 || fail "the second pin gave no matte"
settled_shot "$before" 02-two-pins.png
[ "$(reds 02-two-pins.png)" = $(( strip * ch )) ] || fail "the cutout lost red pixels ($(reds 02-two-pins.png))"
[ "$(blues 02-two-pins.png)" = 0 ] || fail "the cutout kept blue pixels ($(blues 02-two-pins.png))"

# Refined: the second pin dragged across the red half, one step, the same half selected.
done=$(finished)
press "$px" "$py2"
drag_to "$px" "$py2" $(( px + cw / 8 )) "$(( vy + vh / 2 ))" 8
wait_more "smart select finished" "$done" "$render_patience" || fail "moving a pin asked for no new matte"
wait_for '"label":"Moved Smart Select pin"' || fail "moving a pin recorded no step"
matte_for 2 || fail "the moved pin gave no matte"
wait_rest || fail "the renders after the moved pin did not settle"
shot 03-refined.png
both_same 02-two-pins.png 03-refined.png || fail "the refined selection is not the red half"

# The selection as the picture's quick mask: the red half untouched, the hidden half tinted.
drawn=$(count_of "quick mask drawn")
panel_click smart-select-panel "Selection to Quick Mask"
wait_for '"label":"Selection to quick mask"' || fail "the selection did not become a mask"
wait_more "quick mask drawn" "$drawn" || fail "the quick mask was not drawn"
# The canvas can show a frame between the two (blank, while the new stack draws): wait for the
# one where the hidden half is tinted and the selected half is as it was.
tinted() { shot 04-quick-mask.png; ! right_same 03-refined.png 04-quick-mask.png && left_same 03-refined.png 04-quick-mask.png; }
wait_until tinted || fail "the quick mask does not tint just what the selection hides"

# A Brush on the mask and a stroke across the middle: the blue shows along it, and only there.
add_from_menu Brush brush
wait_for '"label":"Added Brush to mask"' || fail "the Brush did not go into the mask"
wait_for "brush overlay shown" || fail "the paint overlay did not come up for the mask's brush"
my=$(( vy + vh / 2 )); reach=$(( cw * 3 / 8 ))
before=$(frames)
press $(( vx + vw / 2 - reach )) "$my"
drag_to $(( vx + vw / 2 - reach )) "$my" $(( vx + vw / 2 + reach )) "$my" 12
wait_for "brush stroke committed" || fail "the drag painted no stroke on the mask"
settled_shot "$before" 05-painted.png

# Applied: the tint goes, the painted mask stays on the picture.
panel_click quick-mask-chip "Apply as Layer Mask"
wait_for "quick mask applied" || fail "the quick mask was not applied"
untinted() { shot 06-applied.png; right_same 03-refined.png 06-applied.png 8; }
wait_until untinted || fail "applying did not take the tint away"
along=$(screen count "$artefacts/06-applied.png" 0 0 255 "$rx" $(( cy0 + ch / 2 - 4 )) "$half" 8)
[ "$along" -ge 40 ] || fail "the painted mask does not show the blue along the stroke ($along pixels)"
[ "$(blues 06-applied.png 8)" = 0 ] || fail "the painted mask shows blue away from the stroke"
[ "$(reds 06-applied.png)" = $(( strip * ch )) ] || fail "the mask hides part of the selected half"
echo "smart select mask painted: $along blue pixels along the stroke"

# Ctrl+Z takes the stroke away: exactly the frame of the selection's cutout.
before=$(frames)
xdotool mousemove --window "$window" $(( vx + 10 )) $(( vy + 10 ))
xdotool key --clearmodifiers ctrl+z
wait_for '"undo"\|message":"undo"\| undo ' || fail "Ctrl+Z did not undo"
settled_shot "$before" 07-undo.png
both_same 02-two-pins.png 07-undo.png || fail "Ctrl+Z did not bring back the frame of the selection"

grep -q '"title":"Render failed"\|Smart Select failed' "$log" && fail "a render or a Smart Select request failed"
echo "smart select: all checks passed (screenshots in $artefacts)"
