#!/usr/bin/env bash
# run.sh: installs what is missing, builds and starts Norvane Desktop on this display
# (under a virtual display when there is none).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" release
program=("$top/build/release/norvane-desktop" "$@")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    program=(dbus-run-session -- "${program[@]}")
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    program=(xvfb-run -a -s "-screen 0 1920x1080x24" "${program[@]}")
fi
exec "${program[@]}"
