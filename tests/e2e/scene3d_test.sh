#!/usr/bin/env bash
# A 3D layer in the real editor under Xvfb: a small picture handed over, "3D Model" added from the
# native Layer › 3D menu, the cube rendered by the backend over the picture, then turned with the
# 3D object gizmo by a mouse drag. The drag must be one step under its gizmo key, the canvas must
# change, and Ctrl+Z must bring back the unturned cube exactly; a Radiance HDR environment loaded
# through the system's open dialog relights it. Then "3D Text" draws its letters,
# and dragging over a "3D Canvas" orbits its camera; last the extruded mark from the assets panel.
# Needs ffmpeg, xdotool, gdbus and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/scene3d"
. "$(dirname "$0")/session.sh" gdbus

ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" ||
  fail "ffmpeg could not make the test picture"

start_editor
new_blank_canvas
hand_over_picture "$work/card.png" 01-picture.png
canvas_box 320 180

# Every native item labelled $1 in turn until one adds a 3D layer.
add_scene_from_menu() {  # label
  local actions action answered added answers='scene3d layer added\|unknown command id\|command blocked\|command handler threw'
  actions=$(python3 - "$work/menus.txt" "$1" <<'PY'
import re, sys
for item in re.findall(r"\{[^{}]*\}", open(sys.argv[1], encoding="utf-8").read()):
    m = re.search(r"'action': <'app\.([^']+)'>", item)
    if f"'label': <'{sys.argv[2]}'>" in item and m:
        print(m.group(1))
PY
)
  [ -n "$actions" ] || fail "no native menu item \"$1\""
  added=$(count_of "scene3d layer added")
  for action in $actions; do
    answered=$(count_of "$answers")
    gdbus call --session --dest software.trovanel.quorvane --object-path /software/trovanel/quorvane \
      --method org.gtk.Actions.Activate "$action" "[]" "{}" >/dev/null || fail "activating \"$1\" ($action) failed"
    wait_more "$answers" "$answered" || fail "the page did not answer the \"$1\" item ($action)"
    more_than "scene3d layer added" "$added" && return 0
  done
  fail "no \"$1\" menu item added a 3D layer"
}
load_menus
before=$(frames)
add_scene_from_menu "3D Model"
wait_for '"message":"scene3d gizmo"\| scene3d gizmo ' || fail "the new 3D layer shows no gizmo"
settled_shot "$before" 02-cube.png
canvas_same 01-picture.png 02-cube.png && fail "the 3D layer did not render over the picture"

# Row 0 of the layers panel is the new scene; a click on it as the only selected row clears the
# selection, so the pictures compared exactly carry no gizmo (its translucent parts may blend a
# level apart from one paint to the next).
toggle_row() {  # [screenshot]
  local shown r
  shown=$(count_of " selection shown ")
  r=$(screen rect "$log" "layer rows" rows 0) || fail "no layer row"
  set -- "${1:-}" $r
  xdotool mousemove --window "$window" $(( $2 + $4 / 2 )) $(( $3 + top + $5 / 2 )) click 1
  if [ -n "$1" ]; then selection_shot "$shown" "$1"; else wait_more " selection shown " "$shown" || fail "a click on the row did not change the selection"; fi
}
toggle_row 02-no-gizmo.png
toggle_row

# The gizmo's box around the cube, pressed at its centre and dragged right: Rotate turns the cube.
read -r gx gy < <(screen field "$log" "scene3d gizmo" "str(f['centre']['x']) + ' ' + str(f['centre']['y'])")
gy=$(( gy + top ))
before=$(frames)
press "$gx" "$gy"
drag_to "$gx" "$gy" $(( gx + 80 )) "$gy" 10
wait_for '"coalesceKey":"scene3d-drag::' || fail "dragging the gizmo recorded no step"
grep '"coalesceKey":"scene3d-drag::' "$log" | grep -q '"label":"Rotated Cube"' || fail "the drag was not recorded as \"Rotated Cube\""
settled_shot "$before" 03-turned.png
canvas_same 02-cube.png 03-turned.png && fail "the canvas did not change with the gizmo drag"
[ "$(grep -c '"coalesceKey":"scene3d-drag::' "$log")" -eq 1 ] || fail "one drag was recorded as more than one step"

# Ctrl+Z takes the turn back: the cube as it was.
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + 12 ))
before=$(frames)
xdotool key --clearmodifiers ctrl+z
wait_for ' undo module\|message":"undo"' || fail "Ctrl+Z did not undo"
settled_shot "$before" 04-undo.png
toggle_row 04-no-gizmo.png
canvas_same 02-no-gizmo.png 04-no-gizmo.png || fail "Ctrl+Z did not bring back the canvas from before the drag exactly"

# A Radiance HDR picture (flat scanlines of one strong red) chosen through the system's open
# dialog from the cube's Environment section lights the cube: the canvas changes.
python3 - "$work/red.hdr" <<'PY'
import sys
width, height = 32, 16
with open(sys.argv[1], "wb") as f:
    f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (height, width))
    f.write(bytes([128, 16, 16, 130]) * (width * height))
PY
# The properties panel scrolled to its end (the Environment section is its last), until the named
# place shows inside it.
in_panel() { [ "$(screen field "$log" "scene3d environment" "int(f['$1'] is not None and f['$1']['y'] + f['$1']['h'] <= f['panel']['y'] + f['panel']['h'])")" = 1 ]; }
scrolled_to() {
  in_panel "$1" && return
  xdotool mousemove --window "$window" $(box_centre "scene3d environment" panel) click --repeat 20 --delay 10 5
  wait_until in_panel "$1"
}
shown=$(count_of " scene3d environment ")
toggle_row
wait_more " scene3d environment " "$shown" || fail "the cube's properties showed no Environment section"
scrolled_to section || fail "the Environment section did not scroll into view"
click_box "scene3d environment" section
wait_until field_is "scene3d environment" 'f["open"]' True || fail "the Environment section did not open"
scrolled_to loadHdr || fail "the HDR button did not scroll into view"
before=$(frames)
click_box "scene3d environment" loadHdr
wait_dialog "Load HDR environment"
type_path "$work/red.hdr"
back_from_dialog
wait_for "edit recorded.*Loaded HDR environment red.hdr" || fail "the HDR environment was not loaded"
toggle_row
settled_shot "$before" 04-hdr.png
canvas_same 04-no-gizmo.png 04-hdr.png && fail "the HDR environment did not change the canvas"

# 3D text above the cube: solid letters drawn over it.
before=$(frames)
add_scene_from_menu "3D Text"
settled_shot "$before" 05-text.png
canvas_same 04-hdr.png 05-text.png && fail "the 3D text layer did not render"
# A flat 3D canvas on top: the whole picture orbits its camera, one step for the drag.
before=$(frames)
add_scene_from_menu "3D Canvas"
settled_shot "$before" 06-canvas.png
before=$(frames)
press $(( cx0 - X + cw / 2 )) $(( cy0 - Y + ch / 2 ))
drag_to $(( cx0 - X + cw / 2 )) $(( cy0 - Y + ch / 2 )) $(( cx0 - X + cw / 2 + 60 )) $(( cy0 - Y + ch / 2 )) 8
wait_for '"coalesceKey":"gizmo::scene3d-camera::[^"]*::orbit::' || fail "dragging over the 3D canvas did not orbit its camera"
grep '"coalesceKey":"gizmo::scene3d-camera::' "$log" | grep -q '"label":"Orbited Camera"' || fail "the orbit was not recorded as \"Orbited Camera\""
settled_shot "$before" 07-orbited.png
canvas_same 06-canvas.png 07-orbited.png && fail "orbiting the 3D canvas did not change the picture"
# The extruded mark from the assets panel, found by its words, on top of everything: its SVG mesh
# is drawn (compared with the canvas and the panel closed, nothing selected).
toggle_row 08-before-logo.png
wait_newest "dialog controls shown" '"testId":"library-toggles"' || fail "the title bar did not say where its library buttons are"
click_control Assets
wait_newest "dialog controls shown" '"testId":"assets-panel"' '"label":"search assets"' || fail "the assets panel did not open"
click_control "search assets"
xdotool type --delay 20 "qv 3d"
# The list before the search names the mark too, further down: the search's own list has no cube.
searched() { newest_is "dialog controls shown" '"testId":"assets-panel"' '"label":"qv · 3D"' && ! newest_is "dialog controls shown" '"label":"Cube"'; }
wait_until searched || fail "the search did not find the extruded mark"
# The panel may still be settling into place: the card is clicked where two reads agree.
card_at_rest() { local a; a=$(control_rect "qv · 3D"); sleep 0.3; [ "$a" = "$(control_rect "qv · 3D")" ]; }
wait_until card_at_rest || fail "the assets panel did not come to rest"
click_control "qv · 3D"
wait_newest "dialog controls shown" '"testId":"assets-panel"' '"label":"Add to project"' || fail "the mark's drawer did not open"
before=$(frames)
click_control "Add to project"
wait_for "edit recorded.*Added 3D SVG" || fail "the extruded mark was not added"
click_control Close
settled_shot "$before" 09-logo-selected.png
toggle_row 09-logo.png
canvas_same 08-before-logo.png 09-logo.png && fail "the extruded mark did not render"
echo "scene3d: cube added, rendered, turned with the gizmo and undone in one step; 3D text rendered; 3D canvas orbited; the extruded mark rendered"
