#!/usr/bin/env bash
# mip_quality_keys.sh TEXKILN CORPUS [JOBS] [REPEATS]: the cost of each mip quality key on a folder of
# images. Converts CORPUS with the default rules and then with each key on alone (and all four),
# REPEATS times each (default 3), JOBS worker processes (default 8), and prints the median wall
# time of each against the default run. Not a test: nothing is checked.
set -euo pipefail
texkiln=${1:?usage: mip_quality_keys.sh TEXKILN CORPUS [JOBS] [REPEATS]}
corpus=${2:?usage: mip_quality_keys.sh TEXKILN CORPUS [JOBS] [REPEATS]}
jobs=${3:-8}
repeats=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A keys=(
  [default]=""
  [LinearMips]="LinearMips=yes"
  [AlphaCoverage]="AlphaCoverage=128"
  [DilateColour]="DilateColour=yes"
  [NormalMap]="NormalMap=yes"
  [all]=$'LinearMips=yes\nAlphaCoverage=128\nDilateColour=yes\nNormalMap=yes'
)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A seconds
for name in default LinearMips AlphaCoverage DilateColour NormalMap all; do
  printf '[__DEFAULT_KVNDXTOPTIONS__]\n%s\n' "${keys[$name]}" > "$work/$name.cfg"
  for ((r = 0; r < repeats; ++r)); do
    rm -rf "$work/out"
    start=$(date +%s.%N)
    "$texkiln" /captureoutput --jobs "$jobs" "$corpus" "$work/$name.cfg" "$work/out" > "$work/log"
    end=$(date +%s.%N)
    echo "$end - $start" | bc
  done | median > "$work/$name.median"
  seconds[$name]=$(cat "$work/$name.median")
  printf '%-14s %7.2f s  %+6.1f %%\n' "$name" "${seconds[$name]}" \
    "$(echo "(${seconds[$name]} / ${seconds[default]} - 1) * 100" | bc -l)"
done
