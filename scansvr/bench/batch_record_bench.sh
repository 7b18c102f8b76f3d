#!/usr/bin/env bash
# One scan batch end to end: curl uploads 50 A4 pages at 300 dpi (JPEG) in one
# session; the time runs from curl's start until the receiver has written the
# batch's record to "kzScanServerLog.log" (every page received, opened by the
# JPEG tool, listed and counted). The same upload into vsftpd (anonymous,
# nothing done with the files) is the yardstick; the anchor of the record time is
# that upload followed by the JPEG tool's run on the 50 pages, four at a time, as
# the receiver asks it per page (BMP page image of a copy in the work folder).
# Each run prints the upload (curl alone) and, for ours and the anchor, the time
# until the record (or the tool's last page). Needs root: it runs in network and PID
# namespaces of its own, where the receiver keeps its port 2121 and is the only one.
# Curl 7.88 often waits a second of its own before each passive data connection
# (see ftp_upload_bench.sh), with vsftpd too; ACTIVE=1 uploads active instead.
# ROUNDS=n (default 5) and SERVERS="ours vsftpd anchor" choose what "all" runs.
# Upload under processing load: "loaded-ours" and "loaded-vsftpd" first upload the
# 50 pages into the receiver's root (their processing is the load), then at once
# the same pages once more, into a new folder of the receiver or into vsftpd; the
# figure is that second upload alone (curl), and the run waits for the records.
# The receiver answers 226 only for a file on disk under its name: "loaded-vsftpd-sync"
# adds to vsftpd's upload an fdatasync of each file and of its folder (sync -d).
#   SERVERS="loaded-ours loaded-vsftpd loaded-vsftpd-sync" batch_record_bench.sh BUILD_DIR
#
# A burst of tiny uploads as one whole job: "burst N" starts a receiver on an empty root in namespaces of its own,
# uploads N tiny JPEGs into the root over one connection (Python's ftplib: no wait of curl's, see above), waits for
# the batch's record and stops the receiver; it prints the receiver's own processor seconds (not the JPEG tool's),
# in all and per file (time it from outside for the whole job).
#   batch_record_bench.sh BUILD_DIR burst N
#
#   batch_record_bench.sh BUILD_DIR                all of it, timed here (5 rounds)
#   batch_record_bench.sh BUILD_DIR start DIR      inputs, receiver and vsftpd (run inside "unshare -n -p -f --mount-proc")
#   batch_record_bench.sh BUILD_DIR upload DIR ours|vsftpd|anchor|loaded-ours|loaded-vsftpd
#   batch_record_bench.sh BUILD_DIR stop DIR
set -euo pipefail

build=$(cd "$1" && pwd)
mode=${2:-all}
. "$(dirname "$0")/vsftpd_start.sh"
self_dir=$(cd "$(dirname "$0")" && pwd)
self=$self_dir/$(basename "$0")
pages=50
mode_args=()
[ -n "${ACTIVE:-}" ] && mode_args=(-P 127.0.0.1)

# The receiver's folders under DIR/root, with its JPEG tool.
receiver_root() {
  local root=$1/root
  mkdir -p "$root/home" "$root/run" "$root/opt/apps/com.kovrel.kovrel/files/data" \
    "$root/opt/apps/com.kovrel.kovrel/files/bin"
  chmod 700 "$root/run"
  ln -sf "$build/bin/kovrel_jpegtool" "$root/opt/apps/com.kovrel.kovrel/files/bin/kovrel_jpegtool"
}

# Starts the receiver of DIR/root (its pid in DIR/ours.pid) and waits until its server listens.
start_receiver() {
  local dir=$1 root=$1/root
  KOVREL_ROOT=$root HOME=$root/home XDG_RUNTIME_DIR=$root/run QT_QPA_PLATFORM=offscreen \
    "$build/bin/kovrel_scansvr" > "$dir/ours.log" 2>&1 &
  echo $! > "$dir/ours.pid"
  for _ in $(seq 100); do
    grep -q "startserver===>Leave" "$root/opt/apps/com.kovrel.kovrel/files/data/"*/KovrelScanServerLog.txt 2>/dev/null && break
    sleep 0.1
  done
}

start() {
  local dir=$1 root=$1/root
  ip link set lo up
  mkdir -p "$dir/pages" "$dir/vroot/up" "$dir/empty"
  receiver_root "$dir"
  chmod 755 "$dir/vroot" && chown ftp "$dir/vroot/up"
  if [ ! -f "$dir/pages/p01.jpg" ]; then
    # An A4 page of text at 300 dpi: 2480 x 3508 pixels.
    printf '%%!PS\n/Helvetica findfont 14 scalefont setfont\n0 1 50 { 10 mul 60 add 72 exch moveto (Scan receiver benchmark page: lines of text for a realistic JPEG size.) show } for showpage\n' > "$dir/page.ps"
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r300 -g2480x3508 -o "$dir/page.ppm" "$dir/page.ps"
    cjpeg -quality 85 -density 300 -outfile "$dir/page.jpg" "$dir/page.ppm" 2>/dev/null ||
      cjpeg -quality 85 -outfile "$dir/page.jpg" "$dir/page.ppm"
    for i in $(seq -w 1 $pages); do cp "$dir/page.jpg" "$dir/pages/p$i.jpg"; done
  fi
  start_receiver "$dir"
  start_vsftpd "$dir" 2122
}

# The number of records at the start of the log (little-endian), 0 without a log.
records() {
  local log
  log=$(ls "$1"/root/opt/apps/com.kovrel.kovrel/files/data/*/kzScanServerLog.log 2>/dev/null | head -1)
  [ -n "$log" ] && od -An -t d4 -N 4 "$log" | tr -d ' ' || echo 0
}

# Seconds since the nanosecond stamp $1.
since() {
  awk -v ns=$(($(date +%s%N) - $1)) 'BEGIN { printf "%.2f", ns / 1e9 }'
}

# Waits (at most 600 s) until the log holds more than $2 records.
wait_records() {
  for _ in $(seq 60000); do
    [ "$(records "$1")" -gt "$2" ] && return 0
    sleep 0.01
  done
  echo "no record after 600 s" >&2
  return 1
}

# Prints "upload S": the second of two uploads, while the receiver processes the first.
upload_loaded() {
  local dir=$1 server=$2 run t0 before
  run=$(date +%s%N)
  before=$(records "$dir")
  curl -sS "${mode_args[@]}" -u admin:qorbez -T "$dir/pages/p[01-$pages].jpg" "ftp://127.0.0.1:2121/"
  t0=$(date +%s%N)
  if [ "$server" = loaded-ours ]; then
    curl -sS "${mode_args[@]}" -u admin:qorbez --ftp-create-dirs -T "$dir/pages/p[01-$pages].jpg" \
      "ftp://127.0.0.1:2121/run-$run/"
    echo "upload $(since "$t0")"
    wait_records "$dir" $((before + 1))
  else
    curl -sS "${mode_args[@]}" -u anonymous: --ftp-create-dirs -T "$dir/pages/p[01-$pages].jpg" \
      "ftp://127.0.0.1:2122/up/run-$run/"
    [ "$server" = loaded-vsftpd-sync ] && sync -d "$dir/vroot/up/run-$run"/* "$dir/vroot/up/run-$run"
    echo "upload $(since "$t0")"
    wait_records "$dir" "$before"
    rm -rf "$dir/vroot/up/run-$run"
  fi
}

# Prints "upload S" and, but for vsftpd, "record S" (seconds from curl's start).
upload() {
  local dir=$1 server=$2 run t0
  case "$server" in loaded-*) upload_loaded "$@"; return ;; esac
  run=$(date +%s%N)
  t0=$run
  if [ "$server" = ours ]; then
    local before
    before=$(records "$dir")
    # Loose pages into the root, which the browser shows: no folder to open afterwards.
    curl -sS "${mode_args[@]}" -u admin:qorbez -T "$dir/pages/p[01-$pages].jpg" "ftp://127.0.0.1:2121/"
    echo "upload $(since "$t0")"
    for _ in $(seq 60000); do
      if [ "$(records "$dir")" -gt "$before" ]; then
        echo "record $(since "$t0")"
        return 0
      fi
      sleep 0.01
    done
    echo "no record after 600 s" >&2
    return 1
  fi
  curl -sS "${mode_args[@]}" -u anonymous: --ftp-create-dirs -T "$dir/pages/p[01-$pages].jpg" "ftp://127.0.0.1:2122/up/run-$run/"
  echo "upload $(since "$t0")"
  if [ "$server" = anchor ]; then
    # What the receiver asks of the tool for each page: a copy in the work folder made into a BMP page image.
    local work=$dir/anchor-work
    rm -rf "$work" && mkdir -p "$work"
    ls "$dir/vroot/up/run-$run/"*.jpg | xargs -P4 -I{} sh -c \
      'c="$1/$(basename "$2")"; cp "$2" "$c" && "$0" "$1" BMP "$c" "${c%.jpg}.bmp" >/dev/null; [ $? -eq 1 ]' \
      "$build/bin/kovrel_jpegtool" "$work" {}
    echo "record $(since "$t0")"
    rm -rf "$work"
  fi
  rm -rf "$dir/vroot/up/run-$run"
}

# One burst of N tiny uploads, as the header says (run inside "unshare -n -p -f --mount-proc").
burst() {
  local n=$1 pid before ticks
  burst_dir=$(mktemp -d)
  trap 'stop_servers "$burst_dir"; rm -rf "$burst_dir"' EXIT
  local dir=$burst_dir
  ip link set lo up
  receiver_root "$dir"
  # An 8 x 8 grey JPEG.
  { printf 'P5\n8 8\n255\n'; head -c 64 /dev/zero | tr '\0' '\200'; } | cjpeg -quality 80 > "$dir/tiny.jpg"
  start_receiver "$dir"
  pid=$(cat "$dir/ours.pid")
  before=$(records "$dir")
  # The peer's socket time-out (a benchmark has no slowdown to grow it by).
  KOVREL_PEER_TIMEOUT=60 python3 "$self_dir/../tests/upload_flood.py" 2121 admin qorbez 0 0 "$n" "$dir/tiny.jpg"
  wait_records "$dir" "$before"
  ticks=$(getconf CLK_TCK)
  awk -v n="$n" -v hz="$ticks" '{ s = ($14 + $15) / hz; printf "receiver cpu %.2f s, %.3f ms a file\n", s, s * 1000 / n }' \
    "/proc/$pid/stat"
}

case "$mode" in
  burst)
    if [ -z "${BENCH_IN_NETNS:-}" ]; then
      exec env BENCH_IN_NETNS=1 unshare -n -p -f --mount-proc "$self" "$@"
    fi
    burst "$3"
    ;;
  start) start "$3" ;;
  upload) upload "$3" "$4" ;;
  stop) stop_servers "$3" ;;
  all)
    if [ -z "${BENCH_IN_NETNS:-}" ]; then
      # A PID namespace too: a receiver of the same user elsewhere on the machine would take the start over.
      exec env BENCH_IN_NETNS=1 unshare -n -p -f --mount-proc "$self" "$@"
    fi
    dir=$(mktemp -d)
    trap 'stop_servers "$dir"; rm -rf "$dir"' EXIT
    start "$dir"
    upload "$dir" ours > /dev/null  # warm-up
    rm -f "$dir"/root/opt/apps/com.kovrel.kovrel/files/data/*/KovrelScanServerWork/*
    for _ in $(seq "${ROUNDS:-5}"); do
      for server in ${SERVERS:-ours vsftpd anchor}; do
        printf '%-7s %s\n' "$server" "$(upload "$dir" "$server" | paste -sd ' ')"
        # The pages' working images (26 MB each) are not needed by the next run.
        rm -f "$dir"/root/opt/apps/com.kovrel.kovrel/files/data/*/KovrelScanServerWork/*
      done
    done
    ;;
esac
