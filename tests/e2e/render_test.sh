#!/usr/bin/env bash
# The render road in the real editor under Xvfb: the editor opens a PNG named on its command line,
# the page loads it, imports it as the stack's base layer and draws the rendered frame, which
# shows the picture; a user adds a bit-plane layer from the layers
# panel, the stack renders again and the new frame is drawn; the user moves the layer's plane
# slider and the frame comes back through the parameter patch; a channel-swap layer added from
# the same list renders on top. Input goes in as a keyboard user's
# key presses (xdotool); the page logs every frame it has drawn, which is what this test reads.
# The frames' pixels come apart from their answers, through the editor's web process extension.
# Needs a display, a session bus, ffmpeg and xdotool.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}"
mkdir -p "$artefacts"
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export SKELVARIN_LOG="info,quorvane::frontend=debug"  # the page logs drawn frames at debug
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
log="$XDG_STATE_HOME/quorvane/quorvane.$(date -u +%F).log"

shot() { ffmpeg -loglevel error -y -f x11grab -i "$DISPLAY" -frames:v 1 "$artefacts/$1" 2>/dev/null || true; }
fail() {
  echo "FAILED: $*"; shot render-failed.png
  echo "--- log"; tail -60 "$log" 2>/dev/null; echo "--- stdout/stderr"; tail -30 "$work/out.txt"; exit 1
}
wait_for() {  # pattern seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do grep -q -- "$1" "$log" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
drawn() { grep -- "frame drawn" "$log" 2>/dev/null | grep -- "\"command\":\"$1\""; }  # frames of a command
# Waits until more than $2 frames of command $1 are drawn.
wait_for_frame() {  # command frames-before seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do [ "$(drawn "$1" | wc -l)" -gt "$2" ] && return 0; sleep 0.1; done
  return 1
}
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
for tool in ffmpeg xdotool; do command -v "$tool" >/dev/null || fail "$tool is not installed"; done

# A 320 × 180 test card: every bit plane of it has structure.
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"

"$exe" "$work/card.png" >"$work/out.txt" 2>&1 &
pid=$!

wait_for "frontend boot" 60 || fail "the page did not load"
wait_for "image opened.*card.png" 30 || fail "the page did not load the command-line document through load_image"
wait_for_frame render_effect_stack 0 60 || fail "the page did not draw the first rendered frame"
check_frame render_effect_stack
first=$generation

window=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)
[ -n "$window" ] || fail "no window of the editor on $DISPLAY"
eval "$(xdotool getwindowgeometry --shell "$window")"  # WIDTH, HEIGHT
# Without a window manager the keyboard goes to the window under the pointer.
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT / 2 ))
# A first start: the legal-consent gate holds the editor until the terms are accepted (the
# agreement box has the focus; Enter accepts once it is ticked).
sleep 1
xdotool key --clearmodifiers space Return
wait_for "legal consent accepted" 10 || fail "the legal-consent gate was not accepted"

# Tab passes the title strip's "Open…" and its three window buttons, then reaches the layers
# panel's "+ Effect". Enter opens the effect list with the focus on its first entry, the bit-plane
# slicer; Enter adds it and gives the focus back to "+ Effect".
xdotool key --delay 150 --clearmodifiers Tab Tab Tab Tab Tab Return Return
wait_for "effect layer added.*data_corruption.bit_plane" 20 || fail "the add-effect control did not add a bit-plane layer"
wait_for_frame render_effect_stack 1 60 || fail "the stack with the bit-plane layer was not rendered and drawn"
check_frame render_effect_stack
[ "$generation" -gt "$first" ] || fail "the bit-plane frame did not come with a newer generation ($generation after $first)"
second=$generation
sleep 1  # let the frame reach the screen
shot render.png

# Tab on past the new layer's visibility toggle (the locked base layer's is disabled) to its
# Mode and Plane controls; Left moves the plane from 7 to 6.
xdotool key --delay 150 --clearmodifiers Tab Tab Tab Left
wait_for_frame update_effect_params 0 60 || fail "the plane change was not rendered and drawn through the patch"
check_frame update_effect_params
[ "$generation" -gt "$second" ] || fail "the patched frame did not come with a newer generation ($generation after $second)"
sleep 1
shot render-plane6.png
patched=$generation

# Back to "+ Effect"; the list opens on its first entry, Down moves to the channel swap.
xdotool key --delay 150 --clearmodifiers shift+Tab shift+Tab shift+Tab Return Down Return
wait_for "effect layer added.*data_corruption.channel_swap" 20 || fail "the add-effect control did not add a channel-swap layer"
frames=$(drawn render_effect_stack | wc -l)
wait_for_frame render_effect_stack $(( frames - 1 )) 60 || true
for _ in $(seq 1 600); do
  check_frame render_effect_stack
  [ "$generation" -gt "$patched" ] && break
  sleep 0.1
done
[ "$generation" -gt "$patched" ] || fail "the stack with the channel-swap layer was not rendered and drawn"
sleep 1
shot render-channel-swap.png

grep -q '"title":"Render failed"' "$log" && fail "a render failed"
# The frames' pixels came through the web process extension, never falling back to the answers.
grep -q "frames arrive apart from their answers" "$log" || fail "no frame came through the shared hand-off"
grep -q "shared frames turned off" "$log" && fail "the shared hand-off failed: $(grep "shared frames turned off" "$log" | tail -1)"
kill -TERM "$pid"
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
echo "render: all checks passed (screenshots in $artefacts)"
