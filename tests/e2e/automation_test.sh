#!/usr/bin/env bash
# An AI agent drives the real editor: AI control switched on and a client paired in the settings'
# Integrations tab (its setup copied to the clipboard), then the official MCP client over `quorvane --mcp` adds an Invert layer to the
# open picture. The canvas shows it, and Ctrl+Z takes it away again as it would a user's edit; a
# capture comes back to the agent as a picture; the status, the render correctness probe and the
# preset library answer from the real editor; a built-in preset applied through the page's store
# carries a Pulse driver that the audio state lists.
# Needs ffmpeg, xdotool, node and python3.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/automation"
. "$(dirname "$0")/session.sh" node ffprobe

ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"
start_editor "$work/card.png"
wait_for "image opened.*card.png" || fail "the page did not open the picture given at start"
wait_rest || fail "the picture did not settle on screen"
canvas_box 320 180
shot before.png

pair_agent
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT / 3 ))
xdotool windowfocus "$window"

before=$(frames)
agent quorvane_add_effect '{"endpointId":"filter.invert"}' \
  >"$work/agent.txt" 2>&1 || fail "the agent's add_effect failed: $(cat "$work/agent.txt")"
grep -q '"selectedEffectIds":\["filter-' "$work/agent.txt" || fail "add_effect answered no new layer: $(cat "$work/agent.txt")"
wait_for "effect layer added.*automation" || fail "the page did not add the agent's layer"
settled_shot "$before" inverted.png
canvas_same before.png inverted.png && fail "the agent's Invert layer did not change the canvas"

before=$(frames)
xdotool key --clearmodifiers ctrl+z
wait_for '"undo"\| undo ' || fail "Ctrl+Z did not undo the agent's edit"
settled_shot "$before" undone.png
canvas_same before.png undone.png || fail "Ctrl+Z did not bring the picture back"

# A capture comes back as a picture, written as a new file of the client's own folder.
agent quorvane_capture_preview_image '{"scale":1}' \
  >"$work/capture.txt" 2>&1 || fail "the agent's capture failed: $(cat "$work/capture.txt")"
# The picture fits 1024 pixels on its longer side: 320 x 180 comes back as 1024 x 576.
read -r shot_file shot_size < <(python3 - "$work/capture.txt" <<'PY'
import base64, json, struct, sys
answer = json.load(open(sys.argv[1]))
image = next(item for item in answer["content"] if item["type"] == "image")
png = base64.b64decode(image["data"])
assert image["mimeType"] == "image/png" and png[:8] == b"\x89PNG\r\n\x1a\n"
print(answer["structuredContent"]["data"]["path"], "%dx%d" % struct.unpack(">II", png[16:24]))
PY
) || fail "the capture answered no picture: $(head -c 400 "$work/capture.txt")"
[ "$shot_size" = 1024x576 ] || fail "the capture's picture is $shot_size, not 1024x576"
case "$shot_file" in "$XDG_DATA_HOME"/*/artifacts/*.png) ;; *) fail "the capture was written outside the client's folder: $shot_file" ;; esac
[ "$(head -c 8 "$shot_file" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "the capture file is no PNG"
# The agent makes a timeline: one step of the page's history, and the preview switches to Video.
agent quorvane_set_timeline '{"duration":2,"frameRate":30}' \
  >"$work/timeline.txt" 2>&1 || fail "the agent's set_timeline failed: $(cat "$work/timeline.txt")"
grep -q '"duration":2,"frameRate":30' "$work/timeline.txt" || fail "set_timeline answered another timeline: $(head -c 400 "$work/timeline.txt")"
wait_for '"to":"animation"' || fail "set_timeline did not switch the preview to Video"
# The editor's state as the agent reads it: the Video preview and a digest of the painted pixels.
agent quorvane_get_editor_state '{}' \
  >"$work/state.txt" 2>&1 || fail "the agent's get_editor_state failed: $(cat "$work/state.txt")"
python3 -c 'import json,re,sys; d=json.load(open(sys.argv[1]))["structuredContent"]["data"]; assert d["transport"]["previewMode"] == "animation" and re.fullmatch("[0-9a-f]{64}", d["preview"]["pixelSha256"]), d' "$work/state.txt" ||
  fail "get_editor_state does not show the Video preview and its pixels: $(head -c 600 "$work/state.txt")"

# The agent saves the project: an archive with its manifest, written inside the client's folder.
agent quorvane_save_project "{\"path\":\"$(dirname "$shot_file")/look.qorvex\"}" \
  >"$work/save.txt" 2>&1 || fail "the agent's save_project failed: $(cat "$work/save.txt")"
saved=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["structuredContent"]["data"]["path"])' "$work/save.txt") ||
  fail "save_project answered no path: $(head -c 400 "$work/save.txt")"
case "$saved" in "$XDG_DATA_HOME"/*/artifacts/*.qorvex) ;; *) fail "the project was saved outside the client's folder: $saved" ;; esac
python3 -c 'import json,sys,zipfile; m=json.loads(zipfile.ZipFile(sys.argv[1]).read("manifest.json")); assert m["animation"]["project"]["duration"] == 2, m["animation"]' "$saved" ||
  fail "the saved project is no archive with the agent's timeline"
# The agent exports the two seconds as a job, and follows it to the end.
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["structuredContent"]["data"][sys.argv[2]])' "$1" "$2"; }
agent quorvane_export_animation_file '{"format":"mp4","quality":60}' >"$work/export.txt" 2>&1 ||
  fail "the agent's export_animation_file failed: $(cat "$work/export.txt")"
job=$(field "$work/export.txt" id) || fail "export_animation_file started no job: $(head -c 400 "$work/export.txt")"
job_state() { agent quorvane_get_job "{\"jobId\":\"$job\"}" >"$work/job.txt" 2>&1 && [ "$(field "$work/job.txt" state)" != running ]; }
within "$render_patience" job_state || fail "the export job did not end: $(head -c 400 "$work/job.txt")"
[ "$(field "$work/job.txt" state)" = completed ] || fail "the export job did not complete: $(head -c 600 "$work/job.txt")"
video=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["structuredContent"]["data"]["result"]["path"])' "$work/job.txt")
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video") || fail "the exported file is no video: $video"
python3 -c 'import sys; assert abs(float(sys.argv[1]) - 2) < 0.1, sys.argv[1]' "$seconds" || fail "the export lasts ${seconds}s, not 2s"
# The session status tells the Live output rate of the agent's 30 fps timeline and that Canvas
# Output is closed; the correctness probe renders frame 0 through the Live and the export path.
agent quorvane_status '{}' >"$work/status.txt" 2>&1 || fail "the agent's status failed: $(cat "$work/status.txt")"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))["structuredContent"]["data"]; assert d["liveOutputTargetFps"] == 30 and d["realtimeOutput"] == {"status": "closed", "active": False} and "nativeFocused" in d["window"]["nativeFocus"], d' "$work/status.txt" ||
  fail "status does not tell the Live output rate and Canvas Output: $(head -c 600 "$work/status.txt")"
agent quorvane_probe_render_benchmark_correctness '{"frameNumber":0,"scale":1}' >"$work/probe.txt" 2>&1 ||
  fail "the agent's correctness probe failed: $(cat "$work/probe.txt")"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))["structuredContent"]["data"]; assert d["exactMatch"] and d["liveSha256"] == d["exportSha256"] and d["liveSize"] == {"width": 320, "height": 180}, d' "$work/probe.txt" ||
  fail "the Live and export paths rendered frame 0 apart: $(head -c 600 "$work/probe.txt")"
# The built-in presets reach the agent from the backend's library.
agent quorvane_get_presets '{}' >"$work/presets.txt" 2>&1 || fail "the agent's get_presets failed: $(cat "$work/presets.txt")"
python3 -c 'import json,sys; p=json.load(open(sys.argv[1]))["structuredContent"]["data"]["presets"]; assert any(x["builtin"] for x in p), p[:2]' "$work/presets.txt" ||
  fail "get_presets listed no built-in preset: $(head -c 400 "$work/presets.txt")"
# The agent applies the first built-in preset through the page's preset store, drives the new
# group's opacity with a Pulse region on the timeline, and reads that driver back from the audio state.
preset=$(python3 -c 'import json,sys; print(next(x["id"] for x in json.load(open(sys.argv[1]))["structuredContent"]["data"]["presets"] if x["builtin"]))' "$work/presets.txt")
agent quorvane_apply_preset "{\"id\":\"$preset\"}" >"$work/applied.txt" 2>&1 || fail "the agent's apply_preset failed: $(cat "$work/applied.txt")"
group=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["structuredContent"]["data"]["selectedEffectIds"][0])' "$work/applied.txt") ||
  fail "apply_preset selected no new group: $(head -c 400 "$work/applied.txt")"
agent quorvane_apply_driver "{\"effectId\":\"$group\",\"parameterPath\":\"opacity\",\"presetType\":\"pulse\",\"startTime\":0,\"endTime\":1}" >"$work/driver.txt" 2>&1 ||
  fail "the agent's apply_driver failed: $(cat "$work/driver.txt")"
region=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["structuredContent"]["data"]["instance"]["id"])' "$work/driver.txt") ||
  fail "apply_driver answered no region: $(head -c 400 "$work/driver.txt")"
agent quorvane_get_audio_state '{}' >"$work/audio.txt" 2>&1 || fail "the agent's get_audio_state failed: $(cat "$work/audio.txt")"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))["structuredContent"]["data"]; assert d["source"] is None and [r["id"] for r in d["drivers"]] == [sys.argv[2]], d' "$work/audio.txt" "$region" ||
  fail "get_audio_state does not list the agent's driver: $(head -c 600 "$work/audio.txt")"
# The agent adds a 3D torus scene, which becomes the selection.
agent quorvane_create_scene3d '{"kind":"shape","shape":"torus"}' >"$work/scene.txt" 2>&1 || fail "the agent's create_scene3d failed: $(cat "$work/scene.txt")"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))["structuredContent"]["data"]; assert len(d["selectedIds"]) == 1 and d["selectedIds"][0].startswith("scene3d"), d' "$work/scene.txt" ||
  fail "create_scene3d selected no new scene: $(head -c 400 "$work/scene.txt")"
# The agent places the extruded mark from the built-in library, a job it follows to its end.
agent quorvane_apply_creative_asset '{"source":"bundled","id":"qv-svg3d"}' >"$work/logo.txt" 2>&1 ||
  fail "the agent's apply_creative_asset failed: $(cat "$work/logo.txt")"
job=$(field "$work/logo.txt" id) || fail "apply_creative_asset started no job: $(head -c 400 "$work/logo.txt")"
within "$render_patience" job_state || fail "the logo job did not end: $(head -c 400 "$work/job.txt")"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))["structuredContent"]["data"]; assert d["state"] == "completed" and d["result"]["selectedIds"][0].startswith("scene3d"), d' "$work/job.txt" ||
  fail "the logo job placed no 3D scene: $(head -c 600 "$work/job.txt")"
# The agent adds a portal pair above the logo; the stack with both ends still renders. The
# canvas's own render comes first (on two loaded cores the scenes' first pipelines can take
# longer than an agent's request may), then the agent's.
settled=$(count_of "renders settled")
agent quorvane_add_portal_pair '{}' >"$work/portal.txt" 2>&1 || fail "the agent's add_portal_pair failed: $(cat "$work/portal.txt")"
wait_more "renders settled" "$settled" "$render_patience" || fail "the canvas did not render the stack with the portal pair"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))["structuredContent"]["data"]; assert len(d["selectedIds"]) == 1 and d["selectedIds"][0].startswith("portal-output-"), d' "$work/portal.txt" ||
  fail "add_portal_pair selected no portal output: $(head -c 400 "$work/portal.txt")"
agent quorvane_render_preview '{"scale":1}' >"$work/portal_render.txt" 2>&1 || fail "the stack with a portal pair did not render: $(cat "$work/portal_render.txt")"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))["structuredContent"]["data"]; assert d["width"] == 320 and d["height"] == 180, d' "$work/portal_render.txt" ||
  fail "render_preview with a portal pair answered another frame: $(head -c 400 "$work/portal_render.txt")"
echo "passed"
