#!/usr/bin/env bash
# Scrubbing the ruler after the frame cache was filled, played and turned off, ten times over in
# one editor: the Duration field's selected text dragged (no drag of the system's begins), two
# keyframes of a bit-plane layer, then each round the Frame cache on, Cache frames,
# the cached frames played and stopped, the Frame cache off, a click on the title strip and a
# press dragged along the ruler. The editor must stay up, its window where it was, and GTK must
# log no warning or assertion. Needs ffmpeg, xdotool, gdbus
# and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/frame_cache_scrub"
. "$(dirname "$0")/session.sh" gdbus
rounds=10

ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=64x48 -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"
start_editor
hand_over_picture "$work/card.png" 01-picture.png

load_menus
added=$(count_of "effect layer added")
activate "Bit-Plane Slicer"
wait_more "effect layer added" "$added" || fail "the Effects menu added no layer"
wait_rest || fail "the frame with the new layer did not settle on screen"

panels=$(count_of "panel controls")
xdotool key --clearmodifiers ctrl+t
wait_for '"to":"animation"' || fail "Ctrl+T did not switch to Video mode"
wait_more "panel controls" "$panels" || fail "the parameter panel did not show the keyframe buttons"
top=$(( HEIGHT - $(screen field "$log" "canvas viewport" 'f["innerHeight"]') ))
button() { screen field "$log" "transport bar" "str(f[\"$1\"][\"x\"]) + \" \" + str(f[\"$1\"][\"y\"]) + \" \" + str(f[\"$1\"][\"w\"]) + \" \" + str(f[\"$1\"][\"h\"])"; }

# Text selected in a field and pressed and dragged starts no drag of the system's: while the
# press is held and moved, the editor's window is the only one of its windows on screen.
read -r dx dy dw dh < <(button duration) || fail "the timeline shows no Duration field"
dx=$(( dx + 9 )) dy=$(( dy + top + dh / 2 ))  # on the value's first digit
xdotool mousemove --window "$window" "$dx" "$dy" click --repeat 2 --delay 80 1
sleep 0.6  # past the double-click time, so the press is not a third click
press "$dx" "$dy"
for s in $(seq 1 12); do xdotool mousemove --window "$window" $(( dx + s * 20 )) $(( dy + s * 2 )); sleep 0.04; done
shown=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l)
xdotool key Escape mouseup 1
[ "$shown" = 1 ] || fail "dragging the Duration field's selected text started a drag of the system's ($shown windows on screen)"

# Two keyframes of Plane: ◆ at 0 s, then the slider moved at the end of the ruler.
read -r bx by bw bh < <(screen rect "$log" "panel controls" keyframeButtons key=plane) || fail "no keyframe button beside Plane"
xdotool mousemove --window "$window" $(( bx + bw / 2 )) $(( by + top + bh / 2 )) click 1
wait_for '"label":"Added keyframe on plane"' || fail "the keyframe button added no keyframe"
read -r rx ry rw rh < <(screen field "$log" "timeline lanes" 'str(f["x"]) + " " + str(f["y"]) + " " + str(f["w"]) + " " + str(f["h"])')
ry=$(( ry + top ))
xdotool mousemove --window "$window" $(( rx + rw - 17 )) $(( ry + rh / 2 )) click 1
wait_rest || fail "seeking to the end did not settle"
read -r px py pw ph < <(screen rect "$log" "panel controls" controls key=plane) || fail "the panel has no Plane slider"
added=$(count_of '"label":"Added keyframe on plane"')
xdotool mousemove --window "$window" $(( px + 8 )) $(( py + top + ph / 2 )) click 1
wait_more '"label":"Added keyframe on plane"' "$added" || fail "moving the keyframed slider added no second keyframe"
wait_rest || fail "the second keyframe's frame did not settle"

click_button() {  # transport-bar field
  local x y w h
  read -r x y w h < <(button "$1") || fail "the transport bar shows no $1 button"
  xdotool mousemove --window "$window" $(( x + w / 2 )) $(( y + top + h / 2 )) click 1
}
cache_is() { newest_is "transport bar" "\"cacheOn\":$1"; }
gtk_complaints() { grep -c "Gtk-CRITICAL\|Gtk-WARNING\|GLib-GObject-CRITICAL\|GLib-GObject-WARNING" "$work/out.txt" 2>/dev/null; }
position() { xdotool getwindowgeometry "$window" | sed -n 's/ *Position: \([0-9-]*,[0-9-]*\).*/\1/p'; }
# The title strip still moves the window while it is held and dragged.
asked=$(count_of "window drag asked")
placed=$(position)
press $(( WIDTH / 2 )) $(( top + 10 ))
wait_more "window drag asked" "$asked" || { xdotool mouseup 1; fail "the press on the title strip did not reach it"; }
newest_is "window drag asked" "held=true" || { xdotool mouseup 1; fail "the held press on the title strip did not start a move"; }
for s in 1 2 3 4 5 6; do xdotool mousemove $(( X + WIDTH / 2 + s * 10 )) $(( Y + top + 10 + s * 5 )); sleep 0.05; done
xdotool mouseup 1
[ "$(position)" != "$placed" ] || fail "dragging the title strip did not move the window"
xdotool windowmove "$window" "${placed%,*}" "${placed#*,}"
wait_until eval '[ "$(position)" = "$placed" ]' || fail "the window did not go back to $placed"
for round in $(seq 1 "$rounds"); do
  click_button frameCache
  wait_until cache_is true || fail "round $round: the Frame cache button did not turn the cache on"
  finished=$(count_of "frame caching finished")
  click_button cacheFrames
  wait_more "frame caching finished" "$finished" "$render_patience" || fail "round $round: Cache frames did not finish"
  # The lane takes the focus from the button, so Space plays instead of pressing it.
  focused=$(count_of " focus moved ")
  xdotool mousemove --window "$window" $(( rx + rw / 3 )) $(( ry + rh + 12 )) click 1
  wait_more " focus moved " "$focused" || fail "round $round: a click on the lane did not take the focus"
  cached=$(count_of '"cached":true')
  started=$(count_of "playback started") stopped=$(count_of "playback stopped")
  xdotool key --clearmodifiers space
  wait_more "playback started" "$started" || fail "round $round: Space did not start the cached playback"
  wait_more '"cached":true' $(( cached + 4 )) "$render_patience" || fail "round $round: playback showed no kept frames"
  xdotool key --clearmodifiers space
  wait_more "playback stopped" "$stopped" || fail "round $round: Space did not stop the cached playback"
  click_button frameCache
  wait_until cache_is false || fail "round $round: the Frame cache button did not turn the cache off"
  # A click on the title strip, as a user gives the window a glance of attention: it must not
  # leave a window move running that the drag on the ruler would carry on.
  asked=$(count_of "window drag asked")
  xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( top + 10 )) click 1
  wait_more "window drag asked" "$asked" || fail "round $round: the click on the title strip did not reach it"
  press $(( rx + 20 )) $(( ry + rh / 2 ))
  drag_to $(( rx + 20 )) $(( ry + rh / 2 )) $(( rx + rw - 20 )) $(( ry + rh / 2 )) 12
  kill -0 "$pid" 2>/dev/null || fail "round $round: the editor ended while the ruler was scrubbed"
  [ "$(position)" = "$placed" ] || fail "round $round: the window moved from $placed to $(position) with the drag on the ruler"
  wait_rest || fail "round $round: the scrubbed frame did not settle on screen"
  [ "$(gtk_complaints)" = 0 ] || fail "round $round: GTK complained: $(grep -m3 "Gtk-\|GLib-GObject-" "$work/out.txt")"
done
shot 02-after-rounds.png
echo "frame cache and scrub: $rounds rounds, the editor up and GTK quiet"
