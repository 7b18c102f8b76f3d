#!/usr/bin/env bash
# Draws the widget library's pictures of the base look (res/) with ImageMagick. The PNG files are
# its output and are kept in the source tree; run it again only to change a picture. The flat
# frames' title-bar buttons (icon/close.png, icon/mini.png) are kept as they are.
set -euo pipefail
cd "$(dirname "$0")"
source ./picture-helpers.sh
cd res

# The dialog frame's close button.
pic close.png 16 "$GREY" -draw "line 3,3 12,12" -draw "line 12,3 3,12"

# The drop-down's arrow.
pic combobox_default.png 12 "$GREY" -draw "polyline 2,4 6,8 10,4"
pic combobox_disable.png 12 "$OFF" -draw "polyline 2,4 6,8 10,4"

# The device chooser's clear and refresh buttons.
refresh()   { pic "$1" "$2" "$3" -draw "arc 4,4 20,20 30,330" -draw "polyline 20,4 20,9 15,9"; }
states clear 24 clear default:$GREY disable:$OFF hover:$BLUE pressed:$DARK
refresh refresh.png 24 $GREY; refresh refresh_disable.png 24 $OFF

# Check boxes and radio buttons, 16 x 16.
convert -size 16x16 xc:none -fill "$WHITE" -stroke '#a1a5b5' -draw "roundrectangle 0.5,0.5 15.5,15.5 3,3" PNG32:checkbox_default.png
convert -size 16x16 xc:none -fill "$BLUE" -stroke none -draw "roundrectangle 0,0 15,15 3,3" \
    -fill none -stroke "$WHITE" -strokewidth 2 -draw "polyline 4,8 7,11 12,5" PNG32:checkbox_active.png
convert -size 16x16 xc:none -fill '#ecf1fa' -stroke '#dbdee4' -draw "roundrectangle 0.5,0.5 15.5,15.5 3,3" PNG32:checkbox_disable.png
convert -size 16x16 xc:none -fill "$WHITE" -stroke '#a1a5b5' -draw "circle 7.5,7.5 7.5,0.5" PNG32:radio_default.png
convert -size 16x16 xc:none -fill "$WHITE" -stroke "$BLUE" -strokewidth 1.5 -draw "circle 7.5,7.5 7.5,0.8" \
    -fill "$BLUE" -stroke none -draw "circle 7.5,7.5 7.5,4" PNG32:radio_active.png
convert -size 16x16 xc:none -fill '#ecf1fa' -stroke '#dbdee4' -draw "circle 7.5,7.5 7.5,0.5" \
    -fill "$OFF" -stroke none -draw "circle 7.5,7.5 7.5,4" PNG32:radio_disable.png
convert -size 16x16 xc:none -fill '#ecf1fa' -stroke '#dbdee4' -draw "circle 7.5,7.5 7.5,0.5" PNG32:radio_disable2.png

