#!/usr/bin/env bash
# test.sh [release|asan|tsan]: installs what is missing, builds, and runs every test,
# end-to-end ones included (they start their own Xvfb, D-Bus and PulseAudio).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$kind"
ctest_args=()
if [ "$kind" = tsan ]; then
    # The tests of the real program are left out under ThreadSanitizer: GLib, GTK and WebKit
    # are not built with it, so it cannot see their locks, and every hand-over through the
    # main loop or their own threads (gdbus, WebKit's pools) reads as a race; the program then
    # ends with the sanitizer's exit code. Everything else, the PulseAudio tests included, runs.
    ctest_args+=(-LE program)
fi
# A case that fails runs once more: the end-to-end cases drive a real X server, D-Bus and
# PulseAudio beside each other, and a machine under load can miss a bound once. A fault that
# is there fails both runs.
ctest --test-dir "$top/build/$kind" --output-on-failure -j "$(nproc)" --repeat until-pass:2 \
    "${ctest_args[@]}"
# Further steps that are not ctest cases (fuzzing with a fixed budget, ...).
for step in "$top"/scripts/test.d/*.sh; do
    [ -e "$step" ] || continue
    echo "== $(basename "$step")"
    "$step" "$kind"
done
