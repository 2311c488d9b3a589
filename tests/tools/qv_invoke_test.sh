#!/usr/bin/env bash
# qv-invoke answers one line per call through the real dispatcher and state.
set -u
runner="$1"
out=$(printf '%s\n' \
  '{"command":"set_app_exit_guard_ready","args":{"ready":true}}' \
  '{"command":"set_app_exit_guard_ready","args":{}}' \
  '{"command":"render_effect_stack","args":{},"window":"realtime-output"}' \
  '{"command":"no_such_command_here"}' \
  'not json' \
  '{"command":"drain_pending_auth_callbacks"}' \
  '{"command":"ack_webview_alive","args":{"nonce":0}}' \
  | "$runner" --events)
expected='{"ok":null}
{"error":"invalid args `ready` for command `set_app_exit_guard_ready`: command set_app_exit_guard_ready missing required key ready"}
{"error":"canvas output window is not allowed to invoke render_effect_stack"}
{"error":"Command no_such_command_here not found"}'
head=$(printf '%s\n' "$out" | head -4)
if [ "$head" != "$expected" ]; then
  echo "FAILED: unexpected answers:"; printf '%s\n' "$out"; exit 1
fi
line5=$(printf '%s\n' "$out" | sed -n 5p)
case "$line5" in '{"error":"qv-invoke: not a JSON object: '*) ;; *) echo "FAILED: line 5: $line5"; exit 1;; esac
[ "$(printf '%s\n' "$out" | sed -n 6p)" = '{"ok":[]}' ] || { echo "FAILED: drain"; exit 1; }
[ "$(printf '%s\n' "$out" | sed -n 7p)" = '{"ok":null}' ] || { echo "FAILED: ack"; exit 1; }

# Files are the user's to give: refused until granted as a dialog pick would grant them.
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
printf 'not a picture' > "$dir/x.png"
call='{"command":"load_image","args":{"path":"'"$dir"'/x.png"}}'
denied=$(printf '%s\n' "$call" | "$runner")
case "$denied" in '{"error":"FILE_ACCESS_DENIED: '*) ;; *) echo "FAILED: ungranted: $denied"; exit 1;; esac
for grant in "$dir" "$dir/x.png"; do
  granted=$(printf '%s\n' "$call" | "$runner" --grant "$grant")
  case "$granted" in '{"error":"Cannot decode image: '*) ;; *) echo "FAILED: granted $grant: $granted"; exit 1;; esac
done
echo "qv-invoke: all checks passed"
