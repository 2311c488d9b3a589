#!/usr/bin/env bash
# The test command as CI meets it: a fresh clone of the current commit in a scratch folder, no
# compiler cache, on the cores given (two by default, so `nproc` says 2), run `runs` times one
# after another. Each run prints its phases (set-up, build, page tests, fuzz build and replay,
# CTest) with wall and CPU time, then the ten slowest build units of both builds and the ten
# slowest tests; the end gives every run's total.
#   bench/ci/run.sh [cores] [runs]     e.g. bench/ci/run.sh 0,1 3; bench/ci/run.sh all 1
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cores="${1:-0,1}"
runs="${2:-1}"
commit=$(git -C "$here" rev-parse HEAD)
[ -z "$(git -C "$here" status --porcelain --untracked-files=no)" ] ||
  echo "note: the work tree has changes; the clone measures the commit $commit without them"
pin=()
[ "$cores" = all ] || pin=(taskset -c "$cores")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qv-ci.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
totals=()
for run in $(seq 1 "$runs"); do
  clone="$scratch/quorvane"
  rm -rf "$clone"
  git clone -q --no-hardlinks "$here" "$clone"
  git -C "$clone" checkout -q "$commit"
  echo "=== run $run of $runs: $commit on cores $cores ($("${pin[@]}" nproc) seen), load $(cut -d' ' -f1-3 /proc/loadavg)"
  status=0
  TIMEFORMAT="%R %U %S"
  { time CCACHE_DISABLE=1 "${pin[@]}" bash "$clone/.ci/run" >"$scratch/out.txt" 2>&1; } 2>"$scratch/time.txt" || status=$?
  read -r wall user system <"$scratch/time.txt"
  grep '^== phase ' "$scratch/out.txt" || true
  python3 - "$clone" "$scratch/out.txt" <<'PY'
import os, re, subprocess, sys
clone, out = sys.argv[1], sys.argv[2]
# CPU seconds per thousand lines of C++, GLSL and TypeScript: the build's against all of them, the
# tests' against the tests' own.
def lines(*folders):
    files = subprocess.run(["git", "-C", clone, "ls-files", "--", *folders], capture_output=True, text=True).stdout.split()
    keep = (".cpp", ".hpp", ".h", ".c", ".comp", ".glsl", ".vert", ".frag", ".ts")
    return sum(sum(1 for _ in open(os.path.join(clone, f), errors="replace")) for f in files if f.endswith(keep))
phases = {m.group(1): float(m.group(3)) + float(m.group(4))
          for m in re.finditer(r"== phase (\S+): ([0-9.]+) s wall, ([0-9.]+) s user, ([0-9.]+) s system", open(out).read())}
src, tests = lines("src", "ui/src", "tools", "fuzz"), lines("tests", "ui/tests")
if "build" in phases:
    print(f"--- {src + tests} lines ({src} of code, {tests} of tests): build {phases['build'] * 1000 / (src + tests):.1f} CPU-s "
          f"per 1000 lines, fuzz build {phases.get('fuzz-build', 0) * 1000 / (src + tests):.1f}, CTest "
          f"{phases.get('ctest', 0) * 1000 / tests:.1f} per 1000 lines of tests")
def units(log):
    if not os.path.exists(log):
        return []
    rows = [l.rstrip('\n').split('\t') for l in open(log) if not l.startswith('#')]
    # A step with several outputs has a line for each: count it once.
    steps = {(r[0], r[1], r[4] if len(r) > 4 else r[3]): r for r in rows if len(r) >= 4}
    return [(int(r[1]) - int(r[0]), r[3]) for r in steps.values()]
for name in ("build", "build-fuzz"):
    u = units(os.path.join(clone, name, ".ninja_log"))
    if u:
        print(f"--- {name}: {len(u)} units, {sum(t for t, _ in u) / 1000:.0f} s summed; the ten slowest")
        for t, f in sorted(u, reverse=True)[:10]:
            print(f"{t / 1000:8.1f} s  {f}")
tests = []
log = os.path.join(clone, "build", "Testing", "Temporary", "LastTest.log")
if os.path.exists(log):
    name = None
    for line in open(log, errors="replace"):
        m = re.match(r'\d+/\d+ Test: (.*)', line)
        if m:
            name = m.group(1).strip()
        m = re.match(r'"(.*)" end time:|Test time = +([0-9.]+) sec', line)
        if m and m.group(2) and name:
            tests.append((float(m.group(2)), name))
            name = None
if tests:
    print(f"--- ctest: {len(tests)} tests, {sum(t for t, _ in tests):.0f} s summed; the ten slowest")
    for t, n in sorted(tests, reverse=True)[:10]:
        print(f"{t:8.1f} s  {n}")
PY
  if [ "$status" -ne 0 ]; then
    echo "--- the test command failed ($status); its last lines:"
    tail -40 "$scratch/out.txt"
  fi
  echo "=== run $run: $wall s wall, $user s user, $system s system, exit $status"
  totals+=("${wall%.*} s (exit $status)")
done
echo "=== totals: ${totals[*]}"
