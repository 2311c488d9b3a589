#!/usr/bin/env bash
# A video in the real editor under Xvfb: a 2 s H.264 clip with sound made here, chosen in the file
# dialog of File > New from media, opens as a document in Video mode on a timeline as long as the
# clip; a Channel Swap layer goes above it; it plays (the clip decoded ahead by a prefetch stream
# that pausing stops), and a scrub on the ruler shows another frame of the clip; the still exports
# after that scrub and at 0 s, and the Export Animation dialog's file, read back by ffprobe (two
# seconds of H.264 at the clip's size and rate, with the clip's sound as "Video audio"), whose
# frames there are the stills within H.264's loss (40 dB); saved as a project and reopened after
# a restart, it draws the same first frame; last, a Live Video layer from the Layer menu, set to
# capture the screen in its panel, shows the capture. Needs ffmpeg, ffprobe, vips, xdotool, gdbus
# and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/video"
. "$(dirname "$0")/session.sh" ffprobe vips gdbus
frames() { count_of "frame drawn"; }

# The clip has sound (a 440 Hz tone), which the export carries as "Video audio".
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -frames:v 60 -t 2 -c:v libx264 -g 15 -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4" || fail "ffmpeg could not make the test clip"

start_editor
load_menus
before=$(frames)
activate "New from media"
wait_dialog "Open Image"
type_path "$work/clip.mp4"
wait_for "video opened.*clip.mp4" || fail "the page did not open the chosen clip: $(grep -m1 'Failed to load video' "$log")"
back_from_dialog
wait_for '"to":"animation"' || fail "the clip did not open in Video mode"
settled_shot "$before" 01-clip.png
before=$(frames)
add_from_menu "Channel Swap" channel_swap
wait_more "frame drawn" "$before" "$render_patience" || fail "no frame was drawn with the Channel Swap layer"
wait_rest || fail "the clip under the Channel Swap did not settle on screen"
canvas_box 320 180
shot 02-swapped.png

# Played until a few frames were shown, then stopped.
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + vh / 2 ))
played=$(count_of " playback frame ")
xdotool key --clearmodifiers space
wait_for "playback started" || fail "Space did not start playback"
# The clip's frames are decoded ahead of playback: its stream warmed before the first frame.
wait_for "video prefetch started" || fail "playback started no prefetch of the clip"
echo "prefetch: $(screen field "$log" "video prefetch started" f)"
[ "$(screen field "$log" "video prefetch started" 'f["running"], f["frames"]')" = "(1, [60])" ] ||
  fail "the clip's prefetch is not one stream of its 60 frames: $(screen field "$log" "video prefetch started" f)"
wait_more " playback frame " $(( played + 10 )) "$render_patience" || fail "playback showed no frames of the clip"
xdotool key --clearmodifiers space
wait_for "playback stopped" || fail "Space did not stop playback"
wait_for "video prefetch stopped" || fail "pausing did not stop the clip's prefetch"

# A scrub along the ruler to near its end shows a later frame of the clip; a click back at 0 s
# the first again.
read -r rx ry rw rh < <(screen field "$log" "timeline lanes" 'str(f["x"]) + " " + str(f["y"]) + " " + str(f["w"]) + " " + str(f["h"])')
ry=$(( ry + top ))
seek() {  # x screenshot [from-x]: a click on the ruler, or a scrub along it from from-x
  local before y=$(( ry + rh / 2 )); before=$(frames)
  if [ -n "${3:-}" ]; then
    press "$3" "$y"
    drag_to "$3" "$y" "$1" "$y" 12
  else
    xdotool mousemove --window "$window" "$1" "$y" click 1
  fi
  wait_more "frame drawn" "$before" "$render_patience" || fail "seeking on the ruler drew no frame"
  wait_rest || fail "the frame after the seek did not settle on screen"
  xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + vh / 2 ))
  sleep 0.3
  shot "$2"
}
seek $(( rx + rw * 3 / 4 )) 03-later.png $(( rx + 16 ))
canvas_same 02-swapped.png 03-later.png && fail "the seek showed the same picture: the clip did not move on"
export_still_to "$work/later.png"
seek $(( rx + 16 )) 04-start.png
canvas_same 02-swapped.png 04-start.png || fail "back at 0 s the picture is not the clip's first frame"

export_still_to "$work/still.png"

open_animation_export
[ "$(screen field "$log" "export dialog" 'f["canExport"]')" = True ] || fail "the export dialog does not offer Export: $(screen field "$log" "export dialog" f)"
# Without audio of the project's own, the clip's sound is the dialog's choice.
wait_newest "export dialog" '"audio":"video"' || fail "the export dialog does not choose Video audio: $(screen field "$log" "export dialog" f)"
out="$work/video.mp4"
export_animation_to "$out"
probe_video_export "$out"
[ "$codec,$width,$height,$rate" = "h264,320,180,30/1" ] || fail "the export is not 320 × 180 H.264 at 30 fps: $(cat "$work/probe.txt")"
[ "$count" = 60 ] || fail "the export is not the clip's two seconds: $count frames"
read -r acodec aduration < <(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,duration -of csv=p=0 "$out" | tr , ' ')
echo "export audio: ${acodec:-none} ${aduration:-}"
[ -n "${acodec:-}" ] || fail "the export has no audio stream: Video audio was not muxed"
python3 -c "import sys; sys.exit(abs(float(sys.argv[1]) - 2) > 0.1)" "${aduration:-0}" || fail "the export's audio is not the clip's two seconds: $aduration s"

ffmpeg -loglevel error -y -i "$out" -f rawvideo -pix_fmt rgb24 "$work/frames.rgb" || fail "ffmpeg could not read the export's frames"
# The stills keep the canvas's Display P3 (tagged); the video is sRGB.
for still in still later; do
  vips icc_transform "$work/$still.png" "$work/${still}_srgb.png" srgb && vips rawsave "$work/${still}_srgb.png" "$work/$still.raw" ||
    fail "vips could not read the still $still.png"
done
python3 - "$work" <<'PY' || fail "the exported frames are not the rendered ones"
import math, sys
work = sys.argv[1]
n = 320 * 180
frames = open(f"{work}/frames.rgb", "rb").read()
# On brightness: H.264 halves the colour planes, which the test card's sharp colour edges show.
def luma(rgb, bands=3):
    return [0.2126 * rgb[i] + 0.7152 * rgb[i + 1] + 0.0722 * rgb[i + 2] for i in range(0, n * bands, bands)]
def still(name):
    raw = open(f"{work}/{name}.raw", "rb").read()
    return luma(raw, len(raw) // n)
def psnr(k, render):
    mse = sum((x - y) ** 2 for x, y in zip(luma(frames[k * n * 3:(k + 1) * n * 3]), render)) / n
    return 10 * math.log10(255 * 255 / mse) if mse else math.inf
first = psnr(0, still("still"))
print(f"video export: first frame {first:.1f} dB from the still render (brightness)")
assert first >= 40, f"the first frame is {first:.1f} dB from the render of 0 s"
# The still after the seek is one frame of the clip's second half: the export's frame there
# matches it as closely.
later = still("later")
best, k = max((psnr(k, later), k) for k in range(30, 60))
print(f"video export: frame {k} {best:.1f} dB from the still render after the seek")
assert best >= 40, f"no frame of the export's second half is within 40 dB of the render after the seek (best {best:.1f} dB, frame {k})"
PY
# Saved as a project and opened by a fresh editor (which has registered no video yet), the clip
# plays again under its Channel Swap: the canvas at 0 s is the one before the restart.
back_from_dialog
xdotool key --clearmodifiers ctrl+s
wait_focus '"testId":"save-project-name"' || fail "Ctrl+S did not ask for the project's name"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "Clip study"
xdotool key --clearmodifiers Return
wait_dialog "Save Project"
type_path "$work/clip-study.qorvex"
wait_for "project saved" || fail "the project was not saved"
python3 - "$work/clip-study.qorvex" <<'PY' || fail "the saved project does not name its clip as the primary media"
import json, sys, zipfile
primary = json.loads(zipfile.ZipFile(sys.argv[1]).read("manifest.json"))["media"]["primary"]
assert primary["type"] == "video" and primary["path"].endswith(".mp4"), primary
PY
opened=$(count_of "project opened")
before=$(frames)
restart_editor "$work/clip-study.qorvex"
wait_more "project opened" "$opened" || fail "the saved project did not open after a restart"
wait_more "frame drawn" "$before" "$render_patience" || fail "the reopened project drew no frame"
wait_rest || fail "the reopened project did not settle on screen"
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + vh / 2 ))
sleep 0.3
shot 05-reopened.png
canvas_same 04-start.png 05-reopened.png || fail "after a restart the reopened project does not draw its clip's first frame"
load_menus

# Layer > Live Video adds a live layer; its panel switches it to the screen, and once started the
# capture shows on the canvas above the clip.
add_from_menu "Live Video" media.live
wait_for "capture panel controls" || fail "the Live Video layer shows no capture panel"
wait_rest || fail "the canvas did not settle with the Live Video layer"
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + vh / 2 ))
sleep 0.3
shot 06-live-added.png
capture_control() { screen rect "$log" "capture panel controls" controls "key=$1"; }  # kind|source|toggle
read -r x y w h < <(capture_control kind) || fail "the capture panel has no Capture choice"
open_select $(( x + w / 2 )) $(( y + top + h / 2 ))
xdotool key --delay 200 --clearmodifiers Down Return
wait_until field_is "capture panel controls" 'f["kind"] == "screen" and (f["sources"] or 0) > 0' True ||
  fail "the capture did not become the screen with its sources listed: $(screen field "$log" "capture panel controls" f)"
read -r x y w h < <(capture_control source) || fail "the capture panel has no Source choice"
open_select $(( x + w / 2 )) $(( y + top + h / 2 ))
xdotool key --delay 200 --clearmodifiers Down Return
wait_for 'captureDeviceId to [0-9]' || fail "choosing the screen set no source"
before=$(frames)
read -r x y w h < <(capture_control toggle) || fail "the capture panel has no Start capture button"
xdotool mousemove --window "$window" $(( x + w / 2 )) $(( y + top + h / 2 )) click 1
wait_for "capture live" || fail "the screen capture did not go live: $(grep -m1 'capture failed' "$log")"
echo "live: $(screen field "$log" "capture live" f)"
wait_more "frame drawn" $(( before + 2 )) "$render_patience" || fail "the live layer's frames were not drawn"
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + vh / 2 ))
sleep 0.5
shot 07-live.png
# Inside the canvas (its edges carry the selection outline) most of the picture is another now.
python3 - "$artefacts" "$cx0" "$cy0" "$cw" "$ch" <<'PY' || fail "the live layer shows nothing of the captured screen"
import subprocess, sys
folder, x0, y0, w, h = sys.argv[1], *map(int, sys.argv[2:6])
def pixels(name):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", f"{folder}/{name}", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True).stdout
before, after = pixels("06-live-added.png"), pixels("07-live.png")
width = int(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width", "-of", "csv=p=0", f"{folder}/07-live.png"],
                           capture_output=True, text=True, check=True).stdout)
inner = [((y0 + y) * width + x0 + x) * 3 for y in range(h // 10, h - h // 10, 2) for x in range(w // 10, w - w // 10, 2)]
changed = sum(max(abs(before[i + c] - after[i + c]) for c in range(3)) > 32 for i in inner) / len(inner)
print(f"live: {changed:.0%} of the canvas changed")
assert changed > 0.25
PY

grep -q '"title":"Render failed"' "$log" && fail "a render failed"
echo "video: all checks passed (screenshots in $artefacts)"
