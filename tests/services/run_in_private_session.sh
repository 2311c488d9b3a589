#!/usr/bin/env bash
# Runs a test program in a home of its own, under its own session bus with an unlocked keyring
# daemon, then looks through every file the run left there for the fakes' tokens: a log,
# session file, bundle or cache that holds one fails the run.
set -euo pipefail
home="$(mktemp -d "${TMPDIR:-/tmp}/qv-services-XXXXXX")"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" \
  XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
status=0
dbus-run-session -- bash -c '
  printf "test-keyring" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  exec "$@"' run "$@" || status=$?
# The keyring's own file is encrypted; everything else must be free of the tokens.
if leaks="$(grep -rl --exclude-dir=keyrings fake-secret "$home")"; then
  echo "tokens found in files written by the run:" >&2
  echo "$leaks" >&2
  status=1
fi
exit "$status"
