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
# Every case runs once. A case that drives the real program (label "program") and fails runs
# once more in a release build: it shares the machine with a real X server, D-Bus and
# PulseAudio. Any other failure, a case that fails twice, and every failure under the
# sanitizers fail the run; every case that needed its second run is listed at the end with
# its first failure.
first_run="$top/build/$kind/Testing/first-run.xml"
report="$top/build/$kind/Testing/second-run-report.txt"
rm -f "$first_run" "${first_run%.xml}-second.xml" "$report"
status=0
ctest --test-dir "$top/build/$kind" --output-on-failure -j "$(nproc)" \
    --output-junit "$first_run" "${ctest_args[@]}" || status=$?
if [ "$status" -ne 0 ]; then
    second=()
    if [ "$kind" = release ] || [ "$kind" = dev ]; then
        second=(--allow-second-run)
    fi
    status=0
    "$top/scripts/second_run.py" --build "$top/build/$kind" --first "$first_run" \
        --jobs "$(nproc)" --report "$report" "${second[@]}" || status=$?
fi
# Further steps that are not ctest cases (fuzzing with a fixed budget, ...).
for step in "$top"/scripts/test.d/*.sh; do
    [ -e "$step" ] || continue
    echo "== $(basename "$step")"
    "$step" "$kind"
done
# Last, so that it is the last thing read: every case that did not pass on its first run.
if [ -s "$report" ]; then
    cat "$report"
fi
exit "$status"
