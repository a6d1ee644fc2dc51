// The benchmarks' short mode: the test command runs every benchmark once with
// NORVANE_BENCH_SMOKE=1 (scripts/test.d/60-bench-smoke.sh) to see that each side of each
// comparison answers, so that a broken anchor fails the suite. Times of that run mean nothing.
#pragma once

#include <cstdlib>

namespace bench_support {

inline bool smoke() {
    const char* asked = std::getenv("NORVANE_BENCH_SMOKE");
    return asked != nullptr && *asked != '\0' && *asked != '0';
}

// A benchmark's fixed count of iterations or repetitions: one in the short mode.
inline int count(int full) {
    return smoke() ? 1 : full;
}

// A benchmark's fixed minimum time in seconds: next to none in the short mode.
inline double min_time(double full) {
    return smoke() ? 0.001 : full;
}

} // namespace bench_support
