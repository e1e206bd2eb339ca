#!/usr/bin/env bash
# The assemble step after a sharded run: one ordinary run on the machine that needs the textures,
# with the same cache, source tree and rules. Every image the shards built is a hit, so it only
# downloads and writes; an image no shard stored (a shard that failed, a file added since) is
# built here. --strict makes any failed image fail the step. On a machine that assembles again and
# again, TEXKILN_CACHE_INDEX names its --cache-index file, so sources unchanged since the last
# time are not read again.
#
#   TEXKILN_CACHE=http://cachehost:8080 examples/cluster/assemble.sh /data/src /data/KVNDXTOptions.cfg /data/textures
set -euo pipefail
src=${1:?usage: assemble.sh SOURCE RULES OUT}; rules=${2:?}; out=${3:?}
: "${TEXKILN_CACHE:?set TEXKILN_CACHE to the shared cache}"
index=()
[ -n "${TEXKILN_CACHE_INDEX:-}" ] && index=(--cache-index "$TEXKILN_CACHE_INDEX")
exec "${TEXKILN:-texkiln}" --strict --cache "$TEXKILN_CACHE" "${index[@]}" "$src" "$rules" "$out"
