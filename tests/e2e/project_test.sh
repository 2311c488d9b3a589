#!/usr/bin/env bash
# Saving and opening a project in the real editor under Xvfb: a picture handed over by a second
# instance gets two effects from the native Effects menu; Ctrl+S asks for the project's name on
# the page and for the file in the system's save dialog; the archive holds the stack; closing
# shows the start screen with the project among the recent ones; chosen from File › Recent
# Projects it opens with the same stack and draws the same canvas, pixel for pixel; with its
# picture moved away and handed over by a second instance it opens with the missing-media list,
# and the picture located again draws the same canvas; after a restart the start screen's recent
# list opens it again.
# Needs ffmpeg, xdotool, gdbus and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/project"
. "$(dirname "$0")/session.sh" gdbus
export GTK_USE_PORTAL=0

ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"

start_editor "$work/card.png"
wait_for "image opened.*card.png" || fail "the page did not open the picture given at start"

groups=$(python3 -c 'print("[" + ",".join(str(i) for i in range(400)) + "]")')
# Chooses a native menu item by its label, as a click would; the bar is read again each time,
# since a change of the recent projects renumbers its actions.
choose() {
  local action
  gdbus call --session --dest software.trovanel.quorvane --object-path /software/trovanel/quorvane/menus/menubar \
    --method org.gtk.Menus.Start "$groups" >"$work/menus.txt" 2>&1 || fail "the menu bar is not exported"
  action=$(screen menu-action "$work/menus.txt" "$1") || fail "no native menu item \"$1\""
  gdbus call --session --dest software.trovanel.quorvane --object-path /software/trovanel/quorvane \
    --method org.gtk.Actions.Activate "$action" "[]" "{}" >/dev/null || fail "activating \"$1\" failed"
}
# Each layer's frame arrives before the next layer is added, so the last frame drawn is the whole
# stack's (a loaded machine takes many seconds a render); then the renders must have settled.
for label in "Bit-Plane Slicer" "Channel Swap"; do
  before=$(frames)
  added=$(count_of "effect layer added")
  choose "$label"
  wait_more "effect layer added" "$added" || fail "choosing \"$label\" added no layer"
  wait_more "frame drawn" "$before" "$render_patience" || fail "no new frame was drawn after adding \"$label\""
done
wait_rest || fail "the edited stack did not settle on screen"
shot 01-edited.png
top=$(( HEIGHT - $(screen field "$log" "canvas viewport" 'f["innerHeight"]') ))
read -r vx vy vw vh < <(screen field "$log" "canvas viewport" 'str(f["x"]) + " " + str(f["y"]) + " " + str(f["w"]) + " " + str(f["h"])')
vy=$(( vy + top ))

mkdir -p "$work/saved"
# Ctrl+S: the page asks for the name (its field has the focus), then the system dialog for the
# file; the file name field takes a whole path.
xdotool key --clearmodifiers ctrl+s
wait_focus '"testId":"save-project-name"' || fail "Ctrl+S did not ask for the project's name"
wait_newest "dialog shown" '"open":true' '"testId":"save-project-dialog"' || fail "the project's name dialog did not show"
shot 02-save-dialog.png
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "Card study"
xdotool key --clearmodifiers Return
wait_dialog "Save Project"
shot 03-file-dialog.png
type_path "$work/saved/card-study.png"
wait_for "project saved" || fail "the project was not saved"
project="$work/saved/card-study.qorvex"
[ -f "$project" ] || fail "no project file at $project (the .png name should have become .qorvex)"
items=$(python3 -c "import json, sys, zipfile; m = json.loads(zipfile.ZipFile(sys.argv[1]).read('manifest.json')); print(m['name'], len(m['items']))" "$project") ||
  fail "the saved file is not a project archive"
[ "$items" = "Card study 3" ] || fail "the archive does not hold the named three-layer stack ($items)"

# Closing a saved project asks nothing; the start screen lists it. (The closed system dialog
# leaves the keyboard to nobody without a window manager, so the File menu's item is used.)
choose "Close Project"
wait_for '"reason":"project_closed"' || fail "Close Project did not close the saved project"
python3 -c "import json, sys; e = json.load(open(sys.argv[1]))['recent_files'][0]; sys.exit(0 if e['path'] == sys.argv[2] and e['kind'] == 'project' else 1)" \
  "$XDG_DATA_HOME/software.trovanel.quorvane/recent-files.json" "$project" || fail "the recent list does not start with the saved project"
wait_newest "recent projects shown" 'card-study' || fail "the start screen does not list the saved project"
shot 04-start-screen.png

# Reopened from File › Recent Projects, where it is listed by its file name.
before=$(frames)
choose "card-study"
wait_for "project opened" || fail "the project chosen from the recent list did not open"
settled_shot "$before" 05-reopened.png
# A band through the middle of the canvas (the area around it shades with the pointer's focus).
screen same "$artefacts/01-edited.png" "$artefacts/05-reopened.png" $(( X + vx )) $(( Y + vy + vh / 2 - 80 )) "$vw" 160 ||
  fail "the reopened project does not draw the saved canvas"

# The picture moves to another folder: reopened, the project lists it as missing; located there
# through the dialog's "Locate…", the canvas shows it again as it was saved.
closed=$(count_of '"reason":"project_closed"')
choose "Close Project"
wait_more '"reason":"project_closed"' "$closed" || fail "Close Project did not close the reopened project"
mkdir -p "$work/moved" && mv "$work/card.png" "$work/moved/card.png"
opened=$(count_of "project opened")
timeout 120 "$exe" "$project" >>"$work/out.txt" 2>&1 || fail "the second instance did not hand over the project again"
wait_more "project opened" "$opened" || fail "the project with moved media did not open"
wait_newest "missing media dialog" '"filename":"card.png"' || fail "the missing-media dialog did not list card.png"
locate=$(screen rect "$log" "missing media dialog" sources filename=card.png)
shot 06-missing-media.png
read -r lx ly lw lh <<<"$locate"
before=$(frames)
xdotool mousemove --window "$window" $(( lx + lw / 2 )) $(( ly + top + lh / 2 )) click 1
wait_dialog "Locate card.png"
type_path "$work/moved/card.png"
wait_for "media relinked" || fail "the located picture was not relinked"
wait_more "frame drawn" "$before" "$render_patience" || fail "no frame was drawn after the relink"
wait_newest "missing media dialog" '"sources":\[\]' || fail "the relinked picture stayed in the missing-media list"
close=$(screen field "$log" "missing media dialog" 'str(f["close"]["x"] + f["close"]["w"] // 2) + " " + str(f["close"]["y"] + f["close"]["h"] // 2)')
read -r cx cy <<<"$close"
shown=$(count_of ' dialog shown .*"open":false.*"missing-media-dialog"')
xdotool mousemove --window "$window" "$cx" $(( cy + top )) click 1
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT / 2 ))
wait_more ' dialog shown .*"open":false.*"missing-media-dialog"' "$shown" || fail "the missing-media dialog did not close"
wait_rest || fail "the relinked project did not settle on screen"
shot 07-relinked.png
screen same "$artefacts/01-edited.png" "$artefacts/07-relinked.png" $(( X + vx )) $(( Y + vy + vh / 2 - 80 )) "$vw" 160 ||
  fail "the relinked project does not draw the saved canvas"

# After a restart nothing has granted the project's path yet: chosen on the start screen's recent
# list, it opens all the same and draws the saved canvas.
mv "$work/moved/card.png" "$work/card.png"
shown=$(count_of "recent projects shown")
restart_editor
wait_more "recent projects shown" "$shown" || fail "the start screen lists no recent project after a restart"
entry=$(screen rect "$log" "recent projects shown" entries name=card-study) || fail "the start screen does not list card-study after a restart"
# The pointer leaves the list first: the tooltip of an entry it rests on would take the click.
xdotool mousemove --window "$window" 10 $(( HEIGHT - 10 ))
wait_no_popup
shot 08-restarted.png
read -r ex ey ew eh <<<"$entry"
opened=$(count_of "project opened")
# The picture alone is drawn first; a fresh process takes long for its first render.
rendered=$(count_of '"command":"render_effect_stack"')
xdotool mousemove --window "$window" $(( ex + ew / 2 )) $(( ey + top + eh / 2 )) click 1
wait_more "project opened" "$opened" || fail "the project chosen on the start screen after a restart did not open"
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT / 2 ))
wait_more '"command":"render_effect_stack"' "$rendered" "$render_patience" || fail "the project opened after a restart was not rendered"
wait_rest || fail "the project opened after a restart did not settle on screen"
shot 09-recent-after-restart.png
screen same "$artefacts/01-edited.png" "$artefacts/09-recent-after-restart.png" $(( X + vx )) $(( Y + vy + vh / 2 - 80 )) "$vw" 160 ||
  fail "the project opened after a restart does not draw the saved canvas"
grep -q '"title":"Render failed"' "$log" && fail "a render failed"
echo "project: all checks passed (screenshots in $artefacts)"
