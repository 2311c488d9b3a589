#!/usr/bin/env bash
# A picture bent by a puppet warp in the real editor under Xvfb: a project holding the warp over a
# picture is handed over by a second instance; two pins clicked in place leave the picture as it
# is, a third pressed and dragged bends it (the backend renders a new frame, with no error), and
# Ctrl+Z brings back the picture of the two pins exactly.
# Needs ffmpeg, xdotool, python3 and ImageMagick's compare.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/puppet-warp"
set -- compare
. "$(dirname "$0")/session.sh"

. "$(dirname "$0")/puppet_project.sh"
open_puppet_project

# Two pins clicked in place, a quarter in from each side: nothing moves yet.
py=$(( vy + vh / 2 ))
for i in 0 1; do
  px=$(( vx + vw / 2 + (2 * i - 1) * cw / 4 ))
  meshes=$(count_of "editing mesh loaded")
  xdotool mousemove --window "$window" "$px" "$py" click 1
  wait_for "\"key\":\"list::pins::$i::point\"" || fail "a click on the picture added no pin $i"
  # The mesh with the new pin's place, and a pause past a double click, before the next press.
  wait_more "editing mesh loaded" "$meshes" || fail "the mesh did not follow pin $i"
  sleep 1
done
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + 12 ))
wait_rest || fail "the two pins did not settle on screen"
shot 03-two-pins.png

# The third pin pressed below the centre and dragged 40 pixels right: the picture bends.
before=$(frames)
meshes=$(count_of "editing mesh loaded")
px=$(( vx + vw / 2 )); py=$(( vy + vh / 2 + ch / 4 ))
press "$px" "$py"
wait_for '"key":"list::pins::2::point"' || { xdotool mouseup 1; fail "a press on the picture added no third pin"; }
drag_to "$px" "$py" $(( px + 40 )) "$py" 8
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + 12 ))
settled_shot "$before" 04-bent.png
grep -q "Puppet Warp: \|Puppet Warp image data\|requires a GPU adapter" "$log" && fail "the puppet warp's render failed"
canvas_same 03-two-pins.png 04-bent.png && fail "dragging the third pin did not change the picture"

# Ctrl+Z takes the dragged pin away: the picture of the two pins comes back exactly.
undos=$(count_of ' undo module\|message":"undo"')
before=$(frames)
xdotool key --clearmodifiers ctrl+z
wait_more ' undo module\|message":"undo"' "$undos" || fail "Ctrl+Z did not undo"
wait_more "frame drawn" "$before" "$render_patience" || fail "no new frame was drawn after Ctrl+Z"
# The second pin selected again, as it was for the two pins' shot.
xdotool mousemove --window "$window" $(( vx + vw / 2 + cw / 4 )) $(( vy + vh / 2 )) click 1
wait_newest "pin selection" '"index":1' || fail "pressing the second pin did not select it"
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + 12 ))
wait_rest || fail "the undone picture did not settle on screen"
shot 05-undone.png
# The mesh drawn over the picture is fetched again after the undo and its lines may blend a level
# or two apart; the picture under it must not move: no pixel of the canvas more than 1% apart.
apart=$(compare -metric AE -fuzz 1% "$artefacts/03-two-pins.png[${cw}x${ch}+${cx0}+${cy0}]" \
  "$artefacts/05-undone.png[${cw}x${ch}+${cx0}+${cy0}]" null: 2>&1)
[ "$apart" = 0 ] || fail "Ctrl+Z did not bring back the picture of the two pins ($apart pixels apart)"
echo "puppet warp: two pins leave the picture, a third dragged bends it, Ctrl+Z restores it"
