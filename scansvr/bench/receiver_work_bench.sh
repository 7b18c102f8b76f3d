#!/usr/bin/env bash
# The receiver's browser under load (not a test): 200 uploads from 8 devices at once, half of them into 4 folders,
# then 30 uploads alternating between two folders; refreshes of a folder holding a 100-page black-and-white scan; and
# visits of unchanged folders (5 folders holding 200 small scans and 4 of the 100-page scans, each visited 10 times);
# and clicks on copies of the 100-page scan whose page images were given up.
# Prints openings, threads, seconds, the most bytes in the working folder and the peak memory (/usr/bin/time -v).
# Usage: receiver_work_bench.sh <build folder> [plain|processing] [visits: folders small large visits]
set -euo pipefail
# Programs are started by absolute path only.
build=$(cd "${1:?build folder}" && pwd)
mode=${2:-plain}
bench="$build/bin/scansvr_work_bench"
tool="$build/bin/kovrel_jpegtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "preparing documents in $work"
# A small A4 scan at 100 dpi and a one-page PDF, as a device sends them.
convert -seed 3 -size 827x1169 plasma:fractal -blur 0x2 "$work/page.ppm"
cjpeg -quality 80 -density 100 -outfile "$work/page.jpg" "$work/page.ppm" 2>/dev/null ||
  cjpeg -quality 80 -outfile "$work/page.jpg" "$work/page.ppm"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$work/page.pdf" \
  -c "/Helvetica findfont 24 scalefont setfont 72 700 moveto (One page of a scan) show showpage"
# 100 letter pages of a heading and a few words each, scanned black and white at 600 dpi (one Group 4 TIFF).
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r600 -sPAPERSIZE=letter -o "$work/hundred.tif" \
  -c "/Helvetica findfont 18 scalefont setfont 1 1 100 { 72 720 moveto (Form ) show 3 string cvs show 72 680 moveto (a few words on the page) show showpage } for"

peak() { awk -F': ' '/Maximum resident set size/ {printf "%.0f MB", $2/1024}' "$1"; }

/usr/bin/time -v -o "$work/time1" "$bench" uploads "$tool" "$work/page.jpg" "$work/page.pdf" "$mode" 8 25 30
echo "  peak memory: $(peak "$work/time1")"
/usr/bin/time -v -o "$work/time2" "$bench" refresh "$tool" "$work/hundred.tif" 3
echo "  peak memory: $(peak "$work/time2")"
/usr/bin/time -v -o "$work/time3" "$bench" visits "$tool" "$work/page.jpg" "$work/hundred.tif" ${3:-5} ${4:-200} \
  ${5:-4} ${6:-10}
echo "  peak memory: $(peak "$work/time3")"
# Clicks on copies of the 100-page scan whose page images were given up (the budget follows the free space of TMPDIR's
# file system: a small one gives a small budget).
/usr/bin/time -v -o "$work/time4" "$bench" click "$tool" "$work/hundred.tif" 3
echo "  peak memory: $(peak "$work/time4")"
