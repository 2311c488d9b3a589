#!/usr/bin/env bash
# A built-in example opened from the start screen, then a built-in preset applied from the presets
# panel in the real editor under Xvfb: the title bar's Presets button opens the library, an
# animated preset's drawer shows the backend's animated preview, a card opens its drawer, Apply
# changes the canvas as one step, and Ctrl+Z brings the picture back; the
# stock panel's searches reach the backend, a model (its card dragged onto the canvas) and a clip
# (by "Add to project") from the user's library are added to the project, and a built-in shape's
# 3D preview is drawn.
# Needs ffmpeg, webpmux, xdotool and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/presets"
. "$(dirname "$0")/session.sh" ffprobe webpmux

ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"
# A model already in the user's library, as adding an OBJ file leaves it.
library_model="$XDG_DATA_HOME/software.trovanel.quorvane/user-assets/5b0f6a1e-2c3d-4e5f-8a9b-0c1d2e3f4a5b"
mkdir -p "$library_model"
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$library_model/asset-0"
model_id="asset-sha256-$(sha256sum "$library_model/asset-0" | cut -d' ' -f1)"
printf '{"id":"5b0f6a1e-2c3d-4e5f-8a9b-0c1d2e3f4a5b","title":"Library Tri","kind":"model","filename":"tri.obj","createdAt":%s,"thumbnailUrl":null,"assets":[{"assetId":"%s","filename":"tri.obj","mime":"model/obj","width":0,"height":0,"byteLen":%s}]}' \
  "$(date +%s000)" "$model_id" "$(stat -c %s "$library_model/asset-0")" >"$library_model/entry.json"
# And a short clip, as adding a video leaves it.
library_clip="$XDG_DATA_HOME/software.trovanel.quorvane/user-assets/6c1f7b2e-3d4e-4f60-8b9c-1d2e3f4a5b6c"
mkdir -p "$library_clip"
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x90:rate=30 -frames:v 10 -c:v libx264 -pix_fmt yuv420p -f mp4 \
  "$library_clip/source" || fail "ffmpeg could not make the library clip"
printf '{"id":"6c1f7b2e-3d4e-4f60-8b9c-1d2e3f4a5b6c","title":"Library Clip","kind":"video","filename":"clip.mp4","createdAt":%s,"assets":[]}' \
  "$(date +%s000)" >"$library_clip/entry.json"
# A built-in example opened from the start screen goes through the archive loader and renders;
# the picture handed over afterwards replaces it without asking (nothing was changed).
start_editor
wait_newest "dialog controls shown" '"testId":"example-projects"' '"label":"Open example Retro Type Signal"' ||
  fail "the start screen did not list the examples"
before=$(frames)
click_control "Open example Retro Type Signal"
wait_for "example project opened.*retro-type-signal" || fail "the example did not open"
settled_shot "$before" example.png
hand_over_picture "$work/card.png" card.png
wait_rest || fail "the picture did not settle on screen"
canvas_box 320 180
shot before.png

wait_newest "dialog controls shown" '"testId":"library-toggles"' || fail "the title bar did not say where its library buttons are"
click_control Presets
wait_newest "dialog controls shown" '"testId":"presets-panel"' '"label":"Relief Press"' ||
  fail "the presets panel did not list the built-in presets"
# A preset with animation shows its animated preview in the drawer: the picture on the page has
# the frames of the animated WebP the backend rendered into its cache.
# Each wait names the tab or card its click chose: the layout before it lists the same labels
# elsewhere (all looks list the handheld presets too, below the panel's fold).
click_control Transform
wait_newest "dialog controls shown" '"testId":"presets-panel"' '"label":"Transform","selected":true' '"label":"Handheld' ||
  fail "the Transform tab listed no handheld preset"
click_control "Handheld — Bob & Zoom"
wait_for 'preset preview shown.*"presetId":"builtin-handheld-bob-zoom"' "$render_patience" || fail "the drawer showed no preview of the animated preset"
shown_frames=$(screen field "$log" "preset preview shown" 'f["frames"]')
cached_frames=$(webpmux -info "$XDG_CACHE_HOME/software.trovanel.quorvane/previews/v4/builtin-handheld-bob-zoom.webp" | sed -n 's/^Number of frames: *//p')
[ "${shown_frames:-0}" -gt 1 ] || fail "the animated preset's preview is a still ($shown_frames frames)"
[ "$shown_frames" = "$cached_frames" ] || fail "the preview shows $shown_frames frames, the backend's file has ${cached_frames:-none}"
# Opened again, the panel starts without a drawer, all looks listed.
click_control Close
wait_newest "dialog controls shown" '"testId":"library-toggles"' || fail "the title bar did not report its toggles again"
click_control Presets
wait_newest "dialog controls shown" '"testId":"presets-panel"' '"label":"Relief Press"' || fail "the presets panel did not open again"
click_control "Relief Press"
wait_newest "dialog controls shown" '"testId":"presets-panel"' '"label":"Apply"' || fail "the card opened no drawer"
before=$(frames)
click_control Apply
wait_for "edit recorded.*Relief Press" || fail "Apply recorded no step"
# The applied stack saved as the user's own preset is listed under the user's presets at once.
click_control "Save current stack as a preset"
wait_newest "dialog controls shown" '"testId":"presets-panel"' '"label":"Preset name"' || fail "the save form did not open"
click_control "Preset name"
xdotool type --delay 20 "My Relief"
wait_newest "dialog controls shown" '"testId":"presets-panel"' '"label":"Save"' || fail "the save form lost its button"
click_control Save
wait_newest "dialog controls shown" '"testId":"presets-panel"' '"label":"My Relief"' || fail "the saved preset is not listed"
# The panel lies over the canvas's edge: closed, the whole picture shows.
click_control Close
settled_shot "$before" applied.png
canvas_same before.png applied.png && fail "the applied preset did not change the canvas"

before=$(frames)
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT / 3 ))
xdotool windowfocus "$window"
xdotool key --clearmodifiers ctrl+z
settled_shot "$before" undone.png
canvas_same before.png undone.png || fail "Ctrl+Z did not bring the picture back"

# The stock panel asks the backend as it opens: offline and signed out here, each search answers
# with its refusal and a retry rather than an empty list.
wait_newest "dialog controls shown" '"testId":"library-toggles"' || fail "the title bar did not say where its library buttons are"
click_control Stock
wait_newest "dialog controls shown" '"testId":"stock-panel"' '"label":"Retry"' || fail "the stock panel showed no search answer"
click_control "3D models"
wait_newest "dialog controls shown" '"testId":"stock-panel"' '"label":"Retry search"' ||
  fail "the 3D model browser showed no catalogue answer"

# A built-in shape's 3D preview from the assets panel: the backend renders it into the dialog.
click_control Close
wait_newest "dialog controls shown" '"testId":"library-toggles"' || fail "the title bar did not report its toggles again"
click_control Assets
# The user's own assets alone, so the drawer opens without scrolling the grid.
wait_newest "dialog controls shown" '"testId":"assets-panel"' '"label":"My assets"' || fail "the assets panel did not open"
click_control "My assets"
wait_newest "dialog controls shown" '"testId":"assets-panel"' '"label":"My assets","selected":true' '"label":"Library Tri"' ||
  fail "the assets panel did not list the library model"
click_control "Library Tri"
wait_newest "dialog controls shown" '"testId":"assets-panel"' '"label":"Library Tri","selected":true' '"label":"Remove from library"' ||
  fail "the library model's drawer did not open"
# Its card dragged onto the canvas adds it as "Add to project" does (dropped near the canvas's
# right edge: the panel covers its left part).
read -r x y w h < <(control_rect "Library Tri")
press $(( x + w / 2 )) $(( y + h / 2 ))
drag_to $(( x + w / 2 )) $(( y + h / 2 )) $(( cx0 - X + cw * 7 / 8 )) $(( cy0 - Y + ch / 2 )) 8
wait_for "edit recorded.*Added Library Tri" || fail "the library model's card dropped on the canvas was not added"
click_control "Library Clip"
wait_newest "dialog controls shown" '"testId":"assets-panel"' '"label":"Library Clip","selected":true' '"label":"Remove from library"' ||
  fail "the library clip's drawer did not open"
click_control "Add to project"
wait_for "edit recorded.*Added Library Clip" || fail "the library clip was not added to the project"
# An SVG chosen with "Import assets…" in the system's open dialog joins the library and shows on
# the canvas as a picture.
printf '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"><circle cx="32" cy="24" r="20" fill="#e02020"/></svg>' >"$work/mark.svg"
click_control "Import assets…"
wait_dialog "Import assets"
type_path "$work/mark.svg"
back_from_dialog
wait_newest "dialog controls shown" '"testId":"assets-panel"' '"label":"mark"' || fail "the imported SVG is not in the library"
click_control mark
wait_newest "dialog controls shown" '"testId":"assets-panel"' '"label":"mark","selected":true' '"label":"Remove from library"' ||
  fail "the SVG's drawer did not open"
wait_rest || fail "the canvas did not settle before the SVG was added"
shot svg_before.png
before=$(frames)
click_control "Add to project"
wait_for "edit recorded.*Added mark" || fail "the imported SVG was not added to the project"
settled_shot "$before" svg_added.png
canvas_same svg_before.png svg_added.png && fail "the imported SVG did not show on the canvas"
click_control "All sources"
wait_newest "dialog controls shown" '"testId":"assets-panel"' '"label":"All sources","selected":true' '"label":"Cube"' ||
  fail "the assets panel did not list the cube"
click_control Cube
wait_newest "dialog controls shown" '"testId":"assets-panel"' '"label":"3D preview"' || fail "the cube's drawer offered no 3D preview"
click_control "3D preview"
wait_for 'dialog shown.*"testId":"model-preview"' || fail "the 3D preview drew no picture"
shot model_preview.png
echo "passed"
