#!/usr/bin/env bash
# Animating a parameter in the real editor under Xvfb, as a user goes: a picture handed over, a
# bit-plane layer from the native Effects menu, Ctrl+T into Video mode, a keyframe of its Plane
# at 0 s with the ◆ button, a seek to the end on the ruler and the slider moved (a second
# keyframe), the second keyframe dragged to the middle, its interpolation changed, a seek back
# to 0 s showing the first picture exactly, playback (Space) showing changing frames and, paused
# and stepped one frame on and back, the same frame exactly; the frame cache turned on, filled
# and marked on the ruler, and played from memory; a keyframe deleted with Delete and
# brought back with Ctrl+Z; the Export Animation dialog (Ctrl+Shift+E) and an export whose file
# ffprobe reads. Each step is checked from the page's
# log and from screenshots. Needs ffmpeg, ffprobe, xdotool, gdbus and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/timeline"
. "$(dirname "$0")/session.sh" ffprobe gdbus
frames() { count_of "frame drawn"; }

ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"

start_editor

hand_over_picture "$work/card.png" 01-picture.png

groups=$(python3 -c 'print("[" + ",".join(str(i) for i in range(400)) + "]")')
gdbus call --session --dest software.trovanel.quorvane --object-path /software/trovanel/quorvane/menus/menubar \
  --method org.gtk.Menus.Start "$groups" >"$work/menus.txt" 2>&1 || fail "the menu bar is not exported: $(cat "$work/menus.txt")"
action=$(screen menu-action "$work/menus.txt" "Bit-Plane Slicer") || fail "no native menu item \"Bit-Plane Slicer\""
added=$(count_of "effect layer added")
drawn=$(frames)
gdbus call --session --dest software.trovanel.quorvane --object-path /software/trovanel/quorvane \
  --method org.gtk.Actions.Activate "$action" "[]" "{}" >/dev/null || fail "activating the Bit-Plane Slicer failed"
wait_more "effect layer added" "$added" || fail "the Effects menu added no layer"
layer=$(screen field "$log" "effect layer added" 'f["id"]')
# The first frame with the new layer can take a while (the GPU starts after the page).
wait_more "frame drawn" "$drawn" "$render_patience" || fail "no frame was drawn with the new layer"
wait_rest || fail "the frame with the new layer did not settle on screen"

# Ctrl+T: Video mode, with a new timeline; the panel then shows ◆ beside each control.
panels=$(count_of "panel controls")
xdotool key --clearmodifiers ctrl+t
wait_for '"to":"animation"' || fail "Ctrl+T did not switch to Video mode"
wait_more "panel controls" "$panels" || fail "the parameter panel did not show the keyframe buttons"
canvas_box 320 180
[ "$(screen field "$log" "panel controls" 'f["layerId"]')" = "$layer" ] || fail "the new layer's panel is not the one shown"
r=$(screen rect "$log" "panel controls" keyframeButtons key=plane) || fail "no keyframe button beside Plane"
read -r bx by bw bh <<<"$r"

# ◆ at 0 s: a keyframe of Plane with the value shown (7).
xdotool mousemove --window "$window" $(( bx + bw / 2 )) $(( by + top + bh / 2 )) click 1
wait_for '"label":"Added keyframe on plane"' || fail "the keyframe button added no keyframe"
[ "$(screen field "$log" "keyframe added" 'f["time"]')" = 0 ] || fail "the keyframe is not at 0 s"
wait_rest || fail "the canvas did not settle on screen after the keyframe"
shot 02-keyframe-at-0.png

# A seek to the end of the ruler, then the slider to its left end: the second keyframe.
ruler() { screen field "$log" "timeline lanes" 'str(f["x"]) + " " + str(f["y"]) + " " + str(f["w"]) + " " + str(f["h"])'; }
read -r rx ry rw rh < <(ruler)
ry=$(( ry + top ))
before=$(frames)
xdotool mousemove --window "$window" $(( rx + rw - 17 )) $(( ry + rh / 2 )) click 1
wait_more "frame drawn" "$before" "$render_patience" || fail "seeking on the ruler drew no frame"
r=$(screen rect "$log" "panel controls" controls key=plane) || fail "the panel has no Plane slider"
read -r px py pw ph <<<"$r"
added=$(count_of '"label":"Added keyframe on plane"')
before=$(frames)
xdotool mousemove --window "$window" $(( px + 8 )) $(( py + top + ph / 2 )) click 1
wait_more '"label":"Added keyframe on plane"' "$added" || fail "moving the keyframed slider at the playhead added no keyframe"
settled_shot "$before" 03-keyframe-at-end.png
canvas_same 02-keyframe-at-0.png 03-keyframe-at-end.png && fail "the canvas did not change with the second keyframe"
wait_until field_is "timeline lanes" 'len(f["keyframes"])' 2
[ "$(screen field "$log" "timeline lanes" 'len(f["keyframes"])')" = 2 ] || fail "the lane does not show two keyframes"

# Drag the second keyframe to the middle of the lane (held first, as a drag needs: the page
# counts the hold from when it took the press).
read -r kx ky < <(screen field "$log" "timeline lanes" 'str(f["keyframes"][1]["x"]) + " " + str(f["keyframes"][1]["y"])')
ky=$(( ky + top ))
mid=$(( rx + rw / 2 ))
pressed=$(count_of "keyframe pressed")
press "$kx" "$ky"
wait_more "keyframe pressed" "$pressed" || { xdotool mouseup 1; fail "the press on the keyframe did not reach it"; }
sleep 0.3
drag_to "$kx" "$ky" "$mid" "$ky" 8
wait_for '"label":"Moved keyframe"' || fail "dragging the keyframe did not move it"
near_middle() { local x; x=$(screen field "$log" "timeline lanes" 'f["keyframes"][1]["x"]'); [ $(( x - mid )) -le 2 ] && [ $(( mid - x )) -le 2 ]; }
wait_until near_middle
moved=$(screen field "$log" "timeline lanes" 'f["keyframes"][1]["x"]')
[ $(( moved - mid )) -le 2 ] && [ $(( mid - moved )) -le 2 ] || fail "the keyframe is at x $moved, not at the middle $mid"

# Its interpolation: the select of the selected keyframe, one option down.
r=$(screen field "$log" "keyframe tools" 'str(f["interpolation"]["x"]) + " " + str(f["interpolation"]["y"]) + " " + str(f["interpolation"]["w"]) + " " + str(f["interpolation"]["h"])')
read -r ix iy iw ih <<<"$r"
open_select $(( ix + iw / 2 )) $(( iy + top + ih / 2 ))
xdotool key --delay 200 --clearmodifiers Down Return
wait_for '"label":"Edited keyframe interpolation"' || fail "the interpolation select did not change the keyframe"

# Back to 0 s: the first picture exactly.
before=$(frames)
xdotool mousemove --window "$window" $(( rx + 16 )) $(( ry + rh / 2 )) click 1
settled_shot "$before" 04-back-at-0.png
canvas_same 02-keyframe-at-0.png 04-back-at-0.png || fail "the frame at 0 s is not the first keyframe's picture"

# Space plays: the canvas shows the sampled frames as they change. A screenshot goes once eight
# more frames have been shown, so six of them span the plane's change however fast frames come.
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + vh / 2 ))
played=$(count_of "playback frame")
xdotool key --clearmodifiers space
wait_for "playback started" || fail "Space did not start playback"
for i in 1 2 3 4 5 6; do
  wait_more "playback frame" $(( played + 8 * i - 1 )) "$render_patience" || fail "playback showed only $(( $(count_of "playback frame") - played )) frames"
  shot "05-playing-$i.png"
done
xdotool key --clearmodifiers space
wait_for "playback stopped" || fail "Space did not stop playback"
shown=$(( $(count_of "playback frame") - played ))
[ "$shown" -ge 10 ] || fail "playback showed only $shown frames"
distinct=$(for i in 1 2 3 4 5 6; do python3 -c "import sys; sys.path.insert(0, '$here'); import screen; import hashlib; print(hashlib.sha1(screen.region('$artefacts/05-playing-$i.png', $cx0, $cy0, $cw, $ch)).hexdigest())"; done | sort -u | wc -l)
[ "$distinct" -ge 2 ] || fail "the canvas did not change during playback"
echo "playback: $shown frames shown, $distinct different pictures on screen"
wait_rest || fail "the paused frame did not settle on screen"
shot 06-paused.png
before=$(frames)
xdotool key --clearmodifiers Right
wait_more "frame drawn" "$before" "$render_patience" || fail "Right drew no frame"
wait_rest || fail "the frame after Right did not settle on screen"
before=$(frames)
xdotool key --clearmodifiers Left
settled_shot "$before" 07-stepped-back.png
canvas_same 06-paused.png 07-stepped-back.png || fail "a frame on and back does not show the paused frame exactly"

# The frame cache: turned on from the transport bar, every frame rendered into it with Cache
# frames, the cached frames marked along the ruler, then played back from memory.
button() { screen field "$log" "transport bar" "str(f[\"$1\"][\"x\"]) + \" \" + str(f[\"$1\"][\"y\"]) + \" \" + str(f[\"$1\"][\"w\"]) + \" \" + str(f[\"$1\"][\"h\"])"; }
read -r bx by bw bh < <(button frameCache) || fail "the transport bar shows no Frame cache button"
xdotool mousemove --window "$window" $(( bx + bw / 2 )) $(( by + top + bh / 2 )) click 1
wait_for '"cacheOn":true' || fail "the Frame cache button did not turn the cache on"
read -r bx by bw bh < <(button cacheFrames) || fail "the transport bar offers no Cache frames"
xdotool mousemove --window "$window" $(( bx + bw / 2 )) $(( by + top + bh / 2 )) click 1
wait_for "frame caching finished" "$render_patience" || fail "Cache frames did not finish: $(screen field "$log" "frame caching started" f)"
total=$(screen field "$log" "frame caching started" 'f["frames"]')
[ "$(screen field "$log" "frame caching finished" 'f["cachedFrames"]')" = "$total" ] || fail "the cache holds $(screen field "$log" "frame caching finished" f) after rendering $total frames"
# The marks come with the cache's last frames: screenshots until the ruler shows them.
ruler_marked() { shot 07-cached.png; ! screen same "$artefacts/07-stepped-back.png" "$artefacts/07-cached.png" $(( X + rx )) $(( Y + ry )) "$rw" "$rh"; }
wait_until ruler_marked
screen same "$artefacts/07-stepped-back.png" "$artefacts/07-cached.png" $(( X + rx )) $(( Y + ry )) "$rw" "$rh" && fail "the ruler does not mark the cached frames"
# A click on the lane, clear of its keyframes, takes the focus from the button (Space would press it).
ly=$(( $(screen field "$log" "timeline lanes" 'f["keyframes"][0]["y"]') + top ))
focused=$(count_of " focus moved ")
xdotool mousemove --window "$window" $(( rx + rw * 3 / 4 )) "$ly" click 1
wait_more " focus moved " "$focused" || fail "a click on the lane did not take the focus from the button"
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + vh / 2 ))
cached=$(count_of '"cached":true')
rendered='frame drawn.*"command":"render_effect_stack"'
drawn=$(count_of "$rendered")
stopped=$(count_of "playback stopped")
started=$(count_of "playback started")
xdotool key --clearmodifiers space
wait_more "playback started" "$started" || fail "Space did not start the cached playback"
wait_more '"cached":true' $(( cached + 11 )) "$render_patience" ||
  fail "playback showed only $(( $(count_of '"cached":true') - cached )) kept frames"
xdotool key --clearmodifiers space
wait_more "playback stopped" "$stopped" || fail "Space did not stop the cached playback"
replayed=$(( $(count_of '"cached":true') - cached ))
[ "$replayed" -ge 10 ] || fail "playback showed only $replayed kept frames"
[ "$(count_of "$rendered")" = "$drawn" ] || fail "playback rendered frames the cache holds"
echo "frame cache: $total frames cached, $replayed replayed from memory"

# Delete the first keyframe (selected with a click), then Ctrl+Z brings it back.
read -r kx ky < <(screen field "$log" "timeline lanes" 'str(f["keyframes"][0]["x"]) + " " + str(f["keyframes"][0]["y"])')
pressed=$(count_of "keyframe pressed")
xdotool mousemove --window "$window" "$kx" $(( ky + top )) click 1
wait_more "keyframe pressed" "$pressed" || fail "a click on the first keyframe did not reach it"
xdotool key --clearmodifiers Delete
wait_for '"label":"Removed keyframe from Bit-Plane Slicer"' || fail "Delete did not remove the keyframe"
wait_until field_is "timeline lanes" 'len(f["keyframes"])' 1
[ "$(screen field "$log" "timeline lanes" 'len(f["keyframes"])')" = 1 ] || fail "the lane still shows two keyframes"
grep -q '"label":"Removed Bit-Plane Slicer effect"' "$log" && fail "Delete removed the layer instead of the keyframe"
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + vh / 2 ))
xdotool key --clearmodifiers ctrl+z
wait_for ' undo module' || fail "Ctrl+Z did not undo"
wait_until field_is "timeline lanes" 'len(f["keyframes"])' 2
[ "$(screen field "$log" "timeline lanes" 'len(f["keyframes"])')" = 2 ] || fail "Ctrl+Z did not bring the keyframe back"

# The Export Animation dialog.
open_animation_export
shot 08-export-dialog.png
# ffmpeg is on PATH (this test needs it), so the dialog must find it and offer Export.
[ "$(screen field "$log" "export dialog" 'f["ffmpeg"]')" != missing ] ||
  fail "the export dialog found no ffmpeg: $(screen field "$log" "export dialog" 'f["blocker"]')"
[ "$(screen field "$log" "export dialog" 'f["canExport"]')" = True ] || fail "the export dialog does not offer Export: $(screen field "$log" "export dialog" f)"
out="$work/timeline-export.mp4"
export_animation_to "$out"
[ -s "$out" ] || fail "the export wrote no file"
ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$out" >"$work/probe.txt" ||
  fail "ffprobe could not read the export"
echo "export: $(cat "$work/probe.txt")"
[ "$(cat "$work/probe.txt")" = "h264,320,180,180" ] || fail "the export is not 180 frames of 320 × 180 H.264: $(cat "$work/probe.txt")"

grep -q '"title":"Render failed"' "$log" && fail "a render failed"
echo "timeline: all checks passed (screenshots in $artefacts)"
