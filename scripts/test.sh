#!/usr/bin/env bash
# Installs what is missing, builds the optimised and the sanitizer builds, runs every test in both,
# builds the program as a packager does (Release), then runs each fuzz target for a bounded time.
# Warnings are errors here (TEXKILN_WERROR), in no user's build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== optimised build"
bash scripts/build.sh build/release -DTEXKILN_WERROR=ON
(cd build/release && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
bash scripts/build.sh build/asan -DTEXKILN_WERROR=ON -DTEXKILN_SANITIZE=ON -DTEXKILN_BENCH=OFF
# The package is tested in the optimised build; under the sanitizers it would only cost time.
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure -j "$jobs" --timeout 900 -LE package)

# The program and its module only, as the README's packagers build them: Release optimises
# further than the tested build, and must write the same bytes.
echo "== Release build (program and window module)"
bash scripts/build.sh build/packager -DCMAKE_BUILD_TYPE=Release -DTEXKILN_WERROR=ON --target texkiln texkiln_window
rm -rf build/packager/examples-out build/release/examples-out
build/packager/app/texkiln examples/input examples/KVNDXTOptions.cfg build/packager/examples-out >/dev/null
build/release/app/texkiln examples/input examples/KVNDXTOptions.cfg build/release/examples-out >/dev/null
diff -r build/release/examples-out build/packager/examples-out

echo "== fuzz targets"
bash scripts/build.sh build/fuzz -DTEXKILN_WERROR=ON -DTEXKILN_FUZZ=ON -DTEXKILN_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
bash scripts/fuzz.sh build/fuzz "${TEXKILN_FUZZ_SECONDS:-30}"
echo "== all tests passed"
