#!/bin/bash
# The scan job rows against djpeg, as medians of several whole benchmark runs:
# 10 pages on platform 13 and on platform 7, and one page in a fresh process
# on platform 13. Each run of `scanapp_scanjob_benchmark all PAGES PLATFORM`
# times djpeg on the pages, then the driver's read loop and the scan job,
# each in a process of its own; the ratios to djpeg are taken run by run.
#
#   scanapp/bench/scanjob_rows.sh BUILD_DIR [RUNS]     (root: private network namespaces)
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-7}
bench="$build/bin/scanapp_scanjob_benchmark"
[ -x "$bench" ] || { echo "no $bench (configure with -DKOVREL_BUILD_BENCHMARKS=ON)" >&2; exit 1; }

# Median, minimum and maximum of the numbers on standard input.
stats() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "no runs"; exit }
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.2f (%.2f-%.2f, %d runs)\n", m, v[1], v[NR], NR }'
}

row() {
    local pages=$1 platform=$2 out
    out=$(mktemp)
    for ((i = 0; i < runs; ++i)); do
        "$bench" all "$pages" "$platform" >>"$out"
    done
    # One ratio per run: the figure of each road over the run's djpeg figure.
    for road in "lld_read_scan loop" "scan job, start()"; do
        printf '%2d pages, platform %2d, %-20s / djpeg: ' "$pages" "$platform" "$road"
        awk -v road="$road" '
            /^djpeg alone/ { d = $3 }
            index($0, road) == 1 { for (f = 1; f <= NF; ++f) if ($(f + 1) == "s") { print $f / d; break } }' "$out" | stats
    done
    rm -f "$out"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
row 10 13
row 10 7
row 1 13
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
