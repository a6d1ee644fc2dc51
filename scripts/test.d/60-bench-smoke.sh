#!/usr/bin/env bash
# Runs every benchmark program once in its short mode (one iteration, one repetition; the
# cost benchmark records two seconds a case, the echo path one delay) and fails when a
# program ends badly, a case reports an error, or a case did not run: each side of each
# comparison has to answer, so that a broken anchor fails the suite. The times mean nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
kind=${1:-release}
if [ "$kind" != release ]; then
    echo "benchmarks run on the release build only"
    exit 0
fi
bench="$top/build/$kind/bench"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export NORVANE_BENCH_SMOKE=1 NORVANE_COST_SECONDS=2

# Extra arguments of a program's short run.
args_for() {
    case "$1" in
    echo_path_bench) echo "--benchmark_filter=EchoPath/meeting/40/" ;;
    esac
}

failed=0
for program in "$bench"/*/*_bench; do
    [ -x "$program" ] || continue
    name=$(basename "$program")
    started=$SECONDS
    # shellcheck disable=SC2046
    if ! "$program" --benchmark_min_time=0.001 --benchmark_out="$out/$name.json" \
        --benchmark_out_format=json $(args_for "$name") >"$out/$name.log" 2>&1; then
        echo "$name: ended with an error"
        tail -n 20 "$out/$name.log"
        failed=1
        continue
    fi
    # Every case listed has a result without an error.
    # shellcheck disable=SC2046
    listed=$("$program" --benchmark_list_tests $(args_for "$name") | wc -l)
    if ! python3 - "$out/$name.json" "$listed" <<'PY'; then
import json, sys
results = json.load(open(sys.argv[1]))["benchmarks"]
listed = int(sys.argv[2])
bad = [r["name"] + ": " + r.get("error_message", "") for r in results if r.get("error_occurred")]
for line in bad:
    print("  " + line)
if len({r["run_name"] for r in results}) < listed:
    print("  %d of %d cases gave a result" % (len({r["run_name"] for r in results}), listed))
    sys.exit(1)
sys.exit(1 if bad else 0)
PY
        echo "$name: a case did not answer"
        failed=1
        continue
    fi
    echo "$name: $listed cases answered ($((SECONDS - started)) s)"
done
exit "$failed"
