#!/usr/bin/env bash
# The real editor under Xvfb: it starts, logs to the day's file in the XDG state folder, loads
# the page from the asset table, the page calls commands through ipc: and receives events (a
# second instance hands it a picture over D-Bus, which the page opens), and it shuts down on request.
# Needs ffmpeg.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/editor"
set --  # no tools beyond those every test needs
. "$(dirname "$0")/session.sh"

"$exe" >"$work/out.txt" 2>&1 &
pid=$!

wait_for "logging initialised" || fail "no 'logging initialised' in $log"
wait_for "frontend boot" 180 || fail "the page did not load and log through ipc:"
wait_for "ffmpeg encoder probe complete" 180 || fail "the set-up step did not finish"

# A second instance forwards the file to the first and ends; the page hears the event and
# drains the queue through a command.
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=64x48 -frames:v 1 "$work/picture.png" || fail "ffmpeg could not make the test picture"
timeout 120 "$exe" "$work/picture.png" >>"$work/out.txt" 2>&1 || fail "second instance did not hand over"
wait_for "document open requested.*picture.png" || fail "the page did not receive quorvane:document-open"
wait_for "image opened.*picture.png" || fail "the page did not load the handed-over document"

wait_more "frame drawn" 0 "$render_patience" || fail "the handed-over picture was not drawn"
wait_rest || fail "the handed-over picture did not reach the screen"
shot editor.png

kill -TERM "$pid"
wait_end "$pid" || fail "the editor did not end on SIGTERM"
echo "editor: all checks passed (screenshot in $artefacts)"
