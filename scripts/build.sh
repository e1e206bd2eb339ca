#!/usr/bin/env bash
# build.sh DIR [cmake options...] [--target TARGET...]: configures (once) and builds the project
# into DIR, all of it or only the targets named. CMAKE_BUILD_PARALLEL_LEVEL caps the jobs (default:
# one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: build.sh DIR [cmake options] [--target TARGET...]}; shift
options=(); targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = --target ]; then shift; targets=("$@"); break; fi
  options+=("$1"); shift
done
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" ${targets[@]:+--target "${targets[@]}"}
