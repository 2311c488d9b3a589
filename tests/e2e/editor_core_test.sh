#!/usr/bin/env bash
# The editor page's core in the real editor under Xvfb, as a user goes: the start screen, a new
# blank canvas (Ctrl+N), a picture handed over by a second instance (its pure red patch must read
# #ff0000 on screen), three effects chosen from the Effects menu of the native menu bar (its
# actions, exported on the session bus, activated as a click would), a reorder by dragging a row
# of the layers panel, a layer hidden with its visibility toggle, a slider moved (the canvas
# changes), Ctrl+Z bringing back the earlier picture exactly and Ctrl+Shift+Z the later one,
# Ctrl+wheel zoom and Ctrl+0 fit, the picture layer moved with its transform frame, and a text
# file handed over named in a notice. Each step is checked from the page's log and from screenshots.
# Needs ffmpeg, ffprobe, xdotool, gdbus and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/editor-core"
. "$(dirname "$0")/session.sh" ffprobe gdbus

# A 320 × 180 card with a pure red 80 × 80 patch at its top left, made in RGB.
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -f lavfi -i "nullsrc=size=80x80,format=rgb24,geq=r=255:g=0:b=0" \
  -filter_complex "[0]format=rgb24[a];[1]format=rgb24[b];[a][b]overlay=0:0:format=rgb,format=rgb24" -frames:v 1 "$work/card.png" ||
  fail "ffmpeg could not make the test picture"
[ "$(screen count "$work/card.png" 255 0 0 0 0 80 80)" = 6400 ] || fail "the test picture's patch is not pure red"

start_editor
shot 01-start-screen.png

# New blank canvas: Ctrl+N opens the size dialog with the focus on Create.
new_blank_canvas
wait_rest || fail "the blank canvas did not reach the screen"
shot 02-blank-canvas.png

# A picture handed over by a second instance: the clean blank canvas is replaced without a prompt.
hand_over_picture "$work/card.png" 03-picture.png
# The patch's pixels: exact #ff0000 on screen, none of the unconverted (234,51,35).
red=$(screen count "$artefacts/03-picture.png" 255 0 0)
wrong=$(screen count "$artefacts/03-picture.png" 234 51 35)
[ "$red" -ge 6400 ] || fail "the red patch does not read #ff0000 on screen ($red pixels of it, $wrong at 234,51,35)"
[ "$wrong" = 0 ] || fail "Display P3 pixels reached the sRGB canvas unconverted ($wrong pixels)"
echo "red patch: $red pixels read #ff0000"

# Three effects from the native Effects menu: its items as exported on the session bus, each
# activated through the bar's own action.
load_menus
grep -q "'label': <'Effects'>" "$work/menus.txt" || fail "the native menu bar has no Effects menu"
for label in "Bit-Plane Slicer" "Channel Swap" "Bit-Plane Slicer"; do
  added=$(count_of "effect layer added")
  activate "$label"
  wait_more "effect layer added" "$added" || fail "choosing \"$label\" in the Effects menu added no layer"
done
grep -q '"message":"menu event"\|menu event module' "$log" || true
wait_for '"label":"Added Channel Swap effect"' || fail "the history did not record the added effects"
wait_rest || fail "the three effects did not settle on screen"
before=$(frames)
shot 04-three-effects.png

# The page reports positions inside the web view, which sits below the native menu bar.
top=$(( HEIGHT - $(screen field "$log" "canvas viewport" 'f["innerHeight"]') ))
# Row $1 of the layers panel (top first): "x y w h" in window coordinates.
row_rect() { local r; r=$(screen rect "$log" "layer rows" rows "$1") || fail "no row $1: $(screen field "$log" "layer rows" f)"; set -- $r; echo "$1 $(( $2 + top )) $3 $4"; }

# Rows, top first: Bit-Plane Slicer, Channel Swap, Bit-Plane Slicer, Base Image. Drag the
# channel swap (second row) above the top row.
[ "$(screen field "$log" "layer rows" 'len(f["rows"])')" = 4 ] || fail "the layers panel does not show four rows"
read -r rx ry rw rh < <(row_rect 1)
read -r tx ty tw th < <(row_rect 0)
moved=$(screen field "$log" "layer rows" 'f["rows"][1]["id"]')
x1=$(( rx + rw / 2 )); y1=$(( ry + rh / 2 )); y0=$(( ty + 6 ))
press "$x1" "$y1"
drag_to "$x1" "$y1" "$x1" "$y0" 6
wait_for '"label":"Reordered Channel Swap in root"' || fail "dragging the row did not reorder the stack"
[ "$(screen field "$log" "layer rows" 'f["rows"][0]["id"]')" = "$moved" ] || fail "the dragged layer is not on top"
settled_shot "$before" 05-reordered.png

# Hide the bottom bit-plane layer (third row) with its visibility toggle.
before=$(frames)
read -r rx ry rw rh < <(row_rect 2)
xdotool mousemove --window "$window" $(( rx + 18 )) $(( ry + rh / 2 )) click 1
wait_for '"label":"Disabled Bit-Plane Slicer"' || fail "the visibility toggle did not hide the layer"
settled_shot "$before" 06-hidden.png

# Select the channel swap, then the visible bit-plane layer below it (a click on the only
# selected row would clear the selection), and move its Plane slider to its left end.
target=$(screen field "$log" "layer rows" 'f["rows"][1]["id"]')
for index in 0 1; do
  panels=$(count_of "panel controls")
  read -r rx ry rw rh < <(row_rect $index)
  xdotool mousemove --window "$window" $(( rx + rw / 2 )) $(( ry + rh / 2 )) click 1
  wait_more "panel controls" "$panels" || fail "selecting row $index showed no parameter panel"
done
[ "$(screen field "$log" "panel controls" 'f["layerId"]')" = "$target" ] || fail "the bit-plane layer is not the one shown"
r=$(screen rect "$log" "panel controls" controls key=plane) || fail "the panel has no Plane slider"
read -r px py pw ph <<<"$r"
read -r vx vy vw vh < <(screen field "$log" "canvas viewport" 'str(f["x"]) + " " + str(f["y"]) + " " + str(f["w"]) + " " + str(f["h"])')
vy=$(( vy + top ))
# The picture inside the viewport (320 × 180 at the fitted scale, centred), eight pixels in from
# its edges: the viewport's shaded background may be repainted a level apart.
read -r cw ch < <(screen field "$log" "view changed" 'str(int(320 * f["scale"]) - 16) + " " + str(int(180 * f["scale"]) - 16)')
cx0=$(( X + vx + (vw - cw) / 2 )); cy0=$(( Y + vy + (vh - ch) / 2 ))
canvas_same() { screen same "$artefacts/$1" "$artefacts/$2" "$cx0" "$cy0" "$cw" "$ch"; }
before=$(frames)
xdotool mousemove --window "$window" $(( px + 8 )) $(( py + top + ph / 2 )) click 1
wait_for "\"label\":\"Changed Bit-Plane Slicer: plane to [0-6]\"" || fail "the slider did not change the plane"
settled_shot "$before" 07-slider.png
canvas_same 06-hidden.png 07-slider.png &&
  fail "the canvas did not change with the slider"

# Ctrl+Z: the earlier picture exactly; Ctrl+Shift+Z: the later one exactly.
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + vh / 2 ))
before=$(frames)
xdotool key --clearmodifiers ctrl+z
wait_for '"undo".*Changed Bit-Plane\|message":"undo"\| undo module' || fail "Ctrl+Z did not undo"
settled_shot "$before" 08-undo.png
canvas_same 06-hidden.png 08-undo.png ||
  fail "Ctrl+Z did not bring back the earlier canvas exactly"
before=$(frames)
xdotool key --clearmodifiers ctrl+shift+z
wait_for ' redo module' || fail "Ctrl+Shift+Z did not redo"
settled_shot "$before" 09-redo.png
canvas_same 07-slider.png 09-redo.png ||
  fail "Ctrl+Shift+Z did not bring back the later canvas exactly"

# Ctrl+wheel zooms about the pointer; Ctrl+0 fits again. Each turn of the wheel goes once the
# canvas shows the one before.
fitted=$(screen field "$log" "view changed" 'f["scale"]')
xdotool keydown ctrl
for _ in 1 2 3; do
  views=$(count_of " view changed ") shown=$(count_of " frame presented ")
  xdotool click 4
  wait_more " view changed " "$views" && wait_more " frame presented " "$shown" ||
    { xdotool keyup ctrl; fail "Ctrl+wheel did not zoom the canvas"; }
done
xdotool keyup ctrl
wait_rest || fail "the zoomed canvas did not settle on screen"
zoomed=$(screen field "$log" "view changed" 'f["scale"]')
python3 -c "import sys; sys.exit(0 if float('$zoomed') > float('$fitted') * 1.2 else 1)" || fail "Ctrl+wheel did not zoom in ($fitted → $zoomed)"
shot 10-zoomed.png
views=$(count_of " view changed ") shown=$(count_of " frame presented ")
xdotool key --clearmodifiers ctrl+0
wait_more " view changed " "$views" || fail "Ctrl+0 did not fit the canvas"
presented_shot "$shown" 11-fitted.png
[ "$(screen field "$log" "view changed" 'f["fitted"]')" = True ] || fail "Ctrl+0 did not fit the canvas"
refit=$(screen field "$log" "view changed" 'f["scale"]')
[ "$refit" = "$fitted" ] || fail "Ctrl+0 did not return to the fit ($fitted, now $refit)"

# Move a layer with its transform handles: select the picture's row, unlock it with the row's
# lock toggle, then drag the body of its frame. Ctrl+Z puts it back exactly.
read -r rx ry rw rh < <(row_rect 3)
shown=$(count_of " selection shown ")
xdotool mousemove --window "$window" $(( rx + rw / 2 )) $(( ry + rh / 2 )) click 1
wait_more " selection shown " "$shown" || fail "a click on the picture's row did not select it"
xdotool mousemove --window "$window" $(( rx + rw - 12 )) $(( ry + rh / 2 )) click 1
wait_for '"label":"Unlocked Base Image"' || fail "the lock toggle did not unlock the picture layer"
wait_for '"transform frame"\|transform frame module' || fail "the unlocked picture shows no transform frame"
# The press lands halfway between the frame's centre (its anchor, by default) and its top left.
read -r cx cy < <(screen field "$log" "transform frame" 'str(f["centre"]["x"]) + " " + str(f["centre"]["y"])')
read -r px py < <(screen field "$log" "transform frame" 'str((f["centre"]["x"] + f["nw"]["x"]) // 2) + " " + str((f["centre"]["y"] + f["nw"]["y"]) // 2)')
cy=$(( cy + top )); py=$(( py + top ))
before=$(frames)
press "$px" "$py"
drag_to "$px" "$py" $(( px + 60 )) $(( py + 30 )) 6
wait_for 'drag ended.*"part":"body"' || fail "dragging the frame's body started no move"
wait_for '"label":"Transformed Base Image"' || fail "the drag did not move the picture layer"
read -r mx my < <(screen field "$log" "transform frame" 'str(f["centre"]["x"]) + " " + str(f["centre"]["y"])')
[ $(( mx - cx )) -ge 50 ] && [ $(( my + top - cy )) -ge 20 ] || fail "the frame did not follow the drag (centre $cx,$cy → $mx,$(( my + top )))"
settled_shot "$before" 12-moved.png
canvas_same 11-fitted.png 12-moved.png &&
  fail "the canvas did not change when the layer was moved"
# Undo, then clear the selection (a click on the only selected row) so no frame covers the picture.
before=$(frames)
xdotool mousemove --window "$window" $(( vx + vw - 20 )) $(( vy + vh - 20 ))
xdotool key --clearmodifiers ctrl+z
wait_more "frame drawn" "$before" "$render_patience" || fail "Ctrl+Z after the move drew no frame"
read -r rx ry rw rh < <(row_rect 3)
shown=$(count_of " selection shown ")
xdotool mousemove --window "$window" $(( rx + rw / 2 )) $(( ry + rh / 2 )) click 1
selection_shot "$shown" 13-move-undone.png
canvas_same 11-fitted.png 13-move-undone.png ||
  fail "Ctrl+Z did not bring the moved layer back exactly"

# A file the editor does not open, handed over by a second instance, is named on the page.
printf 'not a picture\n' >"$work/notes.txt"
timeout 120 "$exe" "$work/notes.txt" >>"$work/out.txt" 2>&1 || fail "the second instance did not hand over the text file"
wait_for '"title":"Unsupported quorvane document"' || fail "the refused hand-over showed no notice"
grep '"title":"Unsupported quorvane document"' "$log" | grep -q 'notes.txt' || fail "the notice does not name the refused file"
shot 14-refused-file.png

grep -q '"title":"Render failed"' "$log" && fail "a render failed"
echo "editor core: all checks passed (screenshots in $artefacts)"
