#!/usr/bin/env bash
# The receiver's browser under load (not a test): 200 uploads from 8 devices at once, half of them into 4 folders,
# then 30 uploads alternating between two folders; refreshes of a folder holding a 100-page black-and-white scan; and
# the month: the root and 5 folders holding 200 small scans and 4 of the 100-page scans, each visited 10 times, a folder
# of 5,000 small scans visited twice, the receiver closed and started again (the root and each folder listed once
# more), the same root chosen again and a click on a 100-page scan whose page images were given up, with the longest
# time the window answered no timer in each step.
# Then the longest time the window did not answer while a folder of 600 dpi A4 scans (colour, grey, black and white,
# each `stall copies` times: 4 by default, 1.2 GB of page images, past their budget) is listed, its rows clicked and
# its pages zoomed, with the listing's peak memory; and clicks on copies of the 100-page scan whose page images were
# given up; the 100-page scan saved as PDF and as TIFF, and A3 pages at 1200 dpi turned.
# Prints openings, threads, seconds, the most bytes in the working folder and the peak memory (/usr/bin/time -v).
# Usage: receiver_work_bench.sh <build folder> [plain|processing] [visits: folders small large visits many]
#        [stall rounds] [stall copies]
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
  ${5:-4} ${6:-10} ${7:-5000}
echo "  peak memory: $(peak "$work/time3")"

# A4 at 600 dpi: two colour and two grey JPEGs, two black-and-white Group 4 TIFFs.
mkdir -p "$work/pages"
page_ps="/Helvetica findfont 40 scalefont setfont 0.8 0.2 0.1 setrgbcolor 72 72 200 300 rectfill
  0.1 0.3 0.9 setrgbcolor 300 500 200 200 rectfill 0 setgray 72 760 moveto (A scanned page) show showpage"
for i in 1 2; do
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=jpeg -dJPEGQ=80 -r600 -sPAPERSIZE=a4 -o "$work/pages/colour$i.jpg" -c "$page_ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=jpeggray -dJPEGQ=80 -r600 -sPAPERSIZE=a4 -o "$work/pages/grey$i.jpg" -c "$page_ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r600 -sPAPERSIZE=a4 -o "$work/pages/bw$i.tif" -c "$page_ps"
done
for page in "$work"/pages/*; do
  for ((c = 2; c <= ${9:-4}; c++)); do cp "$page" "${page%.*}_$c.${page##*.}"; done
done
"$bench" stalls "$tool" "$work/pages" ${8:-2}
# Clicks on copies of the 100-page scan whose page images were given up (the budget follows the free space of TMPDIR's
# file system: a small one gives a small budget).
/usr/bin/time -v -o "$work/time4" "$bench" click "$tool" "$work/hundred.tif" 3
echo "  peak memory: $(peak "$work/time4")"
# The 100-page scan saved as PDF and as TIFF through the window's command, then A3 pages at 1200 dpi (black and white,
# grey) turned: the longest time the window's thread was held by each.
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r1200 -sPAPERSIZE=a3 -o "$work/a3.tif" -c "$page_ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=jpeggray -dJPEGQ=80 -r1200 -sPAPERSIZE=a3 -o "$work/a3grey.jpg" -c "$page_ps"
/usr/bin/time -v -o "$work/time5" "$bench" save "$tool" "$work/hundred.tif" "$work/a3.tif" "$work/a3grey.jpg"
echo "  peak memory: $(peak "$work/time5")"
