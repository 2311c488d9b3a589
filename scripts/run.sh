#!/usr/bin/env bash
# Builds and starts the editor. Without a display it runs under Xvfb; without a session bus,
# under its own D-Bus session. Arguments go to the editor (files or quorvane:// links to open).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
QV_BUILD_DIR="${QV_BUILD_DIR:-$here/build}" bash "$here/scripts/build.sh" -DQV_BUILD_TESTS=OFF
exe="${QV_BUILD_DIR:-$here/build}/src/quorvane"

if [ "$(id -u)" = 0 ] && [ -z "${WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS:-}" ]; then
  # WebKit's web-process sandbox cannot start as root in a container.
  echo "run: running as root: starting WebKit without its process sandbox" >&2
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
cmd=("$exe" "$@")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then cmd=(dbus-run-session -- "${cmd[@]}"); fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; starting under Xvfb" >&2
  cmd=(xvfb-run -a -s "-screen 0 1600x1200x24" "${cmd[@]}")
fi
exec "${cmd[@]}"
