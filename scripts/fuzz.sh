#!/usr/bin/env bash
# fuzz.sh BUILD_DIR SECONDS: runs every fuzz target of the build for SECONDS each, from its seed corpus,
# with a fixed random seed (TEXKILN_FUZZ_SEED, default 1) so that a CI run is repeatable; a fuzzing
# campaign sets its own seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: fuzz.sh BUILD_DIR SECONDS}; secs=${2:-30}
shopt -s nullglob
for bin in "$dir"/tests/fuzz/*_fuzz; do
  name=$(basename "$bin")
  corpus="$dir/fuzz-corpus/$name"; mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/${name%_fuzz}"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "-- $name for ${secs}s"
  # The largest picture a loader takes (16384 x 16384) costs the image library about 2.3 GB.
  LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
  "$bin" -seed="${TEXKILN_FUZZ_SEED:-1}" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 "$corpus" \
    > "$dir/$name.log" 2>&1 || { tail -50 "$dir/$name.log"; echo "fuzz target $name found a problem"; exit 1; }
done
