#!/usr/bin/env bash
# Puppet pins placed with the mouse in the real editor under Xvfb: a project holding a puppet
# warp over a picture is handed over by a second instance; with its layer selected the page asks
# the backend for the editing mesh, a press on the picture adds a pin there and the same drag
# carries it on, as one undo step; Ctrl+Z takes the pin away, Ctrl+Shift+Z brings it back where it was dragged, and
# Delete removes the selected pin.
# Needs ffmpeg, xdotool and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/list-handles"
set --  # no tools beyond those every test needs
. "$(dirname "$0")/session.sh"

. "$(dirname "$0")/puppet_project.sh"
open_puppet_project

# The pins the page drew last, as "key x y" lines in page coordinates.
pins() { screen field "$log" "effect handles" "'\n'.join(f\"{g['key']} {g['x']} {g['y']}\" for g in f['handles'] if g['key'].startswith('list::pins::'))"; }
# Waits until the pins drawn are the given "key x y" lines (none: empty).
pins_are() { [ "$(pins)" = "$1" ]; }
wait_pins() { wait_until pins_are "$1"; }  # pins

# Pressed a quarter in from the picture's left: the pin shows under the pointer at once; dragged
# 48 pixels right and 24 down, it follows. (Where the pin first shows also gives the page's
# offset in the window.)
px=$(( vx + vw / 2 - cw / 4 )); py=$(( vy + vh / 2 ))
press "$px" "$py"
wait_for '"key":"list::pins::0::point"' || { xdotool mouseup 1; fail "a press on the picture added no pin"; }
read -r _ x0 y0 < <(pins)
drag_to "$px" "$py" $(( px + 48 )) $(( py + 24 )) 8
wait_for '"coalesceKey":"canvas-handle::puppet::new-pin::pins::0::gesture-1","label":"Added pin"' ||
  fail "the new pin was not recorded under the new-pin gesture"
wait_pins "list::pins::0::point $(( x0 + 48 )) $(( y0 + 24 ))"
read -r key x y < <(pins)
[ "$key $x $y" = "list::pins::0::point $(( x0 + 48 )) $(( y0 + 24 ))" ] ||
  fail "the pin did not follow the drag from $x0,$y0 by 48,24 (now: $key $x $y)"
grep -q '::gesture-2"\|"undoDepth":2' "$log" && fail "adding and dragging the pin was recorded as more than one step"
shot 03-pin-added.png

# The pointer leaves the picture: keys go to the window under it.
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + 12 ))
undos=$(count_of ' undo module\|message":"undo"')
xdotool key --clearmodifiers ctrl+z
wait_more ' undo module\|message":"undo"' "$undos" || fail "Ctrl+Z did not undo"
wait_pins ""
[ -z "$(pins)" ] || fail "Ctrl+Z left a pin on the canvas ($(pins))"
redos=$(count_of ' redo module\|message":"redo"')
xdotool key --clearmodifiers ctrl+shift+z
wait_more ' redo module\|message":"redo"' "$redos" || fail "Ctrl+Shift+Z did not redo"
wait_pins "list::pins::0::point $x $y"
read -r key x2 y2 < <(pins)
[ "$key $x2 $y2" = "list::pins::0::point $x $y" ] || fail "Ctrl+Shift+Z did not bring the pin back where it was dragged ($key $x2 $y2)"
shot 04-redone.png

# Pressing the pin selects it; Delete removes it.
xdotool mousemove --window "$window" $(( x + px - x0 )) $(( y + py - y0 )) click 1
wait_newest "pin selection" '"index":0' || fail "pressing the pin did not select it"
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + 12 ))
xdotool key --clearmodifiers Delete
wait_for '"label":"Removed pin"' || fail "Delete did not remove the selected pin"
wait_pins ""
[ -z "$(pins)" ] || fail "Delete left the pin on the canvas ($(pins))"
shot 05-deleted.png
echo "list handles: a pin added on the backend's mesh, dragged, undone, redone and deleted"
