#!/usr/bin/env bash
# Runs every test: formatting, unit tests under ASan + UBSan, the fuzzers briefly, then the full build's unit
# and end-to-end tests (under Xvfb). Works as root on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh

echo "== format"
bash scripts/check-format.sh

echo "== layout (the backend folder, include cycles)"
python3 scripts/check_layout.py

echo "== unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWEFT_SANITIZE=ON -DWEFT_WERROR=ON -DWEFT_WITH_GTK=OFF >/dev/null
ninja -C build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -L unit -j"$jobs" --output-on-failure --no-tests=error

echo "== fuzzers"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEFT_FUZZ=ON -DWEFT_WERROR=ON \
  -DWEFT_WITH_GTK=OFF -DWEFT_BUILD_TESTS=OFF >/dev/null
ninja -C build/fuzz -j"$jobs" fuzzers
for fuzzer in $(find build/fuzz/fuzz -mindepth 2 -maxdepth 2 -type f -executable -name '*fuzz*' | sort); do
  name=$(basename "$fuzzer")
  module=$(basename "$(dirname "$fuzzer")")
  corpus=$(mktemp -d)
  seeds=()
  for dir in "fuzz/$module/corpus/$name" "fuzz/$module/corpus"; do
    if [[ -d $dir ]]; then seeds=("$dir"); break; fi
  done
  echo "fuzz: $name"
  "$fuzzer" -max_total_time="${WEFT_FUZZ_SECONDS:-20}" -max_len=65536 "$corpus" "${seeds[@]}" \
    >"build/fuzz/$name.log" 2>&1 || { tail -n 40 "build/fuzz/$name.log"; exit 1; }
  rm -rf "$corpus"
done

echo "== build and all tests"
# The benchmark programs are built too (not run: they measure, bench/run.sh runs them).
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWEFT_WERROR=ON -DWEFT_BUILD_BENCH=ON >/dev/null
ninja -C build/test -j"$jobs"
ctest --test-dir build/test -j"$jobs" --output-on-failure --no-tests=error
