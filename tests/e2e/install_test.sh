#!/usr/bin/env bash
# The editor as installed: `cmake --install` of the build folder into a fresh prefix lays out the
# executable in bin/ and its web process extension in lib/quorvane/web-extensions/, neither
# needing anything of the build folder; the installed editor, started from there, opens a picture
# and its frames come through that extension (the page logs how they arrive).
# Needs cmake, ffmpeg and xdotool.
set -u
build=$(realpath -- "$1")
artefacts="${2:-$(mktemp -d)}/install"
. "$(dirname "$0")/session.sh" cmake ldd readelf
prefix="$work/prefix"
exe="$prefix/bin/quorvane"

cmake --install "$build" --prefix "$prefix" >"$work/install.txt" 2>&1 || fail "cmake --install failed: $(tail -5 "$work/install.txt")"
extension=lib/quorvane/web-extensions/libquorvane_frame_extension.so
for f in bin/quorvane "$extension" share/applications/software.trovanel.quorvane.desktop \
  share/mime/packages/software.trovanel.quorvane.xml; do
  [ -f "$prefix/$f" ] || fail "not installed: $f ($(cd "$prefix" && find . -type f | tr '\n' ' '))"
done
for f in bin/quorvane "$extension"; do
  missing=$(ldd "$prefix/$f" | grep "not found")
  [ -z "$missing" ] || fail "$f loads libraries that are not there: $missing"
  readelf -d "$prefix/$f" | grep -i "path" | grep -q -- "$build" && fail "$f still searches the build folder: $(readelf -d "$prefix/$f" | grep -i path)"
done

ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"
launch_editor "$work/card.png"
wait_for "image opened.*card.png" || fail "the installed editor did not open the picture"
wait_for '"command":"render_effect_stack"' "$render_patience" || fail "the installed editor did not draw a rendered frame"
wait_rest || fail "the installed editor's frame did not settle on screen"
shot installed-editor.png
grep -q "no web process extension found" "$log" && fail "the installed editor did not find its web process extension"
grep -q "frames arrive apart from their answers" "$log" || fail "no frame came through the installed extension"
echo "the installed editor found its extension in $prefix/lib/quorvane/web-extensions"
