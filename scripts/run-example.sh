#!/usr/bin/env bash
# Installs what is missing, builds texkiln and converts the bundled example tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The program and its window module only: the tests and benchmarks are scripts/test.sh's.
bash scripts/build.sh build/release --target texkiln texkiln_window
out="$PWD/build/examples-out"
build/release/app/texkiln /captureoutput examples/input examples/KVNDXTOptions.cfg "$out"
echo
echo "The textures went to $out:"
ls -l "$out"
