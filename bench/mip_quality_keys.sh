#!/usr/bin/env bash
# mip_quality_keys.sh TEXKILN CORPUS [JOBS] [REPEATS]: the cost of each mip quality key on a folder of
# images. Converts CORPUS with the default rules and then with each key on alone (and all four),
# REPEATS times each (default 3), JOBS worker processes (default 8), and prints the median wall
# time and the median CPU time (user + system, worker processes included) of each against the
# default run; on a shared machine the CPU time is the steadier figure. Not a test: nothing is checked.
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
percent() { echo "($1 / $2 - 1) * 100" | bc -l; }

for name in default LinearMips AlphaCoverage DilateColour NormalMap all; do
  printf '[__DEFAULT_KVNDXTOPTIONS__]\n%s\n' "${keys[$name]}" > "$work/$name.cfg"
  : > "$work/times"
  for ((r = 0; r < repeats; ++r)); do
    rm -rf "$work/out"
    /usr/bin/time -f '%e %U %S' -a -o "$work/times" \
      "$texkiln" /captureoutput --jobs "$jobs" "$corpus" "$work/$name.cfg" "$work/out" > "$work/log"
  done
  wall=$(awk '{ print $1 }' "$work/times" | median)
  cpu=$(awk '{ print $2 + $3 }' "$work/times" | median)
  if [ "$name" = default ]; then baseWall=$wall; baseCpu=$cpu; fi
  printf '%-14s wall %7.2f s %+6.1f %%   cpu %8.2f s %+6.1f %%\n' "$name" "$wall" "$(percent "$wall" "$baseWall")" \
    "$cpu" "$(percent "$cpu" "$baseCpu")"
done
