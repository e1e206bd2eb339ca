#!/usr/bin/env bash
# Converts a tree in SHARDS parts with GNU parallel, one part at a time per host over ssh, all
# parts sharing one texture cache. The source tree and the rules file must be at the same paths on
# every host (a shared or synced file system); each part's textures go to OUT on its host, and
# the cache keeps them all for the assemble step (assemble.sh).
#
#   TEXKILN_CACHE=http://cachehost:8080 HOSTS=buildbox1,buildbox2,buildbox3,buildbox4 \
#     examples/cluster/parallel-hosts.sh 4 /data/src /data/KVNDXTOptions.cfg /scratch/texkiln-out
#
# HOSTS is parallel's --sshlogin list (":" is this machine, the default); TEXKILN the program
# (default: texkiln on the PATH); JOBS_PER_SHARD the worker processes of each part (default: one
# per core of its host); SHARDS_PER_HOST the parts a host runs at once (default 1). Each output
# line is tagged with its part's number.
set -euo pipefail
shards=${1:?usage: parallel-hosts.sh SHARDS SOURCE RULES OUT}
src=${2:?}; rules=${3:?}; out=${4:?}
: "${TEXKILN_CACHE:?set TEXKILN_CACHE to the shared cache (a folder every host sees, or a URL)}"
program=${TEXKILN:-texkiln}
jobs=()
[ -n "${JOBS_PER_SHARD:-}" ] && jobs=(--jobs "$JOBS_PER_SHARD")
exec parallel --will-cite --tag --jobs "${SHARDS_PER_HOST:-1}" --sshlogin "${HOSTS:-:}" \
  "$program" "${jobs[@]}" --cache "$TEXKILN_CACHE" --shard "{}/$shards" "$src" "$rules" "$out" \
  ::: $(seq 0 $((shards - 1)))
