#!/usr/bin/env bash
# report_cost.sh TEXKILN CORPUS [JOBS] [REPEATS]: what --report costs a run. Converts CORPUS with the
# default rules, without and with --report, alternating, REPEATS times each (default 3), with JOBS
# worker processes (default: the program's own default; 1: all in one process), and prints the
# median wall time and the median CPU time (user + system, worker processes included) of each and
# their ratio, then the ratio of the fastest runs. On a shared machine the CPU time is the steadier figure. Not a test: nothing is checked.
set -euo pipefail
texkiln=${1:?usage: report_cost.sh TEXKILN CORPUS [JOBS] [REPEATS]}
corpus=${2:?usage: report_cost.sh TEXKILN CORPUS [JOBS] [REPEATS]}
jobs=${3:-}
repeats=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[__DEFAULT_KVNDXTOPTIONS__]\n' > "$work/rules.cfg"
jobArgs=()
[ -n "$jobs" ] && jobArgs=(--jobs "$jobs")

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > "$work/plain.times"
: > "$work/report.times"
for ((r = 0; r < repeats; ++r)); do
  for run in plain report; do
    # Fresh folders, all removed at the end: files made just after many were deleted cost the
    # file system a search past the deleted ones, which would be charged to whichever run came next.
    reportArgs=()
    [ "$run" = report ] && reportArgs=(--report "$work/report.$r")
    /usr/bin/time -f '%e %U %S' -a -o "$work/$run.times" \
      "$texkiln" /captureoutput "${jobArgs[@]}" "${reportArgs[@]}" "$corpus" "$work/rules.cfg" "$work/out.$run.$r" > /dev/null
  done
done
plainWall=$(awk '{ print $1 }' "$work/plain.times" | median)
plainCpu=$(awk '{ print $2 + $3 }' "$work/plain.times" | median)
reportWall=$(awk '{ print $1 }' "$work/report.times" | median)
reportCpu=$(awk '{ print $2 + $3 }' "$work/report.times" | median)
printf 'jobs %s, %d runs each, report folder %s\n' "${jobs:-default}" "$repeats" "$(du -sh "$work/report.0" | cut -f1)"
printf 'without --report  wall %7.2f s   cpu %8.2f s\n' "$plainWall" "$plainCpu"
printf 'with --report     wall %7.2f s   cpu %8.2f s\n' "$reportWall" "$reportCpu"
printf 'ratio             wall %7.3f     cpu %8.3f\n' "$(echo "$reportWall / $plainWall" | bc -l)" \
  "$(echo "$reportCpu / $plainCpu" | bc -l)"
# The fastest of each, which other work on the machine disturbs least.
least() { sort -n | head -1; }
bestPlainWall=$(awk '{ print $1 }' "$work/plain.times" | least)
bestPlainCpu=$(awk '{ print $2 + $3 }' "$work/plain.times" | least)
bestReportWall=$(awk '{ print $1 }' "$work/report.times" | least)
bestReportCpu=$(awk '{ print $2 + $3 }' "$work/report.times" | least)
printf 'best-of ratio     wall %7.3f     cpu %8.3f   (%.2f / %.2f s, %.2f / %.2f s)\n' \
  "$(echo "$bestReportWall / $bestPlainWall" | bc -l)" "$(echo "$bestReportCpu / $bestPlainCpu" | bc -l)" \
  "$bestReportWall" "$bestPlainWall" "$bestReportCpu" "$bestPlainCpu"
