#!/usr/bin/env bash
# Builds the benchmarks in release mode (build/bench) and prints one table: Tarnwell against the bare
# WebKitGTK baseline, measured in the same run, interleaved, with medians and ranges, then the in-process
# cases. Options go to bench/runner.py (see --help), e.g. --quick, --trials 7, --programs
# tarnwell,baseline,baseline-sync, or --before build/before to compare with an older build in the same run
# (docs/performance.md, "Cores, noise and before/after").
# The results are also written to build/bench/bench-results.{md,json}.
# --apps (or --only-apps) adds the real-application row: its applications are installed first by
# scripts/setup-bench-apps.sh into build/bench/apps (once; later runs find them there).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${WEFT_BENCH_BUILD_DIR:-$root/build/bench}

bash "$root/scripts/setup.sh" >/dev/null

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWEFT_BUILD_BENCH=ON -DWEFT_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j"${BENCH_JOBS:-2}" bench-baseline tarnwell-web-extension weft_inprocess_bench tarnwell-bench >/dev/null

for arg in "$@"; do
  if [[ $arg == --apps || $arg == --only-apps ]]; then
    bash "$root/scripts/setup-bench-apps.sh" "$build/apps"
    break
  fi
done

exec python3 "$here/runner.py" --build "$build" --pages "$here/pages" \
  --json "$build/bench-results.json" --markdown "$build/bench-results.md" "$@"
