#!/usr/bin/env bash
# Start-up of the real editor: from process start to each phase the log marks (the logger, the
# display, the web context, the window, the set-up step with the menu bar, the page committed and
# loaded, the page's first script, its first drawn screen) and to the Effects menu the page
# installs. Medians of several warm runs. Then the GPU pipeline registry's background build at
# start, in pairs of starts sharing one cache folder: cold (the app's cache folder removed: the
# pipeline cache file and the driver's shader cache the app keeps beside it) against the start
# after it, with their ratio; and a start with the pipeline cache file alone removed, the driver's
# shader cache kept. The user's MESA_SHADER_CACHE_DIR is cleared, so that the app chooses the
# driver's folder as a user's start does. Needs Xvfb and D-Bus: run as
#   dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24" bench/startup/run.sh build/src/quorvane [runs] [pairs]
set -u
exe="$1"
runs="${2:-5}"
pairs="${3:-3}"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 SKELVARIN_LOG=info
results=$(mktemp)
for run in $(seq 0 "$runs"); do  # run 0 warms the caches and is not counted
  work=$(mktemp -d)
  export XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
  log="$XDG_STATE_HOME/quorvane/quorvane.$(date -u +%F).log"
  start=$(date +%s.%N)
  "$exe" >/dev/null 2>&1 &
  pid=$!
  # The page's first screen; the Effects menu, where the page installs one, follows within 3 s.
  for _ in $(seq 1 600); do grep -q "first screen drawn" "$log" 2>/dev/null && break; sleep 0.05; done
  for _ in $(seq 1 60); do grep -q "installed dynamic Effects submenu" "$log" 2>/dev/null && break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  [ "$run" -gt 0 ] && python3 - "$log" "$start" >>"$results" <<'PY'
import sys, datetime
log, start = sys.argv[1], float(sys.argv[2])
marks = dict.fromkeys(["logging initialised", "display opened", "web context created", "windows created",
                       "macOS menu bar installed", "page load committed", "page load finished", "frontend boot",
                       "first screen drawn", "installed dynamic Effects submenu"])
for line in open(log, encoding="utf-8", errors="replace"):
    for m in marks:
        if marks[m] is None and m in line:
            t = datetime.datetime.strptime(line[:26], "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=datetime.timezone.utc)
            marks[m] = t.timestamp() - start
print(" ".join(f"{v:.3f}" if v is not None else "nan" for v in marks.values()))

PY
  rm -rf "$work" 2>/dev/null  # a probe killed mid-write may still be filling its cache
done
python3 - "$results" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
names = ["logger", "display opened (GTK)", "web context", "window created", "set-up step (menu bar)",
         "page committed", "page loaded", "page script (boot)", "first screen drawn", "Effects menu installed"]
for i, n in enumerate(names):
    col = [r[i] for r in rows if r[i] == r[i]]
    if col:
        print(f"{n:28s} median {statistics.median(col):6.2f} s  (min {min(col):.2f}, max {max(col):.2f}, {len(col)} runs)")
    else:
        print(f"{n:28s} not reached")
PY
rm -f "$results"

# The registry's build time as the start-up log gives it, from a start in the folders of $1.
registry_ms() {  # folder
  export XDG_STATE_HOME="$1/state" XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$1/cache" XDG_CONFIG_HOME="$1/config"
  local log="$XDG_STATE_HOME/quorvane/quorvane.$(date -u +%F).log" before
  before=$(grep -c "GPU effect pipelines precompiled" "$log" 2>/dev/null)
  "$exe" >/dev/null 2>&1 &
  local pid=$!
  local n
  for _ in $(seq 1 9000); do
    n=$(grep -c "GPU effect pipelines precompiled" "$log" 2>/dev/null)
    [ "${n:-0}" -gt "${before:-0}" ] && break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  grep "GPU effect pipelines precompiled" "$log" | tail -1 | sed -n 's/.*elapsed_ms[^0-9]*\([0-9]*\).*/\1/p'
}
unset MESA_SHADER_CACHE_DIR MESA_GLSL_CACHE_DIR
ratios=$(mktemp)
work=$(mktemp -d)
for pair in $(seq 1 "$pairs"); do
  rm -rf "$work/cache/software.trovanel.quorvane"
  cold=$(registry_ms "$work")
  warm=$(registry_ms "$work")
  size=$(stat -c %s "$work/cache/software.trovanel.quorvane/pipeline-cache.bin" 2>/dev/null || echo 0)
  driver=$(du -sk "$work/cache/software.trovanel.quorvane/mesa-shader-cache" 2>/dev/null | cut -f1)
  rm -f "$work/cache/software.trovanel.quorvane/pipeline-cache.bin"
  file_only=$(registry_ms "$work")
  echo "$cold $warm $size ${driver:-0} $file_only" >>"$ratios"
done
rm -rf "$work" 2>/dev/null
python3 - "$ratios" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if len(l.split()) == 5]
if not rows:
    sys.exit("the pipeline registry was never reported built")
cold, warm, file_only = (statistics.median(r[i] for r in rows) for i in (0, 1, 4))
print(f"pipeline registry, cold build      median {cold / 1000:6.2f} s  ({len(rows)} starts)")
print(f"pipeline registry, from the caches median {warm / 1000:6.2f} s  (file {int(rows[-1][2])} bytes, "
      f"driver's shader cache {int(rows[-1][3])} KiB)")
print(f"from the caches / cold             {warm / cold:6.3f}  (pairs: " + ", ".join(f"{r[1] / r[0]:.3f}" for r in rows) + ")")
print(f"file removed, driver's cache kept  median {file_only / 1000:6.2f} s  ({file_only / cold:.3f} of cold)")
PY
rm -f "$ratios"
