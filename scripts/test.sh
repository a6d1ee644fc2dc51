#!/usr/bin/env bash
# test.sh [release|asan|tsan]: installs what is missing, builds, and runs every test,
# end-to-end ones included (they start their own Xvfb, D-Bus and PulseAudio).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$kind"
ctest --test-dir "$top/build/$kind" --output-on-failure -j "$(nproc)"
# Further steps that are not ctest cases (fuzzing with a fixed budget, ...).
for step in "$top"/scripts/test.d/*.sh; do
    [ -e "$step" ] || continue
    echo "== $(basename "$step")"
    "$step" "$kind"
done
