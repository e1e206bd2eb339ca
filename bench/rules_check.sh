#!/usr/bin/env bash
# rules_check.sh TEXKILN CORPUS [IMAGES] [SAMPLE] [JOBS]: the cost of --check and --dry-run on a tree
# of IMAGES images (default 100000, links to the corpus's images in folders of 1000) with a rules
# file of 500 rules (patterns, paths and sizes) and per-file sections, against a real run: the
# real run converts the first SAMPLE images (default 2000) with JOBS workers (default 4) and its
# time is scaled to the whole tree. Prints wall seconds of each and the dry run's share of the
# real run. Not a test: nothing is checked.
set -euo pipefail
texkiln=${1:?usage: rules_check.sh TEXKILN CORPUS [IMAGES] [SAMPLE] [JOBS]}
corpus=${2:?usage: rules_check.sh TEXKILN CORPUS [IMAGES] [SAMPLE] [JOBS]}
images=${3:-100000}
sample=${4:-2000}
jobs=${5:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t sources < <(find "$corpus" -type f ! -name "* *" \( -name '*.png' -o -name '*.tga' -o -name '*.jpg' -o -name '*.bmp' \) | sort)
make_tree() {  # folder count
  for ((i = 0; i < $2; ++i)); do
    (( i % 1000 == 0 )) && mkdir -p "$1/d$((i / 1000))"
    local src=${sources[i % ${#sources[@]}]}
    ln -s "$src" "$1/d$((i / 1000))/t${i}_$(basename "$src")"
  done
}
make_tree "$work/tree" "$images"
make_tree "$work/sample" "$sample"

{
  printf '[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality = no\n'
  for ((r = 1; r <= 500; ++r)); do
    printf '[__RULE%d]\n' "$r"
    case $((r % 3)) in
      0) printf 'IfFilenameMatches = *_kind%d\nNumMips = 4\n' "$r" ;;
      1) printf 'IfPathnameMatches = */zone%d/*\nHighQuality = yes\n' "$r" ;;
      2) printf 'IfWidthEq = %d\nIfHeightEq = %d\nNumMips = 2\n' "$((r + 4096))" "$r" ;;
    esac
  done
  for ((s = 0; s < 200; ++s)); do printf '[t%d_x]\nNumMips = 3\n' "$s"; done
} > "$work/rules.cfg"

seconds() { /usr/bin/time -f %e -o "$work/t" "$@" > /dev/null 2>&1 || true; tail -1 "$work/t"; }
check=$(seconds "$texkiln" --check "$work/rules.cfg")
check_tree=$(seconds "$texkiln" --check "$work/rules.cfg" "$work/tree")
dry=$(seconds "$texkiln" --dry-run "$work/tree" "$work/rules.cfg" "$work/out-dry")
real=$(seconds "$texkiln" --jobs "$jobs" "$work/sample" "$work/rules.cfg" "$work/out")
scaled=$(echo "$real * $images / $sample" | bc -l)
printf 'images %d, rules 500\n' "$images"
printf '  --check RULES            %8.2f s\n' "$check"
printf '  --check RULES INPUT      %8.2f s\n' "$check_tree"
printf '  --dry-run                %8.2f s\n' "$dry"
printf '  real run (%d images, %d jobs) %8.2f s, scaled to %d: %.1f s\n' "$sample" "$jobs" "$real" "$images" "$scaled"
printf '  dry run / real run       %8.2f %%\n' "$(echo "$dry / $scaled * 100" | bc -l)"
