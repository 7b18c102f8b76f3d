#!/usr/bin/env bash
# Draws the receiver's tool bar, browser and file dialog pictures into res/ with ImageMagick.
# Run from anywhere; the pictures are committed, this script only remakes them.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/res"
mkdir -p "$out"

icon() {  # icon <file> <size> <draw arguments...>
  local file=$1 size=$2
  shift 2
  local prefix=""
  [[ $file == *.bmp ]] && prefix="BMP3:"
  convert -size "${size}x${size}" xc:white -strokewidth 2 "$@" -strip "${prefix}$out/$file"
}

transparent() {  # the same on a transparent ground (PNG only)
  local file=$1 size=$2
  shift 2
  convert -size "${size}x${size}" xc:none -strokewidth 2 "$@" -strip "$out/$file"
}

# Tool bar.
transparent save.png 32 -fill '#2f6fb5' -stroke '#1d4a7a' -draw 'roundrectangle 3,3 28,28 3,3' \
  -fill white -stroke none -draw 'rectangle 8,4 23,13' -fill '#1d4a7a' -draw 'rectangle 18,6 21,11' \
  -fill '#dfe8f2' -draw 'rectangle 8,18 23,27'
icon Delete.bmp 32 -stroke '#c62828' -strokewidth 5 -draw 'line 7,7 25,25' -draw 'line 25,7 7,25'
transparent OCR.png 32 -fill white -stroke '#555555' -draw 'rectangle 5,3 22,28' \
  -stroke '#555555' -strokewidth 1 -draw 'line 8,8 19,8' -draw 'line 8,12 19,12' -draw 'line 8,16 15,16' \
  -strokewidth 3 -stroke '#2e7d32' -fill none -draw 'circle 20,20 25,25' -draw 'line 24,24 29,29'
transparent setting.png 32 -fill '#607d8b' -stroke none \
  -draw 'rectangle 14,2 18,30' -draw 'rectangle 2,14 30,18' \
  -draw 'polygon 6,9 9,6 26,23 23,26' -draw 'polygon 23,6 26,9 9,26 6,23' \
  -draw 'circle 16,16 16,6' -fill white -draw 'circle 16,16 16,12'
transparent rotate.png 32 -fill none -stroke '#2e7d32' -strokewidth 3 -draw 'arc 5,5 27,27 -60,240' \
  -fill '#2e7d32' -stroke none -draw 'polygon 21,2 29,9 19,12'
transparent list.png 32 -fill '#455a64' -stroke none \
  -draw 'rectangle 4,6 8,10' -draw 'rectangle 11,7 28,9' \
  -draw 'rectangle 4,14 8,18' -draw 'rectangle 11,15 28,17' \
  -draw 'rectangle 4,22 8,26' -draw 'rectangle 11,23 28,25'
transparent tile.png 32 -fill '#455a64' -stroke none \
  -draw 'rectangle 4,4 14,14' -draw 'rectangle 18,4 28,14' -draw 'rectangle 4,18 14,28' -draw 'rectangle 18,18 28,28'
icon LeftRotate.bmp 32 -fill none -stroke '#1565c0' -strokewidth 3 -draw 'arc 6,8 26,28 180,360' \
  -draw 'line 26,18 26,24' -fill '#1565c0' -stroke none -draw 'polygon 1,17 11,17 6,24'
icon RightRotate.bmp 32 -fill none -stroke '#1565c0' -strokewidth 3 -draw 'arc 6,8 26,28 180,360' \
  -draw 'line 6,18 6,24' -fill '#1565c0' -stroke none -draw 'polygon 21,17 31,17 26,24'
icon zoomin.bmp 32 -fill none -stroke '#37474f' -strokewidth 3 -draw 'circle 13,13 13,4' -draw 'line 20,20 29,29' \
  -strokewidth 2 -draw 'line 9,13 17,13' -draw 'line 13,9 13,17'
icon zoomout.bmp 32 -fill none -stroke '#37474f' -strokewidth 3 -draw 'circle 13,13 13,4' -draw 'line 20,20 29,29' \
  -strokewidth 2 -draw 'line 9,13 17,13'
icon bmp_normal2.bmp 32 -fill none -stroke '#37474f' -draw 'rectangle 9,9 22,22' \
  -draw 'line 3,3 8,8' -draw 'line 28,3 23,8' -draw 'line 3,28 8,23' -draw 'line 28,28 23,23' \
  -draw 'line 3,3 3,8' -draw 'line 3,3 8,3' -draw 'line 28,28 28,23' -draw 'line 28,28 23,28'
transparent first.png 24 -fill '#37474f' -stroke none -draw 'rectangle 4,5 7,19' -draw 'polygon 19,5 19,19 8,12'
transparent back.png 24 -fill '#37474f' -stroke none -draw 'polygon 17,5 17,19 6,12'
transparent next.png 24 -fill '#37474f' -stroke none -draw 'polygon 7,5 7,19 18,12'
transparent last.png 24 -fill '#37474f' -stroke none -draw 'rectangle 17,5 20,19' -draw 'polygon 5,5 5,19 16,12'
transparent log.png 32 -fill '#fff8e1' -stroke '#6d4c41' -draw 'rectangle 6,3 26,29' \
  -strokewidth 1 -draw 'line 10,9 22,9' -draw 'line 10,14 22,14' -draw 'line 10,19 22,19' -draw 'line 10,24 18,24'
transparent Help.png 32 -fill '#1e88e5' -stroke none -draw 'circle 16,16 16,2' \
  -fill white -font Helvetica-Bold -pointsize 24 -gravity center -annotate +0+1 '?'
icon bm_Info.bmp 32 -fill '#1e88e5' -stroke none -draw 'circle 16,16 16,2' \
  -fill white -draw 'circle 16,9 16,7' -draw 'rectangle 14,13 18,25'
convert -size 120x50 xc:none -fill '#1d4a7a' -draw 'roundrectangle 1,1 118,48 8,8' \
  -fill white -font Helvetica-Bold -pointsize 26 -gravity center -annotate +0+0 'kovrel' -strip "$out/kovrel.png"

# Browser.
transparent folder.png 32 -fill '#f9a825' -stroke '#c17900' -strokewidth 1 \
  -draw 'polygon 2,7 12,7 15,10 30,10 30,27 2,27'
transparent folder1.png 96 -fill '#f9a825' -stroke '#c17900' -strokewidth 2 \
  -draw 'polygon 6,20 36,20 44,30 90,30 90,82 6,82' -fill '#fbc02d' -draw 'polygon 6,38 90,38 90,82 6,82'
icon img.bmp 32 -fill '#e3f2fd' -stroke '#546e7a' -draw 'rectangle 2,5 29,26' \
  -fill '#43a047' -stroke none -draw 'polygon 4,24 12,13 18,20 22,16 28,24' -fill '#fdd835' -draw 'circle 23,10 23,8'
transparent PDF.png 32 -fill white -stroke '#555555' -draw 'polygon 5,2 20,2 27,9 27,30 5,30' \
  -fill '#c62828' -stroke none -draw 'rectangle 3,16 24,25' \
  -fill white -font Helvetica-Bold -pointsize 8 -annotate +5+24 'PDF'
transparent up.png 24 -fill '#37474f' -stroke none -draw 'polygon 12,3 21,12 15,12 15,21 9,21 9,12 3,12'

# File dialog places.
transparent home.png 32 -fill '#8d6e63' -stroke none -draw 'polygon 16,3 30,16 26,16 26,29 6,29 6,16 2,16' \
  -fill white -draw 'rectangle 13,19 19,29'
transparent computer.png 32 -fill '#455a64' -stroke none -draw 'roundrectangle 2,4 30,22 2,2' \
  -fill '#81d4fa' -draw 'rectangle 5,7 27,19' -fill '#455a64' -draw 'rectangle 13,23 19,26' -draw 'rectangle 8,27 24,29'
transparent iDisk.png 32 -fill '#90a4ae' -stroke '#455a64' -strokewidth 1 -draw 'roundrectangle 3,9 29,23 3,3' \
  -fill '#66bb6a' -stroke none -draw 'circle 24,16 24,14'
transparent Documente.png 32 -fill '#f9a825' -stroke '#c17900' -strokewidth 1 \
  -draw 'polygon 2,7 12,7 15,10 30,10 30,27 2,27' -fill white -stroke '#555555' -draw 'rectangle 9,13 23,25' \
  -strokewidth 1 -draw 'line 11,17 21,17' -draw 'line 11,21 21,21'
