# Helpers for drawing pictures with ImageMagick, sourced by the drawing scripts of the widget
# library and of the scanner application.

GREY='#5a6275'; BLUE='#5988ff'; DARK='#3d6ae0'; OFF='#c5cad6'; RED='#d2212b'; WHITE='#ffffff'

# pic <file> <size> <colour> <draw commands...>: a transparent square with strokes in <colour>.
pic() {
    local file=$1 size=$2 colour=$3; shift 3
    convert -size "${size}x${size}" xc:none -fill none -stroke "$colour" -strokewidth 2 "$@" "PNG32:$file"
}

# states <base> <size> <glyph function> <state:colour>...: one picture per state.
states() {
    local base=$1 size=$2 glyph=$3; shift 3
    local pair
    for pair in "$@"; do
        "$glyph" "${base}_${pair%%:*}.png" "$size" "${pair#*:}"
    done
}

# A glyph drawn by both scripts.
clear()     { pic "$1" "$2" "$3" -draw "circle 12,12 12,21" -draw "line 8,8 16,16" -draw "line 16,8 8,16"; }
