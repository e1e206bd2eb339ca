#!/usr/bin/env bash
# options-table.sh [BUILD_DIR]: rewrites README.md's option table, the lines between
# <!-- options:begin --> and <!-- options:end -->, from the program's option table
# (app/option_table.cpp) as BUILD_DIR's texkiln-options-table prints it (default build/release,
# built first). The rest of README.md stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/release}
cmake --build "$dir" --target texkiln-options-table >/dev/null
table=$(mktemp)
trap 'rm -f "$table" README.md.new' EXIT
"$dir/app/texkiln-options-table" >"$table"
awk -v table="$table" '
  /^<!-- options:begin -->$/ { print; while ((getline line < table) > 0) print line; skipping = 1; begun = 1; next }
  /^<!-- options:end -->$/ { skipping = 0; ended = 1 }
  !skipping { print }
  END { if (!begun || !ended || skipping) { print "README.md has no <!-- options:begin --> ... <!-- options:end --> section" > "/dev/stderr"; exit 1 } }
' README.md >README.md.new
mv README.md.new README.md
