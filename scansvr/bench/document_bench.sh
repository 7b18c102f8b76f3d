#!/usr/bin/env bash
# Times the receiver's document code next to standard tools (not a test):
#   1. 50 A4 300 dpi JPEG pages into one image-only PDF: our writer next to img2pdf
#      (and whether both embed the same JPEG bytes),
#   2. a 20-page TIFF from BMP pages: the JPEG tool next to tiffcp joining the same pages,
#   3. one OCR text run of an A4 page: the receiver's run (gray copy, TIFF, tesseract) next to tesseract alone.
# Usage: document_bench.sh <release build folder> [runs]
set -euo pipefail
build=${1:?release build folder}
runs=${2:-5}
bench="$build/bin/scansvr_doc_bench"
tool="$build/bin/kovrel_jpegtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median wall seconds of a command run $runs times.
median() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=("$(( (end - start) / 1000000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f s", a[int((NR+1)/2)]/1000}'
}

echo "preparing pages in $work"
# One photo-like A4 page at 300 dpi, shifted for every page so that no two files are alike.
convert -seed 7 -size 2480x3508 plasma:fractal -blur 0x2 "$work/base.ppm"
for i in $(seq -w 1 50); do
  convert "$work/base.ppm" -roll "+$((10#$i * 37))+$((10#$i * 53))" "$work/p$i.ppm"
  cjpeg -quality 85 -density 300 -outfile "$work/p$i.jpg" "$work/p$i.ppm" 2>/dev/null ||
    cjpeg -quality 85 -outfile "$work/p$i.jpg" "$work/p$i.ppm"
  rm "$work/p$i.ppm"
done
jpegs=("$work"/p*.jpg)

echo "1. 50 JPEG pages to PDF"
echo "   ours:    $(median "$bench" pdf "$work/ours.pdf" 300 "${jpegs[@]}")"
echo "   img2pdf: $(median img2pdf --output "$work/img2pdf.pdf" "${jpegs[@]}")"
mkdir "$work/a" "$work/b"
pdfimages -j "$work/ours.pdf" "$work/a/i"
pdfimages -j "$work/img2pdf.pdf" "$work/b/i"
if diff -r "$work/a" "$work/b" >/dev/null; then echo "   same JPEG bytes in both"; else echo "   JPEG bytes differ"; fi
qpdf --check "$work/ours.pdf" >/dev/null && echo "   qpdf --check: clean"

echo "2. 20-page TIFF"
: > "$work/list.txt"
for i in $(seq -w 1 20); do
  # The tool's exit status 1 is its success.
  "$tool" "$work" BMP "$work/p$i.jpg" "$work/t$i.bmp" || [ $? -eq 1 ]
  convert "$work/t$i.bmp" -compress none "$work/t$i.tif"
  echo "$work/t$i.bmp" >> "$work/list.txt"
done
echo "   kovrel_jpegtool: $(median "$tool" "$work" TIFF "$work/list.txt" "$work/ours.tiff")"
echo "   tiffcp -c zip:   $(median sh -c "tiffcp -c zip $work/t*.tif $work/tiffcp.tiff")"

echo "3. one OCR text run"
root="$work/root"
mkdir -p "$root/opt/kovrel/com.kovrel.kovrel/share" "$root/opt/apps/com.kovrel.kovrel/files/bin"
ln -s "$(command -v tesseract)" "$root/opt/kovrel/com.kovrel.kovrel/share/tesseract"
tessdata=$(ls -d /usr/share/tesseract-ocr/*/tessdata | head -1)
ln -s "$tessdata" "$root/opt/kovrel/com.kovrel.kovrel/share/tessdata"
ln -s "$(readlink -f "$tool")" "$root/opt/apps/com.kovrel.kovrel/files/bin/kovrel_jpegtool"
printf '%%!PS\n/Helvetica findfont 14 scalefont setfont\n' > "$work/text.ps"
for y in $(seq 100 20 760); do echo "72 $y moveto (Line $y of the received page 0123456789) show" >> "$work/text.ps"; done
echo showpage >> "$work/text.ps"
gs -q -dSAFER -sDEVICE=bmp16m -r300 -sPAPERSIZE=a4 -o "$work/page.bmp" "$work/text.ps"
echo "   ours:           $(KOVREL_ROOT=$root median "$bench" ocr "$work" "$work/page.bmp" "$work/ours.txt")"
echo "   tesseract only: $(median tesseract "$work/page.bmp" "$work/alone" -l chi_sim --tessdata-dir "$tessdata")"
