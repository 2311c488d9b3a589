#!/usr/bin/env bash
# The render road in the real editor under Xvfb: the editor opens a PNG named on its command line,
# the page loads it, imports it as the stack's base layer and draws the rendered frame, which
# shows the picture; a user adds a bit-plane layer from the layers
# panel, the stack renders again and the new frame is drawn; the user moves the layer's plane
# slider and the frame comes back through the parameter patch; a channel-swap layer added from
# the same list renders on top. Input goes in as a keyboard user's
# key presses (xdotool), each once the page shows the focus where the key belongs; the page logs
# every frame it has drawn, which is what this test reads.
# The frames' pixels come apart from their answers, through the editor's web process extension.
# Needs ffmpeg and xdotool.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/render"
set --  # no tools beyond those every test needs
. "$(dirname "$0")/session.sh"

drawn() { grep -- "frame drawn" "$log" 2>/dev/null | grep -- "\"command\":\"$1\""; }  # frames of a command
# Waits until more than $2 frames of command $1 are drawn.
drawn_more() { [ "$(drawn "$1" | wc -l)" -gt "$2" ]; }
wait_for_frame() { within "$render_patience" drawn_more "$1" "$2"; }  # command frames-before
# Waits until the newest frame of command $1 comes from a stack newer than generation $2.
newer() { check_frame "$1"; [ "$generation" -gt "$2" ]; }
wait_newer() { within "$render_patience" newer "$1" "$2"; }  # command generation
# The newest frame of command $1 is 320 × 180 with a stack-mirror generation and some pixel that
# is not transparent: the opened picture reached the render as its base layer (the page logs
# the fields in key order).
check_frame() {  # command
  local line; line=$(drawn "$1" | tail -1)
  [[ "$line" =~ \"generation\":([0-9]+).*\"height\":180.*\"visible\":true.*\"width\":320 ]] ||
    fail "the newest drawn frame of $1 is not a visible 320 × 180 frame: $line"
  generation=${BASH_REMATCH[1]}
  [ "$generation" -gt 0 ] || fail "a drawn frame of $1 has no stack-mirror generation: $line"
}

# A 320 × 180 test card: every bit plane of it has structure.
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"

# A first start: the legal-consent gate holds the editor until the terms are accepted.
start_editor "$work/card.png"
wait_for "frontend boot" || fail "the page did not load"
wait_for "image opened.*card.png" || fail "the page did not load the command-line document through load_image"
wait_for_frame render_effect_stack 0 || fail "the page did not draw the first rendered frame"
check_frame render_effect_stack
first=$generation

# Tab passes the title strip's "Open…", its "Presets", "Assets" and "Stock" toggles and its three window
# buttons, then reaches the layers panel's "+ Effect". Enter opens the effect picker with the
# focus in its search box; typed words narrow the list, Down moves to the first match, the
# bit-plane slicer; Enter adds it and gives the focus back to "+ Effect".
focus_keys Tab Tab Tab Tab Tab Tab Tab Tab
wait_focus '"testId":"add-effect"' || fail "eight Tabs did not reach the add-effect control"
focus_keys Return
wait_focus '"label":"Search effects"' || fail "the effect picker did not open with the focus in its search box"
xdotool type --delay 20 "bit plane"
focus_keys Down
wait_focus '"label":"Bit-Plane Slicer"' || fail "Down in the effect picker did not move to the bit-plane slicer"
focus_keys Return
wait_for "effect layer added.*data_corruption.bit_plane" || fail "the add-effect control did not add a bit-plane layer"
wait_focus '"testId":"add-effect"' || fail "adding the effect did not give the focus back to the add-effect control"
wait_for_frame render_effect_stack 1 || fail "the stack with the bit-plane layer was not rendered and drawn"
check_frame render_effect_stack
[ "$generation" -gt "$first" ] || fail "the bit-plane frame did not come with a newer generation ($generation after $first)"
second=$generation
wait_rest || fail "the bit-plane frame did not reach the screen"
shot render.png

# Tab on past the new layer's visibility toggle (the locked base layer's is disabled) to its
# Mode and Plane controls; Left moves the plane from 7 to 6.
focus_keys Tab Tab Tab
wait_focus '"id":"param-[^"]*-plane"' || fail "three Tabs did not reach the Plane slider"
xdotool key --clearmodifiers Left
wait_for_frame update_effect_params 0 || fail "the plane change was not rendered and drawn through the patch"
check_frame update_effect_params
[ "$generation" -gt "$second" ] || fail "the patched frame did not come with a newer generation ($generation after $second)"
wait_rest || fail "the patched frame did not reach the screen"
shot render-plane6.png
patched=$generation

# Back to "+ Effect"; the picker opens on its search box, "channel" finds the channel swap first.
focus_keys shift+Tab shift+Tab shift+Tab
wait_focus '"testId":"add-effect"' || fail "three Shift+Tabs did not come back to the add-effect control"
focus_keys Return
wait_focus '"label":"Search effects"' || fail "the effect picker did not open with the focus in its search box"
xdotool type --delay 20 "channel"
focus_keys Down
wait_focus '"label":"Channel Swap"' || fail "Down in the effect picker did not move to the channel swap"
xdotool key --clearmodifiers Return
wait_for "effect layer added.*data_corruption.channel_swap" || fail "the add-effect control did not add a channel-swap layer"
wait_newer render_effect_stack "$patched" || fail "the stack with the channel-swap layer was not rendered and drawn"
wait_rest || fail "the stack with the channel-swap layer did not settle on screen"
shot render-channel-swap.png

grep -q '"title":"Render failed"' "$log" && fail "a render failed"
# The frames' pixels came through the web process extension, never falling back to the answers.
grep -q "frames arrive apart from their answers" "$log" || fail "no frame came through the shared hand-off"
grep -q "shared frames turned off" "$log" && fail "the shared hand-off failed: $(grep "shared frames turned off" "$log" | tail -1)"
kill -TERM "$pid"
wait_end "$pid" || fail "the editor did not end on SIGTERM"
echo "render: all checks passed (screenshots in $artefacts)"
