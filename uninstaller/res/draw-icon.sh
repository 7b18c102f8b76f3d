#!/usr/bin/env bash
# Draws the uninstaller's picture with ImageMagick: its window and title bar show it, and the package
# installs the same file as the menu entry's icon. Run from anywhere; the picture is committed, this
# script only remakes it.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/icon"

# The installer's printer on its red ground, with a removal mark (a minus in a white disc).
convert -size 64x64 xc:none \
  -fill '#D2232A' -draw 'roundrectangle 2,2 61,61 10,10' \
  -fill white -draw 'rectangle 16,11 35,20' -draw 'rectangle 10,22 41,37' -draw 'rectangle 16,39 35,45' \
  -fill '#D2232A' -draw 'rectangle 14,26 37,33' \
  -fill white -stroke '#D2232A' -strokewidth 3 -draw 'circle 45,45 45,32' \
  -stroke none -fill '#D2232A' -draw 'rectangle 38,43 52,47' \
  -depth 8 -strip "$out/icon-kovrel.png"
