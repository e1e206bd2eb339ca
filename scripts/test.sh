#!/usr/bin/env bash
# Installs what is missing, builds the optimised and the sanitizer builds, runs every test in both,
# then runs each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== optimised build"
bash scripts/build.sh build/release
(cd build/release && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
bash scripts/build.sh build/asan -DTEXKILN_SANITIZE=ON -DTEXKILN_BENCH=OFF
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure -j "$jobs" --timeout 900)

echo "== fuzz targets"
bash scripts/build.sh build/fuzz -DTEXKILN_FUZZ=ON -DTEXKILN_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
bash scripts/fuzz.sh build/fuzz "${TEXKILN_FUZZ_SECONDS:-30}"
echo "== all tests passed"
