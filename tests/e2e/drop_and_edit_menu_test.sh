#!/usr/bin/env bash
# Files dragged from another application onto the editor, the Edit menu on layers and the layer
# rows' tips, in the real editor under Xvfb: each drag says what its drop will do; a picture
# dropped on the start screen opens as the document; the "Hide layer" tip of one row neither opens a window over the next row nor takes
# its click; Edit › Copy and Edit › Paste of the native menu copy and paste the selected layer;
# the document saved as a project; a second picture dropped becomes a layer; the project dropped
# asks about the unsaved layer first and, not saved, opens. The drags start in a small GTK window
# of our own (drag_files.py) and end on the editor's canvas. Needs ffmpeg, xdotool, gdbus,
# python3 and the system's Python with GTK 4.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/drop_and_edit_menu"
. "$(dirname "$0")/session.sh" gdbus xwininfo
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "4.0")' 2>/dev/null || fail "the system's Python has no GTK 4"

ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=64x48 -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"
ffmpeg -loglevel error -y -f lavfi -i color=c=red:size=32x24 -frames:v 1 "$work/red.png" || fail "ffmpeg could not make the second picture"
start_editor

# Drags one file from a window of another application to the middle of the editor's window,
# where the page must say what the drop will do before it is released.
drop_file() {  # path hint
  local source ready="$work/drag.out" s hints
  : >"$ready"
  hints=$(count_of "drop hint shown.*\"hint\":\"$2\"")
  /usr/bin/python3 "$here/drag_files.py" "Files to drop" "$1" >"$ready" 2>>"$work/out.txt" &
  local helper=$!
  within 30 grep -q ready "$ready" || fail "the drag source window did not show"
  source=$(xdotool search --sync --onlyvisible --pid "$helper" 2>/dev/null | head -1)
  [ -n "$source" ] || fail "no drag source window"
  # Beside the editor's window, so the pointer leaves it on the way.
  xdotool windowmove "$source" $(( X + WIDTH + 20 )) 100
  xdotool mousemove --window "$source" 80 60 mousedown 1
  for s in $(seq 1 6); do xdotool mousemove --window "$source" $(( 80 - s * 5 )) 60; sleep 0.05; done
  for s in $(seq 1 12); do
    xdotool mousemove $(( X + WIDTH + 60 - s * (WIDTH / 2 + 60) / 12 )) $(( Y + HEIGHT / 2 ))
    sleep 0.05
  done
  xdotool mousemove $(( X + WIDTH / 2 + 5 )) $(( Y + HEIGHT / 2 ))
  wait_more "drop hint shown.*\"hint\":\"$2\"" "$hints" || { xdotool mouseup 1; fail "dragging $(basename "$1") over the window did not show \"$2\""; }
  xdotool mouseup 1
  within 30 grep -q "drag ended" "$ready" || fail "the drag of $(basename "$1") did not end"
  kill "$helper" 2>/dev/null; wait "$helper" 2>/dev/null
  # The source window took the keyboard; without a window manager nothing gives it back.
  local focused; focused=$(count_of 'focus moved.*"window":true')
  xdotool windowfocus "$window"
  wait_more 'focus moved.*"window":true' "$focused" || fail "the editor's window did not take the keyboard back after the drop"
}

drawn=$(frames)
drop_file "$work/card.png" "Drop to create a project"
wait_for "image opened.*card.png" || fail "the picture dropped on the start screen did not open: $(grep -m1 'navigation refused\|files dropped' "$log")"
grep -q "navigation refused" "$log" && fail "the web view tried to show the dropped file"
settled_shot "$drawn" 01-dropped-picture.png

load_menus
for label in "Bit-Plane Slicer" "Channel Swap"; do
  added=$(count_of "effect layer added")
  activate "$label"
  wait_more "effect layer added" "$added" || fail "the Effects menu added no $label layer"
done
wait_rest || fail "the stack did not settle on screen"
wait_until field_is "layer rows" 'len(f["rows"])' 3 || fail "the layers panel does not show the two layers over the picture"
top=$(( HEIGHT - $(screen field "$log" "canvas viewport" 'f["innerHeight"]') ))

# The first row's visibility dot held under the pointer past a tip's delay: no window comes up
# over the next row, whose dot then takes a click.
row() { screen field "$log" "layer rows" "str(f[\"rows\"][$1][\"x\"] + 18) + ' ' + str(f[\"rows\"][$1][\"y\"] + f[\"rows\"][$1][\"h\"] // 2)"; }
read -r dx dy < <(row 0)
xdotool mousemove --window "$window" "$dx" $(( dy + top ))
sleep 1.5
shot 02-tip.png
no_popup || fail "a tooltip window opened over the layer rows"
read -r nx ny < <(row 1)
recorded=$(count_of '"label":"Disabled ')
xdotool mousemove --window "$window" "$nx" $(( ny + top )) click 1
wait_more '"label":"Disabled ' "$recorded" || fail "the next row's visibility dot did not take the click under the tip"

# Edit › Copy and Edit › Paste: the selected layer (the Channel Swap just added) is pasted.
pasted=$(count_of '"label":"Pasted effect"')
activate "Copy"
activate "Paste"
wait_more '"label":"Pasted effect"' "$pasted" || fail "Edit › Copy and Edit › Paste did not paste the selected layer"
wait_until field_is "layer rows" 'len(f["rows"])' 4 || fail "the pasted layer is not in the layers panel"

# Saved as a project, then changed by a second dropped picture, which becomes a layer.
mkdir -p "$work/saved"
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT / 2 ))
xdotool key --clearmodifiers ctrl+s
wait_focus '"testId":"save-project-name"' || fail "Ctrl+S did not ask for the project's name"
xdotool key --clearmodifiers Return
wait_dialog "Save Project"
type_path "$work/saved/dropped.qorvex"
wait_for "project saved" || fail "the project was not saved"
back_from_dialog
added=$(count_of '"effect":"image"')
drop_file "$work/red.png" "Drop to import"
wait_more '"effect":"image"' "$added" || fail "the picture dropped on an open document did not become a layer"
wait_until field_is "layer rows" 'len(f["rows"])' 5 || fail "the dropped picture's layer is not in the layers panel"
wait_rest || fail "the dropped layer did not settle on screen"
shot 03-dropped-layer.png

# The project dropped: the unsaved layer is asked about first; not saved, the project opens.
drop_file "$work/saved/dropped.qorvex" "Drop to open project"
wait_newest "dialog shown" '"open":true' '"testId":"unsaved-prompt"' || fail "dropping the project did not ask about the unsaved work"
shot 04-unsaved-prompt.png
focus_keys shift+Tab
wait_focus '"testId":"prompt-discard"' || fail "Shift+Tab did not reach Don't Save"
xdotool key --clearmodifiers Return
wait_for "project opened.*dropped.qorvex" || fail "the dropped project did not open"
wait_until field_is "layer rows" 'len(f["rows"])' 4 || fail "the opened project does not show its four layers"
echo "drop and Edit menu: a picture opened and added, a project opened after the prompt, copy and paste from the menu"
