#!/usr/bin/env bash
# Upload throughput on loopback: curl sends one 1 GiB file, then 100 files of
# 1 MB in one session, to the receiver's FTP server and to vsftpd (anonymous
# upload, root needed). Prints MB/s of each.
#
#   ftp_upload_bench.sh BUILD_DIR            all of it, timed here
#   ftp_upload_bench.sh BUILD_DIR start DIR  set up DIR, start both servers (ports in DIR/ports)
#   ftp_upload_bench.sh BUILD_DIR upload DIR ours|vsftpd|vsftpd-sync big|big-active|small|small-active
#
# Our server answers 226 only once a file is on disk under its name (data
# synced, renamed, folder synced); "vsftpd-sync" is the yardstick of the same
# durability: the vsftpd upload followed by an fdatasync of each file and of
# its folder (coreutils sync -d).
#
# "big" and "small" run passive (EPSV): curl 7.88 then often waits a second
# before it opens a data connection whose reply came quickly, whichever the
# server: when it reads the 229 reply in the same pass in which it sent EPSV,
# it next polls only its own wake-up pipe, for its default second, before it
# calls connect() (strace shows no SYN during the wait). "-active" (PORT/EPRT)
# shows the servers without that wait.
#   ftp_upload_bench.sh BUILD_DIR passive-times DIR ours|vsftpd [SESSIONS]
#       SESSIONS (3) sessions of 100 passive uploads of 1 MB: curl's time of
#       each transfer; prints how many took more than 0.2 s, the median and the
#       longest.
#   ftp_upload_bench.sh BUILD_DIR passive-job [SESSIONS]
#       the same against our server alone, as one whole job: its own folder and files, the server started and
#       stopped (no vsftpd, no 1 GiB file)
#   ftp_upload_bench.sh BUILD_DIR stop DIR
set -euo pipefail

build=$(cd "$1" && pwd)
mode=${2:-all}
. "$(dirname "$0")/vsftpd_start.sh"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

start() {
  local dir=$1
  mkdir -p "$dir/ours" "$dir/vroot/up" "$dir/empty" "$dir/files"
  chmod 755 "$dir/vroot" && chown ftp "$dir/vroot/up"
  [ -f "$dir/big.bin" ] || head -c $((1024 * 1024 * 1024)) /dev/urandom > "$dir/big.bin"
  small_files "$dir"
  local ours_port vs_port
  ours_port=$(free_port)
  vs_port=$(free_port)
  "$build/bin/scansvr_ftp_bench_server" "$dir/ours" "$ours_port" bench benchpw > "$dir/ours.log" 2>&1 &
  echo $! > "$dir/ours.pid"
  start_vsftpd "$dir" $vs_port
  echo "$ours_port $vs_port" > "$dir/ports"
  sleep 1
}

upload() {
  local dir=$1 server=$2 what=$3 ours_port vs_port url login
  read -r ours_port vs_port < "$dir/ports"
  if [ "$server" = ours ]; then
    url="ftp://127.0.0.1:$ours_port/"; login=(-u bench:benchpw)
  else
    url="ftp://127.0.0.1:$vs_port/up/"; login=(-u anonymous:)
  fi
  # A new name on every run: anonymous vsftpd may not replace a file.
  local run
  run=$(date +%s%N)
  local folder=$dir/vroot/up
  local synced=("$folder/big-$run.bin")
  if [ "$what" = big ]; then
    curl -sS "${login[@]}" -T "$dir/big.bin" "${url}big-$run.bin"
  elif [ "$what" = big-active ]; then
    curl -sS -P 127.0.0.1 "${login[@]}" -T "$dir/big.bin" "${url}big-$run.bin"
  elif [ "$what" = small ]; then
    curl -sS "${login[@]}" --ftp-create-dirs -T "$dir/files/f[001-100].bin" "${url}run-$run/"
    synced=("$folder/run-$run"/*.bin "$folder/run-$run")
  else
    curl -sS -P 127.0.0.1 "${login[@]}" --ftp-create-dirs -T "$dir/files/f[001-100].bin" "${url}run-$run/"
    synced=("$folder/run-$run"/*.bin "$folder/run-$run")
  fi
  if [ "$server" = vsftpd-sync ]; then
    sync -d "${synced[@]}" "$folder"
  fi
}

passive_times() {
  local dir=$1 server=$2 sessions=${3:-3} ours_port vs_port url login times
  read -r ours_port vs_port < "$dir/ports"
  if [ "$server" = ours ]; then
    url="ftp://127.0.0.1:$ours_port/"; login=(-u bench:benchpw)
  else
    url="ftp://127.0.0.1:$vs_port/up/"; login=(-u anonymous:)
  fi
  times=$(mktemp)
  for _ in $(seq "$sessions"); do
    curl -sS "${login[@]}" --ftp-create-dirs -w '%{time_total}\n' -T "$dir/files/f[001-100].bin" \
      "${url}times-$(date +%s%N)/" >> "$times"
  done
  sort -n "$times" | awk -v s="$server" '{ t[NR] = $1; if ($1 > 0.2) slow++ }
    END { printf "%s: %d transfers, %d above 0.2 s, median %.4f s, longest %.4f s\n", s, NR, slow, t[int((NR + 1) / 2)], t[NR] }'
  rm -f "$times"
}

# The 100 files of 1 MB in DIR/files.
small_files() {
  mkdir -p "$1/files"
  for i in $(seq -w 1 100); do
    [ -f "$1/files/f$i.bin" ] || head -c 1000000 /dev/urandom > "$1/files/f$i.bin"
  done
}

passive_job() {
  local sessions=$1
  job_dir=$(mktemp -d)
  trap 'stop_servers "$job_dir"; rm -rf "$job_dir"' EXIT
  mkdir -p "$job_dir/ours"
  small_files "$job_dir"
  local port
  port=$(free_port)
  "$build/bin/scansvr_ftp_bench_server" "$job_dir/ours" "$port" bench benchpw > "$job_dir/ours.log" 2>&1 &
  echo $! > "$job_dir/ours.pid"
  for _ in $(seq 100); do grep -q listening "$job_dir/ours.log" && break; sleep 0.05; done
  echo "$port 0" > "$job_dir/ports"
  passive_times "$job_dir" ours "$sessions"
}

case "$mode" in
  passive-job) passive_job "${3:-3}" ;;
  start) start "$3" ;;
  upload) upload "$3" "$4" "$5" ;;
  passive-times) passive_times "$3" "$4" "${5:-3}" ;;
  stop) stop_servers "$3" ;;
  all)
    dir=$(mktemp -d)
    trap 'stop_servers "$dir"; rm -rf "$dir"' EXIT
    start "$dir"
    for what in big big-active small small-active; do
      if [ "${what#big}" != "$what" ]; then bytes=$((1024 * 1024 * 1024)); else bytes=$((100 * 1000000)); fi
      for server in ours vsftpd vsftpd-sync; do
        t0=$(date +%s%N)
        upload "$dir" "$server" "$what"
        t1=$(date +%s%N)
        awk -v b="$bytes" -v ns=$((t1 - t0)) -v s="$server" -v w="$what" \
          'BEGIN { printf "%-7s %-5s %8.1f MB/s\n", s, w, b / 1e6 / (ns / 1e9) }'
      done
    done
    ;;
esac
