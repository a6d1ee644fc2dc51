#!/usr/bin/env bash
# Fuzzes the command dispatcher's argument reading for a fixed budget (libFuzzer, clang,
# AddressSanitizer + UndefinedBehaviorSanitizer). A crash, a leak or a broken check fails
# the test command; the input that did it is left in build/fuzz/artifacts/.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build/fuzz"
seconds=${NORVANE_FUZZ_SECONDS:-60}

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DNORVANE_SANITIZE=address -DNORVANE_FUZZ=ON >/dev/null
cmake --build "$build" --target dispatch_fuzzer ${NORVANE_BUILD_JOBS:+-j "$NORVANE_BUILD_JOBS"}

corpus="$build/corpus"
mkdir -p "$corpus" "$build/artifacts"
# Seeds: the argument shapes the front end sends ('\x00'/'\x80' pick a command and the path).
printf '\x00{"sessionId":"s-1","index":3,"bytes":[0,1,255,10,99]}' >"$corpus/seed-chunk"
printf '\x29{"active":true,"state":{},"app":1}' >"$corpus/seed-flag"
printf '\x0e{"x":1,"y":2.5,"w":-1,"h":4294967296}' >"$corpus/seed-band"
printf '\x2b{"channel":"__CHANNEL__:7","deviceUid":"a\\u0000b","eventChannel":null}' >"$corpus/seed-channel"
printf '\x90[1,2,3]' >"$corpus/seed-raw"
printf '\x00open_url' >"$corpus/seed-name"

"$build/tests/dispatch/dispatch_fuzzer" "$corpus" \
    -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/" -print_final_stats=1 2>&1 | tail -n 15
