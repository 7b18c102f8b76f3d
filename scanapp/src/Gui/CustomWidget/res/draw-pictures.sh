#!/usr/bin/env bash
# Draws the pictures of the scanner application's widgets with ImageMagick (those that the widget
# library shares are drawn by widgets/res/draw-pictures.sh).
# The PNG and BMP files beside this script are its output and are kept in the
# source tree; run it again only to change a picture.
set -euo pipefail
cd "$(dirname "$0")"

# Colours, pic, states and the shared glyphs.
source ../../../../../widgets/res/picture-helpers.sh

plus_box()  { pic "$1" "$2" "$3" -draw "roundrectangle 3,3 20,20 3,3" -draw "line 11.5,7 11.5,16" -draw "line 7,11.5 16,11.5"; }
minus_box() { pic "$1" "$2" "$3" -draw "roundrectangle 3,3 20,20 3,3" -draw "line 7,11.5 16,11.5"; }
trash()     { pic "$1" "$2" "$3" -draw "line 4,6 20,6" -draw "line 9,6 9,3" -draw "line 9,3 15,3" -draw "line 15,3 15,6" -draw "polyline 6,6 7,21 17,21 18,6" -draw "line 10,10 10,17" -draw "line 14,10 14,17"; }
rotate_l()  { pic "$1" "$2" "$3" -draw "arc 5,5 19,19 180,450" -draw "polyline 3,8 5,12 9,10"; }
rotate_r()  { pic "$1" "$2" "$3" -draw "arc 5,5 19,19 90,360" -draw "polyline 21,8 19,12 15,10"; }
rotate_all(){ pic "$1" "$2" "$3" -draw "arc 5,5 19,19 200,520" -draw "polyline 3,9 5,13 9,11" -draw "rectangle 10,10 14,14"; }
recovery()  { pic "$1" "$2" "$3" -draw "polyline 8,5 4,9 8,13" -draw "line 4,9 15,9" -draw "arc 9,9 21,21 270,450" -draw "line 15,21 8,21"; }
gear()      { pic "$1" "$2" "$3" -draw "circle 12,12 12,16" -draw "line 12,2 12,6" -draw "line 12,18 12,22" -draw "line 2,12 6,12" -draw "line 18,12 22,12" -draw "line 5,5 8,8" -draw "line 16,16 19,19" -draw "line 5,19 8,16" -draw "line 16,8 19,5"; }
zoom_in()   { pic "$1" "$2" "$3" -draw "circle 10,10 10,17" -draw "line 15,15 21,21" -draw "line 7,10 13,10" -draw "line 10,7 10,13"; }
zoom_out()  { pic "$1" "$2" "$3" -draw "circle 10,10 10,17" -draw "line 15,15 21,21" -draw "line 7,10 13,10"; }
help()      { pic "$1" "$2" "$3" -draw "circle 12,12 12,21" -draw "arc 9,6 15,12 180,400" -draw "line 12,12 12,15" -draw "point 12,18"; }
scanner()   { pic "$1" "$2" "$3" -draw "roundrectangle 2,8 21,18 2,2" -draw "line 2,12 21,12" -draw "line 15,15 18,15"; }
first()     { pic "$1" "$2" "$3" -draw "line 7,6 7,18" -draw "polyline 17,6 10,12 17,18"; }
last()      { pic "$1" "$2" "$3" -draw "line 17,6 17,18" -draw "polyline 7,6 14,12 7,18"; }
previous()  { pic "$1" "$2" "$3" -draw "polyline 15,6 9,12 15,18"; }
next()      { pic "$1" "$2" "$3" -draw "polyline 9,6 15,12 9,18"; }
expand()    { pic "$1" "$2" "$3" -draw "polyline 6,9 12,15 18,9"; }
fold()      { pic "$1" "$2" "$3" -draw "polyline 6,15 12,9 18,15"; }
dots()      { pic "$1" "$2" "$3" -fill "$3" -draw "circle 6,12 7,12" -draw "circle 12,12 13,12" -draw "circle 18,12 19,12"; }
save()      { pic "$1" "$2" "$3" -draw "polyline 4,4 17,4 20,7 20,20 4,20 4,4" -draw "rectangle 8,4 15,9" -draw "rectangle 7,13 17,20"; }
about()     { pic "$1" "$2" "$3" -draw "circle 12,12 12,21" -draw "line 12,10.5 12,17" -fill "$3" -stroke none -draw "circle 12,7 12,5.8"; }
fit()       { pic "$1" "$2" "$3" -draw "polyline 3,8 3,3 8,3" -draw "polyline 16,3 21,3 21,8" -draw "polyline 21,16 21,21 16,21" -draw "polyline 8,21 3,21 3,16" -draw "rectangle 8,8 16,16"; }
scan_log()  { pic "$1" "$2" "$3" -draw "polyline 5,3 15,3 19,7 19,21 5,21 5,3" -draw "polyline 15,3 15,7 19,7" -draw "line 9,10 15,10" -draw "line 9,14 15,14" -draw "line 9,18 13,18"; }

# Pictures at 40 pixels: the 24-pixel glyph drawn on a larger canvas.
big() {
    local file=$1 colour=$2 glyph=$3
    "$glyph" tmp24.png 24 "$colour"
    convert tmp24.png -background none -gravity center -extent 40x40 "PNG32:$file"
    rm -f tmp24.png
}
scissors() { pic "$1" "$2" "$3" -draw "circle 7,17 7,20" -draw "circle 17,17 17,20" -draw "line 9,15 17,4" -draw "line 15,15 7,4"; }

states insert 24 plus_box default:$GREY disable:$OFF pressed:$DARK
states delete 24 minus_box default:$GREY disable:$OFF pressed:$DARK
states trash 24 trash default:$GREY disable:$OFF pressed:$DARK
states rotateLeft 24 rotate_l default:$GREY disable:$OFF pressed:$DARK
states rotateRight 24 rotate_r default:$GREY disable:$OFF pressed:$DARK
states rotate 24 rotate_all default:$GREY disable:$OFF pressed:$DARK
states recovery 24 recovery default:$GREY disable:$OFF pressed:$DARK
gear pushSetting_default.png 24 $GREY; gear pushSetting_disabled.png 24 $OFF; gear pushSetting_pressed.png 24 $DARK
states zoomin 24 zoom_in default:$GREY disable:$OFF pressed:$DARK
states zoomout 24 zoom_out default:$GREY disable:$OFF pressed:$DARK
states help 24 help default:$GREY pressed:$DARK
about about_default.png 24 $GREY
states fit 24 fit default:$GREY disable:$OFF pressed:$DARK
states log 24 scan_log default:$GREY pressed:$DARK
states scanner 24 scanner default:$GREY hover:$BLUE pressed:$DARK
states gotofirst 24 first default:$GREY disable:$OFF
states gotolast 24 last default:$GREY disable:$OFF
states previous 24 previous default:$GREY disable:$OFF
states next 24 next default:$GREY disable:$OFF
states expand 24 expand default:$GREY hover:$BLUE pressed:$DARK
states fold 24 fold default:$GREY hover:$BLUE pressed:$DARK
states cutting 24 scissors default:$GREY disable:$OFF pressed:$DARK
big clear_default_40.png $GREY clear; big clear_disable_40.png $OFF clear; big clear_pressed_40.png $DARK clear
big cutting_default_40.png $GREY scissors; big cutting_disable_40.png $OFF scissors; big cutting_pressed_40.png $DARK scissors
dots more.png 24 $GREY; dots more_hover.png 24 $BLUE; dots more_pressed.png 24 $DARK; dots more2.png 24 $GREY
gear setting.png 24 $GREY
save save_default.png 24 $GREY

# Row buttons of a page card: a filled rounded square with a white glyph.
card_button() {
    local file=$1 fill=$2 what=$3
    local glyph=(-draw "line 8,16 16,8" -draw "line 7,17 9,17")
    [ "$what" = delete ] && glyph=(-draw "line 8,8 16,16" -draw "line 16,8 8,16")
    convert -size 24x24 xc:none -fill "$fill" -stroke none -draw "roundrectangle 0,0 23,23 4,4" \
        -fill none -stroke "$WHITE" -strokewidth 2 "${glyph[@]}" "PNG32:$file"
}
card_button edit_default.png "$GREY" edit; card_button edit_hover.png "$BLUE" edit; card_button edit_pressed.png "$DARK" edit
card_button delete2_default.png "$GREY" delete; card_button delete2_hover.png "$BLUE" delete; card_button delete2_pressed.png "$DARK" delete

# Title bar buttons.
pic minimize.png 16 "$GREY" -draw "line 3,8 12,8"
pic maximize_default.png 16 "$GREY" -draw "rectangle 3,3 12,12"
pic maximize_full.png 16 "$GREY" -draw "rectangle 3,6 9,12" -draw "polyline 6,6 6,3 12,3 12,9 9,9"

# Spin box arrows.
tri() { convert -size 9x9 xc:none -fill "$2" -stroke none -draw "polygon $3" "PNG32:$1"; }
tri spin_up_default.png "$GREY" "0,7 4,2 8,7"; tri spin_up_disable.png "$OFF" "0,7 4,2 8,7"
tri spin_down_default.png "$GREY" "0,2 4,7 8,2"; tri spin_down_disable.png "$OFF" "0,2 4,7 8,2"

# Message icons, 32 x 32: information, warning, about.
info_icon() {
    convert -size 32x32 xc:none -fill "$2" -stroke none -draw "circle 15.5,15.5 15.5,1" \
        -fill "$WHITE" -draw "rectangle 14,13 17,24" -draw "circle 15.5,8.5 15.5,6.5" "PNG32:$1"
}
info_icon tips.png "$BLUE"
info_icon about_pressed.png "$RED"
convert -size 32x32 xc:none -fill '#ff9f1a' -stroke none -draw "polygon 16,2 30,29 2,29" \
    -fill "$WHITE" -draw "rectangle 14.5,11 17.5,21" -draw "circle 16,25 16,23.5" PNG32:warning.png
small_tip() {
    convert -size 16x16 xc:none -fill none -stroke "$2" -strokewidth 1.5 -draw "circle 7.5,7.5 7.5,1" \
        -fill "$2" -stroke none -draw "rectangle 7,6.5 8.5,11.5" -draw "circle 7.75,4.25 7.75,3.25" "PNG32:$1"
}
small_tip tips_small_default.png '#a1a5b5'; small_tip tips_small_hover.png "$BLUE"; small_tip tips_small_pressed.png "$DARK"

# Tooltip balloon: dark body with an arrow on the right (border slices 5 9 5 5).
convert -size 40x25 xc:none -fill '#303a4a' -stroke none -draw "roundrectangle 0,0 31,24 4,4" \
    -draw "polygon 31,8 39,12.5 31,17" PNG32:tooltip.png

# Preview selection buttons, 32 x 32.
round_button() {
    local file=$1 fill=$2 ink=$3 what=$4
    local glyph=(-draw "polyline 9,16 14,21 23,11")
    [ "$what" = cancel ] && glyph=(-draw "line 10,10 22,22" -draw "line 22,10 10,22")
    convert -size 32x32 xc:none -fill "$fill" -stroke '#dbdee4' -draw "circle 15.5,15.5 15.5,1" \
        -fill none -stroke "$ink" -strokewidth 3 "${glyph[@]}" "PNG32:$file"
}
round_button confirm.png "$BLUE" "$WHITE" confirm; round_button confirm_hover.png '#7aa0ff' "$WHITE" confirm
round_button confirm_pressed.png "$DARK" "$WHITE" confirm
round_button cancel.png "$WHITE" "$GREY" cancel; round_button cancel_hover.png '#f4f8ff' "$BLUE" cancel
round_button cancel_pressed.png '#d1dcf5' "$DARK" cancel

# Selection corner marks, 18 x 18, drawn in the corner they name.
corner() { convert -size 18x18 xc:none -fill "$BLUE" -stroke none -draw "rectangle $2" -draw "rectangle $3" "PNG32:$1"; }
corner corner_topLeft.png "0,0 17,2" "0,0 2,17"
corner corner_topRight.png "0,0 17,2" "15,0 17,17"
corner corner_bottomLeft.png "0,15 17,17" "0,0 2,17"
corner corner_bottomRight.png "0,15 17,17" "15,0 17,17"

# Page order pictures: two pages and an arrow in reading order.
order() {
    convert -size 56x56 xc:none -fill "$WHITE" -stroke "$GREY" -strokewidth 1.5 \
        -draw "rectangle $2" -draw "rectangle $3" -fill none -stroke "$RED" -strokewidth 2 \
        -draw "line $4" -draw "polyline $5" "PNG32:$1"
}
order left2Right.png "4,14 24,42" "32,14 52,42" "14,50 42,50" "37,46 42,50 37,54"
order right2Left.png "4,14 24,42" "32,14 52,42" "42,50 14,50" "19,46 14,50 19,54"
order up2Down.png "14,2 42,22" "14,30 42,50" "50,12 50,40" "46,35 50,40 54,35"
order down2Up.png "14,2 42,22" "14,30 42,50" "50,40 50,12" "46,17 50,12 54,17"

# Flatbed picture of the preview canvas: 349 x 480, 24-bit BMP.
convert -size 349x480 xc:'#f7f9fd' -fill none -stroke '#dbdee4' -strokewidth 2 -draw "rectangle 1,1 347,478" \
    -stroke '#e6ebf5' -strokewidth 1 -draw "line 30,60 319,60" -draw "line 30,90 319,90" -draw "line 30,120 250,120" \
    -type TrueColor BMP3:preview.bmp
# No preview available: 128 x 150, a page with a slash.
convert -size 128x150 xc:none -fill "$WHITE" -stroke '#a1a5b5' -strokewidth 2 -draw "polyline 24,10 84,10 104,30 104,140 24,140 24,10" \
    -stroke '#dbdee4' -draw "line 38,50 90,50" -draw "line 38,70 90,70" -draw "line 38,90 70,90" \
    -stroke "$RED" -strokewidth 3 -draw "line 20,136 108,14" PNG32:disPreview.png
# Empty scan log: an open tray, 128 x 60.
convert -size 128x60 xc:none -fill '#ecf1fa' -stroke '#a1a5b5' -strokewidth 2 \
    -draw "polygon 24,30 44,8 84,8 104,30 104,54 24,54" -fill none -draw "polyline 24,30 50,30 56,38 72,38 78,30 104,30" PNG32:empty.png
# Product pictures.
convert -size 125x32 xc:none -fill "$RED" -stroke none -draw "roundrectangle 0,2 27,29 6,6" \
    -fill "$WHITE" -draw "rectangle 7,9 10,22" -draw "polygon 11,15 19,8 22,8 13,16 22,23 19,23" \
    -fill '#303a4a' -draw "rectangle 34,12 120,15" -draw "rectangle 34,19 96,21" PNG32:logo.png
convert -size 128x128 xc:none -fill "$RED" -stroke none -draw "roundrectangle 4,4 123,123 24,24" \
    -fill "$WHITE" -draw "roundrectangle 24,54 103,86 6,6" -fill "$RED" -draw "rectangle 30,66 97,70" PNG32:scanapp128x128.png
