#!/usr/bin/env bash
# An effect's radius ring dragged on the canvas in the real editor under Xvfb: a picture handed
# over, Pixel Sorting added from the native Effects menu and switched to flow around an obstacle,
# then the obstacle's ring dragged outward with the mouse. The drag must reach the document as one
# step under the ring's handle key, the backend's render must change on screen, and Ctrl+Z must
# bring back the earlier picture exactly.
# Needs ffmpeg, xdotool, gdbus and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/effect-handles"
. "$(dirname "$0")/session.sh" gdbus

# A busy 320 × 180 card: sorted streams around the obstacle cannot hide in it.
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" ||
  fail "ffmpeg could not make the test picture"

start_editor

# New blank canvas, then the picture handed over by a second instance.
new_blank_canvas
hand_over_picture "$work/card.png" 01-picture.png

# Pixel Sorting from the native Effects menu; the new layer is selected and its panel shown.
load_menus
before=$(frames)
panels=$(count_of "panel controls")
activate "Pixel Sorting"
wait_for 'effect layer added.*pixel_sort' || fail "choosing \"Pixel Sorting\" in the Effects menu added no layer"
wait_more "panel controls" "$panels" || fail "the new layer showed no parameter panel"
settled_shot "$before" 02-pixel-sort.png

# The picture's place on screen.
canvas_box 320 180

# Mode: the last option, flow around an obstacle, chosen from the select's pop-up.
r=$(screen rect "$log" "panel controls" controls key=pathMode) || fail "the panel has no Mode select"
read -r mx my mw mh <<<"$r"
before=$(frames)
open_select $(( mx + mw / 2 )) $(( my + top + mh / 2 ))
xdotool key --delay 60 --clearmodifiers $(printf 'Down %.0s' $(seq 1 18)) Return
wait_for 'pathMode to [^"]*flow_obstacle' || fail "the Mode select did not switch to flow around an obstacle"
wait_for '"key":"radius::obstacleRadius"' || fail "the obstacle shows no radius ring"
settled_shot "$before" 03-obstacle.png

# Row $1 of the layers panel (top first): "x y w h" in window coordinates. A click on the only
# selected row clears the selection, so the pictures compared carry no handles (their strokes
# may be antialiased a level apart from one paint to the next).
row_rect() { local r; r=$(screen rect "$log" "layer rows" rows "$1") || fail "no row $1"; set -- $r; echo "$1 $(( $2 + top )) $3 $4"; }
toggle_row() {  # screenshot
  local shown
  shown=$(count_of " selection shown ")
  read -r lx ly lw lh < <(row_rect 0)
  xdotool mousemove --window "$window" $(( lx + lw / 2 )) $(( ly + lh / 2 )) click 1
  if [ -n "${1:-}" ]; then selection_shot "$shown" "$1"; else wait_more " selection shown " "$shown" || fail "a click on the row did not change the selection"; fi
}
toggle_row 03-no-handles.png

# The ring: its centre and radius in the page; pressed on its right edge, dragged 60 % further out.
toggle_row
ring() { screen field "$log" "effect handles" "[g for g in f['rings'] if g['key'] == 'radius::obstacleRadius'][0]['$1']"; }
rx=$(ring x); ry=$(( $(ring y) + top )); r0=$(ring r)
[ "$r0" -gt 20 ] || fail "the obstacle's ring is too small to grab (radius $r0)"
before=$(frames)
press $(( rx + r0 )) "$ry"
drag_to $(( rx + r0 )) "$ry" $(( rx + r0 + r0 * 6 / 10 )) "$ry" 10
wait_for '"coalesceKey":"canvas-handle::[^"]*::radius::obstacleRadius::gesture-' || fail "dragging the ring recorded no ring drag"
settled_shot "$before" 04-ring-dragged.png
r1=$(ring r)
[ "$r1" -ge $(( r0 * 3 / 2 )) ] || fail "the ring did not follow the pointer (radius $r0 → $r1)"
grep -q '"coalesceKey":"canvas-handle::[^"]*::radius::obstacleRadius::gesture-2"' "$log" && fail "the drag was recorded as more than one gesture"
toggle_row 04-no-handles.png
canvas_same 03-no-handles.png 04-no-handles.png && fail "the rendered canvas did not change with the ring"
echo "obstacle ring: radius $r0 → $r1 pixels"

# Ctrl+Z takes the whole drag back: the earlier picture exactly (undo selects the layer again).
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + 12 ))
before=$(frames)
xdotool key --clearmodifiers ctrl+z
wait_for ' undo module\|message":"undo"' || fail "Ctrl+Z did not undo"
settled_shot "$before" 05-undo.png
[ "$(ring r)" = "$r0" ] || fail "Ctrl+Z did not put the ring back (radius $(ring r), was $r0)"
toggle_row 05-no-handles.png
canvas_same 03-no-handles.png 05-no-handles.png || fail "Ctrl+Z did not bring back the canvas from before the drag exactly"
echo "effect handles: ring drag rendered and undone in one step"
