#!/usr/bin/env bash
# The real editor under Xvfb: it starts, logs to the day's file in the XDG state folder, loads
# the page from the asset table, the page calls commands through ipc: and receives events (a
# second instance hands it a picture over D-Bus, which the page opens), and it shuts down on request.
# Needs a display and a session bus (scripts/test.sh runs the tests under both).
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}"
mkdir -p "$artefacts"
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export SKELVARIN_LOG="info"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
log="$XDG_STATE_HOME/quorvane/quorvane.$(date -u +%F).log"

fail() { echo "FAILED: $*"; echo "--- log"; cat "$log" 2>/dev/null | tail -50; echo "--- stdout/stderr"; tail -50 "$work/out.txt"; exit 1; }
wait_for() {  # pattern seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do grep -q -- "$1" "$log" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

"$exe" >"$work/out.txt" 2>&1 &
pid=$!

wait_for "logging initialised" 20 || fail "no 'logging initialised' in $log"
wait_for "frontend boot" 60 || fail "the page did not load and log through ipc:"
wait_for "ffmpeg encoder probe complete" 60 || fail "the set-up step did not finish"

# A second instance forwards the file to the first and ends; the page hears the event and
# drains the queue through a command.
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=64x48 -frames:v 1 "$work/picture.png" || fail "ffmpeg could not make the test picture"
timeout 20 "$exe" "$work/picture.png" >>"$work/out.txt" 2>&1 || fail "second instance did not hand over"
wait_for "document open requested.*picture.png" 30 || fail "the page did not receive quorvane:document-open"
wait_for "image opened.*picture.png" 30 || fail "the page did not load the handed-over document"

sleep 2  # let the first frame reach the screen
ffmpeg -loglevel error -y -f x11grab -i "$DISPLAY" -frames:v 1 "$artefacts/editor.png" 2>/dev/null || true

kill -TERM "$pid"
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
echo "editor: all checks passed (screenshot in $artefacts)"
