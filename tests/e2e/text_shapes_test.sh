#!/usr/bin/env bash
# Type and shapes in the real editor under Xvfb: a text layer added over a dark picture, its text
# typed, its font, size and alignment changed, each change rendered by the backend; a shape layer
# with a star; the text moved by its transform frame and the star by its shape frame, each undone
# with Ctrl+Z, then the star's anchor mark dragged (the star staying put) and undone. The rendered
# text must lie inside its frame, both must move with the pointer, and Ctrl+Z must bring back the
# frame from before each move exactly.
# Needs ffmpeg, ffprobe, xdotool, gdbus and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/text-shapes"
. "$(dirname "$0")/session.sh" gdbus ffprobe

# A dark 640 × 360 picture: the white text and star are the only bright pixels on it.
ffmpeg -loglevel error -y -f lavfi -i "color=c=0x202020:size=640x360,format=rgb24" -frames:v 1 "$work/dark.png" ||
  fail "ffmpeg could not make the test picture"

start_editor
new_blank_canvas
hand_over_picture "$work/dark.png" 01-picture.png
canvas_box 640 360
# The page's coordinates sit inside the window by the toolkit's own margins, which the page does
# not know: the picture as seen on the screen against where the page puts it gives the offset
# (ox, oy) from a page point plus `top` to the window.
read -r px0 py0 px1 py1 < <(screen colour-box "$artefacts/01-picture.png" 32 32 32) || fail "the picture is not on the screen"
ox=$(( (px0 + px1 - 2 * X - 2 * vx - vw) / 2 )); oy=$(( (py0 + py1 - 2 * Y - 2 * vy - vh) / 2 ))

row_rect() { local r; r=$(screen rect "$log" "layer rows" rows "$1") || fail "no row $1"; set -- $r; echo "$(( $1 + ox )) $(( $2 + top + oy )) $3 $4"; }
control_at() {  # key -> the middle of the panel's control in the window
  local r; r=$(screen rect "$log" "panel controls" controls "key=$1") || fail "the panel has no $1 control"
  set -- $r; echo "$(( $1 + ox + $3 / 2 )) $(( $2 + top + oy + $4 / 2 ))"
}
# The box around the bright (rendered white) pixels on the canvas in a screenshot, on the screen.
bright() { screen bright-box "$artefacts/$1" 200 "$cx0" "$cy0" "$cw" "$ch" || fail "nothing bright on the canvas in $1"; }
# A click on the only selected layer's row clears the selection, so the screenshots compared
# carry no frame or handles; another click selects it again.
toggle_row() {  # row [screenshot]
  local shown lx ly lw lh
  shown=$(count_of " selection shown ")
  read -r lx ly lw lh < <(row_rect "$1")
  xdotool mousemove --window "$window" $(( lx + lw / 2 )) $(( ly + lh / 2 )) click 1
  if [ -n "${2:-}" ]; then selection_shot "$shown" "$2"; else wait_more " selection shown " "$shown" || fail "a click on row $1 did not change the selection"; fi
}
away() { xdotool mousemove --window "$window" $(( vx + 10 )) $(( vy + 10 )); }
# A change through a panel control, rendered: waits for its history label, then the new frame.
changed() {  # label-pattern screenshot (the frame count before is in `before`)
  wait_for "$1" || fail "no change \"$1\" was recorded"
  settled_shot "$before" "$2"
}
undo_to() {  # screenshot-before-the-move screenshot
  local undos; undos=$(count_of ' undo module\|message":"undo"')
  away
  before=$(frames)
  xdotool key --clearmodifiers ctrl+z
  wait_more ' undo module\|message":"undo"' "$undos" || fail "Ctrl+Z did not undo"
  settled_shot "$before" "$2"
}

# Text from the Effects menu: "Text" shows at once, white on the dark picture.
load_menus
before=$(frames)
panels=$(count_of "panel controls")
add_from_menu Text text
wait_more "panel controls" "$panels" || fail "the text layer showed no panel"
settled_shot "$before" 02-text.png
bright 02-text.png >/dev/null

# Typed into the text field (two lines, so that alignment shows).
read -r tx ty < <(control_at text)
xdotool mousemove --window "$window" "$tx" "$ty" click 1
xdotool key --clearmodifiers ctrl+a
before=$(frames)
xdotool type --delay 40 "Quorvane"
xdotool key --clearmodifiers Return
xdotool type --delay 40 "2D"
changed 'text to Quorvane\\n2D\|text to Quorvane.2D' 03-typed.png
canvas_same 02-text.png 03-typed.png && fail "the typed text did not change the render"

# The font: the next family in the renderer's list.
read -r fx fy < <(control_at fontFamily)
before=$(frames)
open_select "$fx" "$fy"
xdotool key --delay 200 --clearmodifiers Down Return
changed 'fontFamily to ' 04-font.png
canvas_same 03-typed.png 04-font.png && fail "the font change did not change the render"

# The size: the slider focused by a click on its thumb (64 px of 1 to 1000), then ten steps down
# from the keyboard.
r=$(screen rect "$log" "panel controls" controls key=fontSizePx) || fail "the panel has no size slider"
read -r sx sy sw sh <<<"$r"
before=$(frames)
xdotool mousemove --window "$window" $(( sx + ox + 8 + (sw - 16) * 63 / 999 )) $(( sy + top + oy + sh / 2 )) click 1
xdotool key --delay 60 --clearmodifiers $(printf 'Left %.0s' $(seq 1 10))
changed 'fontSizePx to ' 05-size.png
canvas_same 04-font.png 05-size.png && fail "the size change did not change the render"

# Alignment: centre (the second option) moves the shorter line.
read -r ax ay < <(control_at textAlign)
before=$(frames)
open_select "$ax" "$ay"
xdotool key --delay 200 --clearmodifiers Down Return
changed 'textAlign to center' 06-centred.png
canvas_same 05-size.png 06-centred.png && fail "centring did not change the render"

# The frame drawn around the text holds all of the rendered text.
frame_box() {  # -> "x0 y0 x1 y1" on the screen
  screen field "$log" "transform frame" "' '.join(str(v) for v in ($X + $ox + min(f['nw']['x'], f['se']['x']), $Y + $top + $oy + min(f['nw']['y'], f['se']['y']), $X + $ox + max(f['nw']['x'], f['se']['x']), $Y + $top + $oy + max(f['nw']['y'], f['se']['y'])))"
}
inside() {  # inner-box outer-box (each x0 y0 x1 y1), with two pixels of slack for the outline
  set -- $1 $2
  [ "$1" -ge $(( $5 - 2 )) ] && [ "$2" -ge $(( $6 - 2 )) ] && [ "$3" -le $(( $7 + 2 )) ] && [ "$4" -le $(( $8 + 2 )) ]
}
away
toggle_row 0 07-text-unselected.png
text0=$(bright 07-text-unselected.png)
framed=$(count_of " transform frame ")
toggle_row 0
wait_more " transform frame " "$framed" || fail "the text layer shows no transform frame"
frame0=$(frame_box)
inside "$text0" "$frame0" || fail "the rendered text ($text0) is not inside its frame ($frame0)"

# The text dragged by its frame 80 px right and 40 down, pressed halfway between its centre (the
# anchor's handle) and its left edge: the render moves with it.
read -r qx qy < <(screen field "$log" "transform frame" "str((f['centre']['x'] + f['nw']['x']) // 2 + $ox) + ' ' + str(f['centre']['y'] + $top + $oy)")
before=$(frames)
press "$qx" "$qy"
drag_to "$qx" "$qy" $(( qx + 80 )) $(( qy + 40 )) 10
wait_for "transform drag ended" || fail "dragging the text's frame ended no drag"
settled_shot "$before" 08-text-moved.png
away
toggle_row 0 09-text-moved-unselected.png
text1=$(bright 09-text-moved-unselected.png)
read -r a0 b0 _ <<<"$text0"; read -r a1 b1 _ <<<"$text1"
[ $(( a1 - a0 )) -ge 76 ] && [ $(( a1 - a0 )) -le 84 ] && [ $(( b1 - b0 )) -ge 36 ] && [ $(( b1 - b0 )) -le 44 ] ||
  fail "the rendered text did not follow its frame by 80,40 ($text0 → $text1)"
toggle_row 0
undo_to 07-text-unselected.png 10-text-undone.png
toggle_row 0 11-text-undone-unselected.png
canvas_same 07-text-unselected.png 11-text-undone-unselected.png || fail "Ctrl+Z did not bring back the text where it was"
echo "text: frame $frame0 holds the render $text0; moved to $text1 and back"

# A shape layer whose new shapes are stars, and one star added from its panel.
before=$(frames)
add_from_menu Shape shape
wait_for 'shape panel' || fail "the shape layer showed no shape list"
read -r kx ky < <(control_at defaultKind)
open_select "$kx" "$ky"
xdotool key --delay 200 --clearmodifiers Down Down Down Down Return
wait_for 'defaultKind to star' || fail "the shape layer's new shapes did not become stars"
read -r bx by bw bh < <(screen field "$log" "shape panel" "' '.join(str(f['addShape'][k]) for k in 'xywh')")
before=$(frames)
xdotool mousemove --window "$window" $(( bx + ox + bw / 2 )) $(( by + top + oy + bh / 2 )) click 1
wait_for 'shape panel.*"count":1' || fail "Add Shape added no shape"
settled_shot "$before" 12-star.png
away
toggle_row 0 13-star-unselected.png
star0=$(bright 13-star-unselected.png)
canvas_same 11-text-undone-unselected.png 13-star-unselected.png && fail "the star was not rendered"

# The star, selected since Add Shape, shows its frame and no point handle. Dragged 50 px up by
# the frame's move area (pressed two fifths of the way from its anchor mark, the middle, to a
# corner: clear of the mark and the size handles), its render moves with it. Its top point is
# above the text, so the top of what is bright is the star's.
toggle_row 0
frame_of() { screen field "$log" "shape frame" "' '.join(str(v) for v in [f['anchor']['x'] + $ox, f['anchor']['y'] + $top + $oy] + [c[k] + d for c in f['corners'] for k, d in (('x', $ox), ('y', $top + $oy))])"; }
wait_until frame_of >/dev/null || fail "the selected star shows no frame"
[ "$(screen field "$log" "effect handles" "any(g['key'].startswith('list::shapes::') for g in f['handles'])")" = False ] ||
  fail "the framed star still has a point handle over its anchor mark"
read -r hx hy c0x c0y _ < <(frame_of)
mx=$(( hx + (c0x - hx) * 2 / 5 )); my=$(( hy + (c0y - hy) * 2 / 5 ))
before=$(frames)
press "$mx" "$my"
drag_to "$mx" "$my" "$mx" $(( my - 50 )) 10
wait_for '"coalesceKey":"gizmo::shape::[^"]*::move::' || fail "dragging the star's frame recorded no move"
settled_shot "$before" 14-star-moved.png
away
toggle_row 0 15-star-moved-unselected.png
star1=$(bright 15-star-moved-unselected.png)
read -r _ b0 _ <<<"$star0"; read -r _ b1 _ <<<"$star1"
[ $(( b1 - b0 )) -le -46 ] && [ $(( b1 - b0 )) -ge -54 ] || fail "the star did not follow its frame 50 px up ($star0 → $star1)"
toggle_row 0
undo_to 13-star-unselected.png 16-star-undone.png
toggle_row 0 17-star-undone-unselected.png
canvas_same 13-star-unselected.png 17-star-undone-unselected.png || fail "Ctrl+Z did not bring back the star where it was"

# The anchor mark dragged 30 px right and 20 down: the anchor follows, the frame and the render
# stay; Ctrl+Z puts the anchor back.
framed=$(count_of " shape frame ")
toggle_row 0
wait_more " shape frame " "$framed" || fail "the star shows no frame again"
frame0=$(frame_of)
read -r hx hy _ <<<"$frame0"
framed=$(count_of " shape frame ")
press "$hx" "$hy"
drag_to "$hx" "$hy" $(( hx + 30 )) $(( hy + 20 )) 10
wait_for '"coalesceKey":"gizmo::shape::[^"]*::anchor::' || fail "dragging the star's anchor mark recorded no anchor move"
wait_more " shape frame " "$framed" || fail "the anchor mark did not move"
frame1=$(frame_of)
same_frame() {  # frame frame: the corners within a pixel
  local a=($1) b=($2) i
  for i in 2 3 4 5 6 7 8 9; do [ $(( a[i] - b[i] )) -ge -1 ] && [ $(( a[i] - b[i] )) -le 1 ] || return 1; done
}
read -r ax1 ay1 _ <<<"$frame1"
[ $(( ax1 - hx )) -ge 28 ] && [ $(( ax1 - hx )) -le 32 ] && [ $(( ay1 - hy )) -ge 18 ] && [ $(( ay1 - hy )) -le 22 ] ||
  fail "the anchor did not follow its mark by 30,20 ($frame0 → $frame1)"
same_frame "$frame0" "$frame1" || fail "moving the anchor moved the star's frame ($frame0 → $frame1)"
away
toggle_row 0 18-anchored-unselected.png
canvas_same 17-star-undone-unselected.png 18-anchored-unselected.png || fail "moving the anchor moved the rendered star"
framed=$(count_of " shape frame ")
toggle_row 0
wait_more " shape frame " "$framed" || fail "the star shows no frame after the anchor move"
undos=$(count_of ' undo module\|message":"undo"')
framed=$(count_of " shape frame ")
xdotool key --clearmodifiers ctrl+z
wait_more ' undo module\|message":"undo"' "$undos" || fail "Ctrl+Z did not undo the anchor move"
wait_more " shape frame " "$framed" || fail "Ctrl+Z did not move the anchor mark back"
frame2=$(frame_of)
[ "$frame2" = "$frame0" ] || fail "Ctrl+Z did not put the anchor back ($frame0 → $frame2)"
echo "star: moved by its frame to $star1 and back; anchor $frame0 → $frame1 and back"

grep -q '"title":"Render failed"' "$log" && fail "a render failed"
echo "text and shapes: all checks passed (screenshots in $artefacts)"
