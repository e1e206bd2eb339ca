#!/usr/bin/env bash
# A Slurm job array: task I of the array converts shard I of as many shards as the array has
# tasks, into node-local scratch; the shared cache keeps every texture. Submit it, then the
# assemble step once every task succeeded:
#
#   job=$(sbatch --parsable --export=ALL,TEXKILN_CACHE=http://cachehost:8080 examples/cluster/slurm-array.sh \
#           /data/src /data/KVNDXTOptions.cfg)
#   sbatch --dependency=afterok:$job --export=ALL,TEXKILN_CACHE=http://cachehost:8080 \
#          --wrap "examples/cluster/assemble.sh /data/src /data/KVNDXTOptions.cfg /data/textures"
#
#SBATCH --job-name=texkiln
#SBATCH --array=0-15
#SBATCH --cpus-per-task=8
#SBATCH --time=04:00:00
set -euo pipefail
src=${1:?usage: slurm-array.sh SOURCE RULES}; rules=${2:?}
: "${TEXKILN_CACHE:?set TEXKILN_CACHE to the shared cache}"
out=${TMPDIR:-/tmp}/texkiln-$SLURM_ARRAY_JOB_ID-$SLURM_ARRAY_TASK_ID
trap 'rm -rf "$out"' EXIT
"${TEXKILN:-texkiln}" --jobs "${SLURM_CPUS_PER_TASK:-8}" --cache "$TEXKILN_CACHE" \
  --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" "$src" "$rules" "$out"
