#!/usr/bin/env bash
# Light effects animated and exported from the real editor under Xvfb: a picture handed over,
# Bloom, Lens Flare and Highlight Glow from the native Effects menu, Ctrl+T into Video mode, the
# duration set to 2 s, a keyframe of the glow's Intensity at 0 s with the ◆ button and a second at
# 2 s with the slider at its left end; at 0 s the still export (Ctrl+E) as the render of that
# frame, then the Export Animation dialog (Ctrl+Shift+E). ffprobe reads two seconds of H.264 at
# the picture's size; the export's first frame is the still within H.264's loss, and its last
# frame, the glow faded out, differs from it. Needs ffmpeg, ffprobe, vips, xdotool, gdbus and
# python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/optics_export"
. "$(dirname "$0")/session.sh" ffprobe vips gdbus
frames() { count_of "frame drawn"; }

ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"

start_editor
hand_over_picture "$work/card.png" 01-picture.png
load_menus
add_from_menu "Bloom" surface.bloom
add_from_menu "Lens Flare" surface.lens_flare
before=$(frames)
add_from_menu "Highlight Glow" surface.glow
layer=$(screen field "$log" "effect layer added" 'f["id"]')
wait_more "frame drawn" "$before" "$render_patience" || fail "no frame was drawn with the light layers"
wait_rest || fail "the frame with the light layers did not settle on screen"
shot 02-lights.png

# Ctrl+T: Video mode; the glow's panel shows ◆ beside each control.
panels=$(count_of "panel controls")
xdotool key --clearmodifiers ctrl+t
wait_for '"to":"animation"' || fail "Ctrl+T did not switch to Video mode"
wait_more "panel controls" "$panels" || fail "the parameter panel did not show the keyframe buttons"
canvas_box 320 180
[ "$(screen field "$log" "panel controls" 'f["layerId"]')" = "$layer" ] || fail "the glow's panel is not the one shown"

# Duration 2 s, typed into the transport bar's field.
read -r dx dy dw dh < <(screen field "$log" "transport bar" 'str(f["duration"]["x"]) + " " + str(f["duration"]["y"]) + " " + str(f["duration"]["w"]) + " " + str(f["duration"]["h"])')
xdotool mousemove --window "$window" $(( dx + dw / 2 )) $(( dy + top + dh / 2 )) click 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 50 2
xdotool key --clearmodifiers Tab
wait_for '"label":"Set animation duration to 2s"' || fail "the duration did not become 2 s"

# ◆ at 0 s: a keyframe of Intensity with the value shown.
read -r bx by bw bh < <(screen rect "$log" "panel controls" keyframeButtons key=intensity) || fail "no keyframe button beside Intensity"
xdotool mousemove --window "$window" $(( bx + bw / 2 )) $(( by + top + bh / 2 )) click 1
wait_for '"label":"Added keyframe on intensity"' || fail "the keyframe button added no keyframe"
[ "$(screen field "$log" "keyframe added" 'f["time"]')" = 0 ] || fail "the keyframe is not at 0 s"

# A seek to the end of the ruler, then the slider to its left end: the second keyframe.
read -r rx ry rw rh < <(screen field "$log" "timeline lanes" 'str(f["x"]) + " " + str(f["y"]) + " " + str(f["w"]) + " " + str(f["h"])')
ry=$(( ry + top ))
before=$(frames)
xdotool mousemove --window "$window" $(( rx + rw - 2 )) $(( ry + rh / 2 )) click 1
wait_more "frame drawn" "$before" "$render_patience" || fail "seeking on the ruler drew no frame"
read -r px py pw ph < <(screen rect "$log" "panel controls" controls key=intensity) || fail "the panel has no Intensity slider"
added=$(count_of '"label":"Added keyframe on intensity"')
xdotool mousemove --window "$window" $(( px + 8 )) $(( py + top + ph / 2 )) click 1
wait_more '"label":"Added keyframe on intensity"' "$added" || fail "moving the keyframed slider at the playhead added no keyframe"
wait_until field_is "timeline lanes" 'len(f["keyframes"])' 2
[ "$(screen field "$log" "timeline lanes" 'len(f["keyframes"])')" = 2 ] || fail "the lane does not show two keyframes"
wait_rest || fail "the frame at the end did not settle on screen"
shot 03-glow-out.png

# Back to 0 s; the still export is the render of that frame.
before=$(frames)
xdotool mousemove --window "$window" $(( rx + 16 )) $(( ry + rh / 2 )) click 1
wait_more "frame drawn" "$before" "$render_patience" || fail "seeking back to 0 s drew no frame"
wait_rest || fail "the frame at 0 s did not settle on screen"
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + vh / 2 ))
export_still_to "$work/still.png"

# The Export Animation dialog and its file.
open_animation_export
[ "$(screen field "$log" "export dialog" 'f["canExport"]')" = True ] || fail "the export dialog does not offer Export: $(screen field "$log" "export dialog" f)"
out="$work/optics.mp4"
export_animation_to "$out"
probe_video_export "$out"
[ "$codec,$width,$height" = "h264,320,180" ] || fail "the export is not 320 × 180 H.264: $(cat "$work/probe.txt")"
[ "$count" = "$(( 2 * ${rate%/*} / ${rate#*/} ))" ] || fail "the export is not two seconds at $rate fps: $count frames"

ffmpeg -loglevel error -y -i "$out" -vf "select=eq(n\,0)" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$work/first.rgb" &&
  ffmpeg -loglevel error -y -sseof -0.1 -i "$out" -update 1 -f rawvideo -pix_fmt rgb24 "$work/last.rgb" ||
  fail "ffmpeg could not read the export's frames"
vips rawsave "$work/still.png" "$work/still.raw" || fail "vips could not read the still"
python3 - "$work" <<'PY' || fail "the exported frames are not the rendered ones"
import math, sys
work = sys.argv[1]
n = 320 * 180
still = open(f"{work}/still.raw", "rb").read()
bands = len(still) // n
still = b"".join(still[i * bands:i * bands + 3] for i in range(n))
first = open(f"{work}/first.rgb", "rb").read()
last = open(f"{work}/last.rgb", "rb").read()[-n * 3:]
# On brightness: H.264 halves the colour planes, which the test card's sharp colour edges show.
def luma(rgb):
    return [0.2126 * rgb[i] + 0.7152 * rgb[i + 1] + 0.0722 * rgb[i + 2] for i in range(0, len(rgb), 3)]
def psnr(a, b):
    mse = sum((x - y) ** 2 for x, y in zip(luma(a), luma(b))) / n
    return 10 * math.log10(255 * 255 / mse) if mse else math.inf
at_start, faded = psnr(first, still), psnr(last, still)
print(f"optics export: first frame {at_start:.1f} dB from the still render (brightness), last frame {faded:.1f} dB")
assert at_start >= 30, f"the first frame is {at_start:.1f} dB from the render of 0 s"
assert faded < at_start - 6, "the last frame shows the glow of the first"
PY
grep -q '"title":"Render failed"' "$log" && fail "a render failed"
echo "optics export: all checks passed (screenshots in $artefacts)"
