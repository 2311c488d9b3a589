# The steps every editor test shares: a private home for the run, the log it reads, screenshots,
# waits on log lines, and the editor started as a user's first start meets it. Sourced with `exe`
# and `artefacts` set, naming the tools the test needs beyond ffmpeg, xdotool and python3:
#   . "$(dirname "$0")/session.sh" gdbus ffprobe
mkdir -p "$artefacts"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
pid=""
# A document left unsaved makes the editor ask before it ends: the test ends it hard.
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export SKELVARIN_LOG="info,quorvane::frontend=debug"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
log="$XDG_STATE_HOME/quorvane/quorvane.$(date -u +%F).log"
# Log lines too frequent to help in a failure's tail.
quiet_lines="frame drawn\|layer rows\|panel controls\|timeline lanes\|playback frame"

screen() { python3 "$here/screen.py" "$@"; }
shot() { ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -i "$DISPLAY" -frames:v 1 "$artefacts/$1" 2>/dev/null || true; }
fail() {
  echo "FAILED: $*"; shot failed.png; cp "$log" "$artefacts/failed.log" 2>/dev/null
  echo "--- log"; grep -v "$quiet_lines" "$log" 2>/dev/null | tail -40; echo "--- stdout/stderr"; tail -20 "$work/out.txt"; exit 1
}
wait_for() {  # pattern seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do grep -q -- "$1" "$log" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
count_of() {  # 0 too before the log exists
  local n
  n=$(grep -c -- "$1" "$log" 2>/dev/null)
  echo "${n:-0}"
}
# Waits until more lines than $2 match $1.
wait_more() {  # pattern before seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do [ "$(count_of "$1")" -gt "$2" ] && return 0; sleep 0.1; done
  return 1
}
frames() { count_of '"frame drawn"\|frame drawn module'; }
# Waits for a new drawn frame, then for the screen to show it.
settled_shot() {  # before name
  wait_more "frame drawn" "$1" 60 || fail "no new frame was drawn for $2"
  sleep 1.2
  shot "$2"
}

# Ctrl+N and Create (the size dialog has the focus on Create): a new blank canvas, rendered and drawn.
new_blank_canvas() {
  xdotool key --clearmodifiers ctrl+n
  sleep 0.5
  xdotool key --clearmodifiers Return
  wait_for '"reason":"project_created"' 20 || fail "Ctrl+N and Create did not start a new blank canvas"
  wait_for '"command":"render_effect_stack"' 30 || fail "the blank canvas was not rendered and drawn"
}
# A picture handed over by a second instance, opened and drawn; the screenshot is taken once it shows.
hand_over_picture() {  # path screenshot
  local before
  before=$(frames)
  timeout 20 "$exe" "$1" >>"$work/out.txt" 2>&1 || fail "the second instance did not hand over the picture"
  wait_for "image opened.*$(basename "$1")" 30 || fail "the page did not open the handed-over picture"
  settled_shot "$before" "$2"
}

# Where the page shows a WIDTH x HEIGHT picture: the viewport (vx, vy, vw, vh, in the window, the
# web view's offset below the native menu bar in `top`) and the picture eight pixels in from its
# edges (cx0, cy0, cw, ch, on the screen); canvas_same compares that box in two screenshots.
canvas_box() {  # width height
  top=$(( HEIGHT - $(screen field "$log" "canvas viewport" 'f["innerHeight"]') ))
  read -r vx vy vw vh < <(screen field "$log" "canvas viewport" 'str(f["x"]) + " " + str(f["y"]) + " " + str(f["w"]) + " " + str(f["h"])')
  vy=$(( vy + top ))
  read -r cw ch < <(screen field "$log" "view changed" "str(int($1 * f[\"scale\"]) - 16) + ' ' + str(int($2 * f[\"scale\"]) - 16)")
  cx0=$(( X + vx + (vw - cw) / 2 )); cy0=$(( Y + vy + (vh - ch) / 2 ))
}
canvas_same() { screen same "$artefacts/$1" "$artefacts/$2" "$cx0" "$cy0" "$cw" "$ch"; }

for tool in ffmpeg xdotool python3 "$@"; do command -v "$tool" >/dev/null || fail "$tool is not installed"; done

# Starts the editor with the given arguments and waits for its page; sets `window` and its
# geometry (X, Y, WIDTH, HEIGHT), points at it (without a window manager the keyboard goes to the
# window under the pointer) and accepts the legal-consent gate of a first start (the agreement box
# has the focus; Enter accepts once it is ticked).
start_editor() {
  launch_editor "$@"
  xdotool key --clearmodifiers space Return
  wait_for "legal consent accepted" 10 || fail "the legal-consent gate was not accepted"
  sleep 1
}
# Ends the running editor hard and starts it again as a later start meets it (no consent gate).
restart_editor() {
  kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  launch_editor "$@"
}
launch_editor() {
  local loaded
  loaded=$(count_of "installed dynamic Effects submenu")
  "$exe" "$@" >>"$work/out.txt" 2>&1 &
  pid=$!
  wait_more "installed dynamic Effects submenu" "$loaded" 60 || fail "the page did not load"
  window=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)
  [ -n "$window" ] || fail "no window of the editor on $DISPLAY"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT / 2 ))
  sleep 1
}

# The native menu bar's items as exported on the session bus (into $work/menus.txt), and one of
# them activated through the bar's own action, as a click would.
load_menus() {
  local groups
  groups=$(python3 -c 'print("[" + ",".join(str(i) for i in range(400)) + "]")')
  gdbus call --session --dest software.trovanel.quorvane --object-path /software/trovanel/quorvane/menus/menubar \
    --method org.gtk.Menus.Start "$groups" >"$work/menus.txt" 2>&1 || fail "the menu bar is not exported: $(cat "$work/menus.txt")"
}
activate() {  # label
  local action; action=$(screen menu-action "$work/menus.txt" "$1") || fail "no native menu item \"$1\""
  gdbus call --session --dest software.trovanel.quorvane --object-path /software/trovanel/quorvane \
    --method org.gtk.Actions.Activate "$action" "[]" "{}" >/dev/null || fail "activating \"$1\" failed"
}
