#!/usr/bin/env bash
# The receiver against hostile uploads, as a user would meet it: the real
# program under Xvfb, its boxes left unanswered as by a user who is away.
# Root is needed: private network and PID namespaces, where the receiver
# keeps port 2121 and is the only instance. Prints one line of figures.
#
#   hostile_upload_figures.sh SCANSVR JPEGTOOL burst [SESSIONS [PARALLEL]]
#       SESSIONS (8000) of USER/PASS/STOR / /QUIT (upload_burst.py): the time
#       the burst took; then, once every failed batch is recorded (or the
#       receiver ended, or 150 s passed), the records, the error and warning
#       boxes on the screen, the receiver's peak memory, whether it is still
#       running, and how long a new client waits for its greeting.
#   hostile_upload_figures.sh SCANSVR JPEGTOOL postscript
#       four 33-byte ".pdf" files of PostScript printing "Page 1000000", then
#       an ordinary JPEG, in one session: how long until the JPEG's page image
#       is made (at most 120 s), the boxes, peak memory.
#   hostile_upload_figures.sh SCANSVR JPEGTOOL bomb [UPLOADS]
#       UPLOADS (10) JPEG files whose header claims 26000 x 26000 pixels: the
#       largest file and the total size of the work folder, peak memory.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
if [ -z "${FIGURES_IN_NETNS:-}" ]; then
  exec env FIGURES_IN_NETNS=1 unshare -n -p -f --mount-proc "$self" "$@"
fi
scansvr=$(readlink -f "$1")
tool=$(readlink -f "$2")
what=$3
dir=$(mktemp -d)
root=$dir/root
data=$root/opt/apps/com.kovrel.kovrel/files/data

cleanup() {
  [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT 2>/dev/null

ip link set lo up
mkdir -p "$root/home" "$root/run" "$data" "$root/opt/apps/com.kovrel.kovrel/files/bin"
chmod 700 "$root/run"
ln -s "$tool" "$root/opt/apps/com.kovrel.kovrel/files/bin/kovrel_jpegtool"
# A free display of Xvfb's own choice: lock files in /tmp are shared with the machine.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$dir/display" > "$dir/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$dir/display" ] && break
  sleep 0.1
done
export DISPLAY=:$(head -1 "$dir/display")
KOVREL_ROOT=$root HOME=$root/home XDG_RUNTIME_DIR=$root/run "$scansvr" > "$dir/receiver.log" 2>&1 &
pid=$!
for _ in $(seq 200); do
  grep -q "startserver===>Leave" "$data"/*/KovrelScanServerLog.txt 2>/dev/null && break
  sleep 0.1
done

boxes() {
  xwininfo -root -tree 2>/dev/null | grep -cE '"(错误|警告)"' || true
}
peak() {
  awk '/VmHWM/ { printf "%.0f MiB", $2 / 1024 }' "/proc/$pid/status" 2>/dev/null || echo "gone"
}
alive() {
  kill -0 "$pid" 2>/dev/null && echo running || echo ended
}
# Records of the scan log (its count, little-endian at the start).
records() {
  local log
  log=$(ls "$data"/*/kzScanServerLog.log 2>/dev/null | head -1)
  [ -n "$log" ] && od -An -t d4 -N 4 "$log" | tr -d ' ' || echo 0
}
greeting_ms() {
  python3 - <<'EOF'
import socket, time
start = time.monotonic()
try:
    with socket.create_connection(("127.0.0.1", 2121), timeout=120) as s:
        line = s.makefile("rb").readline()
    print("%.0f ms (%s)" % ((time.monotonic() - start) * 1000, line[:3].decode() or "closed"))
except OSError as error:
    print("none (%s)" % error)
EOF
}

case "$what" in
  burst)
    sessions=${4:-8000}
    parallel=${5:-16}
    t0=$(date +%s)
    # The peer's socket time-out (a benchmark has no slowdown to grow it by).
    out=$(KOVREL_PEER_TIMEOUT=30 python3 "$here/../tests/upload_burst.py" 2121 "$sessions" "$parallel" admin qorbez)
    echo "burst: $out"
    # Until every failed batch is recorded, the receiver has ended, or 150 s have passed.
    while [ "$(alive)" = running ] && [ "$(records)" -lt "$sessions" ] && [ $(( $(date +%s) - t0 )) -lt 150 ]; do
      sleep 1
    done
    echo "after $(( $(date +%s) - t0 )) s: records $(records); boxes $(boxes); peak $(peak); receiver $(alive);" \
      "next greeting $(greeting_ms)"
    ;;
  postscript)
    for i in 1 2 3 4; do printf '%%!PS\n(Page 1000000\n) print quit\n' > "$dir/print$i.pdf"; done
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r100 -g850x1100 -o "$dir/page.ppm" -c showpage
    cjpeg -outfile "$dir/after.jpg" "$dir/page.ppm"
    t0=$(date +%s%N)
    curl -sS -u admin:qorbez -T "{$dir/print1.pdf,$dir/print2.pdf,$dir/print3.pdf,$dir/print4.pdf,$dir/after.jpg}" \
      ftp://127.0.0.1:2121/
    made=none
    for _ in $(seq 1200); do
      if ls "$data"/*/KovrelScanServerWork/after_*.bmp > /dev/null 2>&1; then
        made="$(( ($(date +%s%N) - t0) / 1000000 )) ms"
        break
      fi
      sleep 0.1
    done
    echo "postscript: ordinary page made after $made; records $(records); boxes $(boxes); peak $(peak); receiver $(alive)"
    ;;
  bomb)
    uploads=${4:-10}
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g16x16 -o "$dir/small.ppm" -c showpage
    cjpeg -outfile "$dir/small.jpg" "$dir/small.ppm"
    # The frame header's height and width (big-endian, after marker, length and precision): 26000 x 26000.
    python3 - "$dir/small.jpg" "$dir" "$uploads" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(b"\xff\xc0")
data[at + 5:at + 9] = (26000).to_bytes(2, "big") * 2
for i in range(int(sys.argv[3])):
    open("%s/bomb%02d.jpg" % (sys.argv[2], i), "wb").write(data)
EOF
    largest=0
    t0=$(date +%s)
    curl -sS -u admin:qorbez -T "$dir/bomb[00-$(printf %02d $((uploads - 1)))].jpg" ftp://127.0.0.1:2121/ &
    upload=$!
    while [ $(( $(date +%s) - t0 )) -lt 120 ]; do
      size=$(find "$data" -path '*KovrelScanServerWork*' -type f -printf '%s\n' 2>/dev/null | sort -n | tail -1)
      [ -n "$size" ] && [ "$size" -gt "$largest" ] && largest=$size
      kill -0 $upload 2>/dev/null || { [ "$(pgrep -c -x kovrel_jpegtool || true)" = 0 ] && break; }
      sleep 0.2
    done
    total=$(du -sb "$data" | cut -f1)
    echo "bomb: $uploads uploads of $(stat -c %s "$dir/small.jpg") bytes in $(( $(date +%s) - t0 )) s;" \
      "largest work file $((largest / 1048576)) MiB; data folder $((total / 1048576)) MiB; records $(records);" \
      "boxes $(boxes); peak $(peak); receiver $(alive)"
    ;;
esac
