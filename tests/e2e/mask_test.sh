#!/usr/bin/env bash
# Layer masks in the real editor under Xvfb: an Invert layer over a grey picture, a mask added
# from the layer row's context menu, a Brush added into the selected mask and a stroke painted
# into it with the mouse. The backend's render must hide the whole Invert layer while the mask
# holds nothing, show it only along the stroke once painted; Q must show the quick mask over
# the canvas and hide it again, and Ctrl+Z must bring back the frame without the stroke exactly.
# Needs ffmpeg, ffprobe, xdotool, gdbus and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/mask"
. "$(dirname "$0")/session.sh" gdbus ffprobe

# A mid-grey 320 × 180 picture; inverted it is 0xbfbfbf.
ffmpeg -loglevel error -y -f lavfi -i "color=c=0x404040:size=320x180,format=rgb24" -frames:v 1 "$work/grey.png" ||
  fail "ffmpeg could not make the test picture"

start_editor
new_blank_canvas
hand_over_picture "$work/grey.png" 01-picture.png
canvas_box 320 180

row_rect() { local r; r=$(screen rect "$log" "layer rows" rows "$1") || fail "no row $1: $(screen field "$log" "layer rows" f)"; set -- $r; echo "$1 $(( $2 + top )) $3 $4"; }
menu_rect() { local r; r=$(screen rect "$log" "row menu shown" entries "label=$1") || fail "no menu entry $1: $(screen field "$log" "row menu shown" f)"; set -- $r; echo "$1 $(( $2 + top )) $3 $4"; }

# Invert from the Effects menu covers the whole picture.
load_menus
before=$(frames)
add_from_menu Invert filter
settled_shot "$before" 02-inverted.png
inverted=$(screen count "$artefacts/02-inverted.png" 191 191 191 "$cx0" "$cy0" "$cw" "$ch")
[ "$inverted" -ge $(( cw * ch * 9 / 10 )) ] || fail "the Invert layer does not invert the picture ($inverted pixels)"

# A right-click on its row (the top one) opens the row's menu; Add Mask attaches an empty mask.
read -r rx ry rw rh < <(row_rect 0)
shown=$(count_of "row menu shown")
xdotool mousemove --window "$window" $(( rx + rw / 2 )) $(( ry + rh / 2 )) click 3
wait_more "row menu shown" "$shown" || fail "a right-click on the layer row opened no menu"
read -r mx my mw mh < <(menu_rect "Add Mask")
xdotool mousemove --window "$window" $(( mx + mw / 2 )) $(( my + mh / 2 )) click 1
wait_for '"label":"Added mask"' || fail "Add Mask did not add a mask"

# A Brush goes into the selected mask. Its empty picture hides the whole layer: the picture as it was.
before=$(frames)
add_from_menu Brush brush
wait_for '"label":"Added Brush to mask"' || fail "the Brush did not go into the mask"
wait_for "brush overlay shown" || fail "the paint overlay did not come up for the mask's brush"
settled_shot "$before" 03-masked.png
canvas_same 01-picture.png 03-masked.png || fail "an empty mask does not hide its layer"

# A stroke across the middle shows the inverted grey along it, and only there.
mx=$(( vx + vw / 2 )); my=$(( vy + vh / 2 )); half=$(( cw / 4 ))
before=$(frames)
press $(( mx - half )) "$my"
drag_to $(( mx - half )) "$my" $(( mx + half )) "$my" 12
wait_for "brush stroke committed" || fail "the drag painted no stroke into the mask"
settled_shot "$before" 04-painted.png
along=$(screen count "$artefacts/04-painted.png" 191 191 191 "$cx0" $(( cy0 + ch / 2 - 4 )) "$cw" 8)
away=$(screen count "$artefacts/04-painted.png" 191 191 191 "$cx0" "$cy0" "$cw" 8)
[ "$along" -ge 40 ] || fail "the painted mask does not show the layer along the stroke ($along pixels)"
[ "$away" = 0 ] || fail "the painted mask shows the layer away from the stroke ($away pixels)"
echo "mask painted: $along inverted pixels along the stroke, $away away from it"

# Q tints red what the backend's mask of the layer hides (away from the stroke), and Q again
# takes the tint away; the screen follows the page's drawing a moment later.
# The band of the picture's top rows, away from the stroke: all grey untinted, none tinted.
grey_band() { screen count "$artefacts/$1" 64 64 64 "$cx0" "$cy0" "$cw" 8; }
tinted() { shot 05-quick-mask.png; [ "$(grey_band 05-quick-mask.png)" = 0 ]; }
untinted() { shot 06-no-quick-mask.png; [ "$(grey_band 06-no-quick-mask.png)" = $(( cw * 8 )) ]; }
[ "$(grey_band 04-painted.png)" = $(( cw * 8 )) ] || fail "the picture away from the stroke is not its grey"
xdotool mousemove --window "$window" $(( vx + 10 )) $(( vy + 10 ))
drawn=$(count_of "quick mask drawn")
xdotool key --clearmodifiers q
wait_more "quick mask drawn" "$drawn" || fail "Q did not draw the quick mask"
[ "$(screen field "$log" "quick mask drawn" 'f["width"] * f["height"] > 0')" = True ] || fail "the quick mask has no pixels"
wait_until tinted || fail "the quick mask does not show on the canvas"
xdotool key --clearmodifiers q
wait_until untinted || fail "Q again did not take the quick mask away"

# Ctrl+Z takes the stroke away: the fully masked frame exactly.
before=$(frames)
xdotool mousemove --window "$window" $(( vx + 10 )) $(( vy + 10 ))
xdotool key --clearmodifiers ctrl+z
wait_for '"undo".*Brush stroke\|message":"undo"\| undo module' || fail "Ctrl+Z did not undo"
settled_shot "$before" 07-undo.png
canvas_same 03-masked.png 07-undo.png || fail "Ctrl+Z did not bring back the frame without the stroke"

grep -q '"title":"Render failed"' "$log" && fail "a render failed"
echo "layer masks: all checks passed (screenshots in $artefacts)"
