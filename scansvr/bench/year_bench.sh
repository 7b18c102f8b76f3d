#!/usr/bin/env bash
# A year of scans (not a test): the receiver over SIZE recorded scans in 365 folders, a folder a day (the day visited
# holds a day's scans of an office, 274, or all of them when there are fewer; the rest spread evenly over the other
# days, the remainder one more in the first ones), and 10 more in the root itself; each scan a real small one
# (a 96 x 128 JPEG of a page, about 3 KB of thumbnail when recorded). Each run is a fresh process of
# scansvr_year_bench (see YearBench.cpp for every figure): the start until the browser is idle and until it answers
# a click-like timer, its processor time and resident memory, a visit of one day's folder and back to the root, one
# upload with curl into the root until its row is shown, the bytes the process writes in the 30 s after it, the
# records' size, and the peak memory of the whole run (/usr/bin/time -v).
#
# Usage: year_bench.sh <build folder> <size> [runs (5)]
#   KOVREL_YEAR_BENCH_DIR  where the scans, the roots and the records live (default /var/tmp/kovrel-year-bench; a
#                          disk file system, so that the bytes written are counted: tmpfs counts none)
#   KOVREL_YEAR_BENCH_WINDOW  seconds after the upload whose writes count (30)
#
# Made once and reused:
#   DIR/scans              the scans (ImageMagick and cjpeg), and the one uploaded
#   DIR/SIZE/root          the year's root, shared by every build and run (each run removes the file it uploaded)
#   DIR/SIZE/data-KEY      the records of one build (KEY: the digest of its benchmark program): made from the root
#                          through that build's own writer, then one unmeasured start and close of that build, so
#                          that what a first start after seeding rewrites or imports is done before any measured run
# Each run gets its own copy of that data folder: every run then starts from the same records, as a user's morning
# start finds those the last close wrote. One data folder reused by every run would not: each run's upload and close
# add a record whose file the run then removes from the shared root, and the next start would begin from another
# state. Remove DIR/SIZE to make a size again (its records go with its root: they name its files).
#
# Prints name=value lines: the making's times (seed_root_s, seed_records_s, prime_s, once), each run's figures as
# runN.NAME with runN.run_s (the run's wall time) and runN.peak_rss_mb, then the median of each figure over the runs
# as NAME, for a script to pair two builds.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
size=${2:?size: recorded files in the folders}
runs=${3:-5}
bench="$build/bin/scansvr_year_bench"
tool="$build/bin/kovrel_jpegtool"
base=${KOVREL_YEAR_BENCH_DIR:-/var/tmp/kovrel-year-bench}
window=${KOVREL_YEAR_BENCH_WINDOW:-30}
for program in "$bench" "$tool"; do
  [ -x "$program" ] || { echo "missing $program (configure with -DKOVREL_BUILD_BENCHMARKS=ON)" >&2; exit 2; }
done

# Four scanned pages of text with a coloured box, with a scanner's noise, and a fifth to upload.
make_scans() {
  local dir=$1 v l mvg
  mkdir -p "$dir"
  for v in 1 2 3 4 5; do
    mvg="font-size 22 fill black"
    for l in $(seq 0 38); do
      mvg+=" text 60,$((80 + l * 27)) 'Invoice $v line $l: payment of goods and services, order $((l * 37 + v))'"
    done
    mvg+=" fill rgb($((40 * v)),90,$((200 - 30 * v))) rectangle 560,40 780,160"
    convert -seed "$v" -size 827x1169 xc:'rgb(246,244,238)' -draw "$mvg" -resize '96x128!' -attenuate 0.5 \
      +noise Gaussian "$dir/page$v.ppm"
    cjpeg -quality 90 -outfile "$dir/scan$v.jpg" "$dir/page$v.ppm"
    rm -f "$dir/page$v.ppm"
  done
  touch "$dir/done"
}

# The host's output of one step kept, its standard error shown when it failed.
step() {
  local log=$1
  shift
  if ! "$@" > "$log.out" 2> "$log.err"; then
    cat "$log.out" "$log.err" >&2
    return 1
  fi
  cat "$log.out"
}

[ -f "$base/scans/done" ] || make_scans "$base/scans"
sizedir="$base/$size"
root="$sizedir/root"
if [ ! -f "$sizedir/root.done" ]; then
  rm -rf "$sizedir"
  mkdir -p "$sizedir"
  step "$sizedir/seed" "$bench" seed "$root" "$size" "$base"/scans/scan{1,2,3,4}.jpg
  touch "$sizedir/root.done"
fi
# Uploads of runs that were killed.
find "$root" -maxdepth 1 -name 'UPLOAD_*.jpg' -delete

key=$(md5sum "$bench" | cut -c1-12)
template="$sizedir/data-$key"
if [ ! -f "$template.done" ]; then
  rm -rf "$template"
  mkdir -m 0700 "$template"
  step "$template.record" "$bench" record "$tool" "$root" "$template"
  step "$template.prime" "$bench" prime "$tool" "$root" "$template"
  touch "$template.done"
fi

echo "build=$build"
echo "size=$size"
echo "runs=$runs"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((run = 1; run <= runs; run++)); do
  data="$sizedir/run-$$-$run"
  cp -a "$template" "$data"
  start=$(date +%s%N)
  /usr/bin/time -v -o "$data.time" "$bench" run "$tool" "$root" "$data" "$base/scans/scan5.jpg" "$window" \
    > "$data.out" 2> "$data.err" || { cat "$data.out" "$data.err" >&2; exit 1; }
  end=$(date +%s%N)
  {
    cat "$data.out"
    awk -F': ' '/Maximum resident set size/ {printf "peak_rss_mb=%.1f\n", $2 * 1024 / 1e6}' "$data.time"
    awk -v ns=$((end - start)) 'BEGIN {printf "run_s=%.1f\n", ns / 1e9}'
  } | sed "s/^/run$run./" | tee -a "$results"
  rm -rf "$data" "$data.out" "$data.err" "$data.time"
done
# The median of each figure over the runs (the mean of the middle two for an even count), in the order printed.
sed 's/^run[0-9]*\.//; s/=.*//' "$results" | awk '!seen[$0]++' | while read -r name; do
  sed -n "s/^run[0-9]*\.$name=//p" "$results" | sort -g | awk -v name="$name" '
    { v[++n] = $1 }
    END { printf "%s=%.10g\n", name, (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2) }'
done
