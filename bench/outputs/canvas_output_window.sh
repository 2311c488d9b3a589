#!/usr/bin/env bash
# Canvas Output's telemetry through the real window: the editor under a display of its own plays
# a picture in Live at 30 fps into the open output window for a measured epoch of 30 s (an AI
# client's render benchmark, as users measure it); coverage >= 0.98, and the lag and interval
# percentiles equal NumPy's nearest-rank percentiles of the samples the editor dumped for that
# session. Not part of the tests.
# Usage: canvas_output_window.sh EDITOR [SECONDS]
set -u
exe="$1"
seconds="${2:-30}"
artefacts="$(mktemp -d)/canvas_output_window"
. "$(dirname "$0")/../../tests/e2e/session.sh" node
/usr/bin/python3 -c 'import numpy' 2>/dev/null || fail "NumPy is not installed"

ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=64x48" -frames:v 1 "$work/picture.png" || fail "ffmpeg could not make the picture"
export QUORVANE_TEST_OUTPUT_TELEMETRY_DUMP="$work/telemetry"
start_editor
hand_over_picture "$work/picture.png" 01-picture.png
pair_agent
enter_live_mode
agent quorvane_set_timeline '{"frameRate":30}' >"$work/timeline.txt" 2>&1 || fail "setting 30 fps failed: $(cat "$work/timeline.txt")"
agent quorvane_set_canvas_output '{"enabled":true}' >"$work/output.txt" 2>&1 || fail "opening Canvas Output failed: $(cat "$work/output.txt")"
output_window() { xdotool search --onlyvisible --name "^quorvane Canvas Output\$" >/dev/null; }
within 30 output_window || fail "no window is titled \"quorvane Canvas Output\""
# Out of the editor's way: without a window manager it opens at the top left.
xdotool windowmove "$(xdotool search --onlyvisible --name "^quorvane Canvas Output\$" | head -1)" 640 660
xdotool windowfocus "$window"
start_native_live "a Live run" "its frames"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
agent quorvane_prepare_render_benchmark '{}' >"$work/prepare.txt" 2>&1 || fail "preparing the measurement failed: $(cat "$work/prepare.txt")"
agent quorvane_begin_render_benchmark '{}' >"$work/begin.txt" 2>&1 || fail "beginning the measurement failed: $(cat "$work/begin.txt")"
playback=$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["structuredContent"]["data"]["playbackSessionId"]))' "$work/begin.txt") ||
  fail "the measurement began no playback session: $(head -c 400 "$work/begin.txt")"
sleep "$seconds"
agent quorvane_finish_render_benchmark "{\"playbackSessionId\":$playback}" >"$work/finish.txt" 2>&1 || fail "finishing the measurement failed: $(cat "$work/finish.txt")"
echo "load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$work/finish.txt" "$QUORVANE_TEST_OUTPUT_TELEMETRY_DUMP" "$seconds" <<'PY' || fail "Canvas Output's telemetry through its window is short of its figures"
import json, sys
import numpy
d = json.load(open(sys.argv[1]))["structuredContent"]["data"]
m = d["realtimeOutput"]
ok = d["outputSessionMatched"]
dump = json.load(open(f"{sys.argv[2]}.{m['session']}.json"))
print(f"{sys.argv[3]} s at 30 fps through the window: {m['appPresentedFrames']} of {m['acceptedFrames']} frames shown, "
      f"coverage {m['appPresentationCoverage']:.4f} (>= 0.98 {'met' if m['appPresentationCoverage'] >= 0.98 else 'MISSED'})")
ok &= m["appPresentationCoverage"] >= 0.98
for key, samples in (("acceptToAppPresentLagMs", dump["lagMs"]), ("appPresentIntervalMs", dump["intervalMs"])):
    stats = m[key]
    same = stats["retainedSamples"] == len(samples) > 0
    line = [f"{key}: {len(samples)} samples"]
    for name, q in (("p50Ms", 50), ("p95Ms", 95), ("p99Ms", 99)):
        expected = float(numpy.percentile(numpy.array(samples), q, method="inverted_cdf")) if samples else None
        same &= stats[name] == expected
        line.append(f"{name} {stats[name]:.2f} (NumPy {expected:.2f})" if samples else f"{name} none")
    print(", ".join(line), "equal" if same else "DIFFER")
    ok &= same
sys.exit(0 if ok else 1)
PY
