#!/usr/bin/env bash
# Installs what is missing, builds texkiln and converts the bundled example tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build/release
out="$PWD/build/examples-out"
if [ ! -x build/release/app/texkiln ]; then
  echo "Built the libraries; the texkiln program does not exist yet, so there is nothing to convert."
  exit 0
fi
build/release/app/texkiln /captureoutput examples/input examples/KVNDXTOptions.cfg "$out"
echo
echo "The textures went to $out:"
ls -l "$out"
