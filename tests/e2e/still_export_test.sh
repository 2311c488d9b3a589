#!/usr/bin/env bash
# Exporting a still from the real editor under Xvfb: a picture given at start, an Invert layer
# from the native Effects menu, Ctrl+E, Export with PNG and the path typed into GTK's own save
# panel, then again as JPEG chosen in the dialog's format list. libvips (a decoder of its own)
# reads both files back: the PNG holds exactly the inverted picture with its alpha and the
# picture's Display P3 profile, the JPEG is close to it (PSNR) with the same profile. Needs
# ffmpeg, vips, identify, xdotool, gdbus and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/still_export"
. "$(dirname "$0")/session.sh" vips identify gdbus

ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/plain.png" || fail "ffmpeg could not make the test picture"
vips rawsave "$work/plain.png" "$work/card.rgb" || fail "vips could not read the test picture"
# Tagged Display P3 with a cICP chunk before IDAT: the editor works in Display P3, so it keeps
# these pixels as they are and the export can be compared byte for byte.
python3 - "$work" <<'PY' || fail "could not tag the test picture"
import struct, sys, zlib
work = sys.argv[1]
data = open(f"{work}/plain.png", "rb").read()
at = data.index(b"IDAT") - 4
body = b"cICP" + bytes([12, 13, 0, 1])
open(f"{work}/card.png", "wb").write(data[:at] + struct.pack(">I", 4) + body + struct.pack(">I", zlib.crc32(body)) + data[at:])
PY

start_editor "$work/card.png"
wait_for "image opened.*card.png" || fail "the page did not open the picture given at start"
top=$(( HEIGHT - $(screen field "$log" "canvas viewport" 'f["innerHeight"]') ))

groups=$(python3 -c 'print("[" + ",".join(str(i) for i in range(400)) + "]")')
gdbus call --session --dest software.trovanel.quorvane --object-path /software/trovanel/quorvane/menus/menubar \
  --method org.gtk.Menus.Start "$groups" >"$work/menus.txt" 2>&1 || fail "the menu bar is not exported"
action=$(screen menu-action "$work/menus.txt" "Invert") || fail "no native menu item \"Invert\""
added=$(count_of "effect layer added")
gdbus call --session --dest software.trovanel.quorvane --object-path /software/trovanel/quorvane \
  --method org.gtk.Actions.Activate "$action" "[]" "{}" >/dev/null || fail "activating Invert failed"
wait_more "effect layer added" "$added" || fail "the Effects menu added no layer"
wait_rest || fail "the inverted picture did not settle on screen"

# Ctrl+E, the format list moved down by $1 entries, Export, and the path typed into the save panel.
export_as() {  # steps-down path
  local opened exported
  opened=$(count_of "still export dialog")
  xdotool key --clearmodifiers ctrl+e
  wait_more "still export dialog" "$opened" || fail "Ctrl+E did not open the Export Image dialog"
  if [ "$1" -gt 0 ]; then
    opened=$(count_of "still export dialog")
    open_select $(box_centre "still export dialog" formatSelect)
    for _ in $(seq 1 "$1"); do xdotool key --delay 200 --clearmodifiers Down; done
    xdotool key --clearmodifiers Return
    wait_more "still export dialog" "$opened" || fail "the format list did not change the format"
  fi
  exported=$(count_of "image exported")
  click_box "still export dialog" exportButton
  wait_dialog "Export Image"
  type_path "$2"
  wait_more "image exported" "$exported" "$render_patience" || fail "the still export of $2 did not finish"
  back_from_dialog
  [ -s "$2" ] || fail "the still export wrote no file at $2"
}

export_as 0 "$work/still.png"
[ "$(screen field "$log" "image exported" 'f["format"]')" = png ] || fail "the first export was not PNG"
export_as 1 "$work/still.jpg"
[ "$(screen field "$log" "image exported" 'f["format"]')" = jpeg ] || fail "the second export was not JPEG"
shot exported.png

for file in still.png still.jpg; do
  [ "$(identify -format '%[icc:description]' "$work/$file")" = "Display P3" ] || fail "$file does not carry the Display P3 profile"
  vips rawsave "$work/$file" "$work/$file.raw" || fail "vips could not read $file"
done
[ "$(vipsheader "$work/still.png")" = "$work/still.png: 320x180 uchar, 4 bands, srgb, pngload" ] || fail "the PNG is not 320 × 180 RGBA: $(vipsheader "$work/still.png")"
python3 - "$work" <<'PY' || fail "the exported pixels are not the inverted picture"
import math, sys
work = sys.argv[1]
card = open(f"{work}/card.rgb", "rb").read()
png = open(f"{work}/still.png.raw", "rb").read()
jpg = open(f"{work}/still.jpg.raw", "rb").read()
n = 320 * 180
assert len(card) == n * 3 and len(png) == n * 4 and len(jpg) == n * 3, (len(card), len(png), len(jpg))
expected = bytes(255 - v for v in card)
rgb = b"".join(png[i * 4:i * 4 + 3] for i in range(n))
assert rgb == expected, "PNG colours differ"
assert all(png[i * 4 + 3] == 255 for i in range(n)), "PNG alpha is not opaque"
mse = sum((a - b) ** 2 for a, b in zip(jpg, expected)) / len(expected)
psnr = 10 * math.log10(255 * 255 / mse) if mse else math.inf
print(f"still export: PNG exact, JPEG PSNR {psnr:.1f} dB")
assert psnr >= 40, f"JPEG PSNR {psnr:.1f} dB"
PY
grep -q '"title":"Image export failed"' "$log" && fail "an image export failed"
echo "still export: all checks passed (screenshots in $artefacts)"
