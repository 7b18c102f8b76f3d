#!/bin/bash
# Page scaling for the PDF filter, through Ghostscript:
#   pdfscale.sh -s FACTOR INPUT OUTPUT
#       scales the content of every page by FACTOR around the page centre,
#       each page keeping its size;
#   pdfscale.sh -r 'custom pts WIDTH HEIGHT' INPUT OUTPUT
#       gives every page the size WIDTH x HEIGHT points, the content fitted.
# Exits 0 only when OUTPUT was written and is not empty.
set -u

gs="${KOVREL_ROOT:-}/usr/bin/gs"

usage() {
    echo "Usage: $0 -s FACTOR INPUT OUTPUT | -r 'custom pts WIDTH HEIGHT' INPUT OUTPUT" >&2
    exit 2
}

[ $# -eq 4 ] || usage
mode=$1
arg=$2
input=$3
output=$4
[ -r "$input" ] || { echo "$0: cannot read $input" >&2; exit 1; }

case "$mode" in
    -s)
        # A plain decimal number with a digit other than 0 is above 0 (checked
        # in bash itself: the script runs nothing found through PATH).
        [[ $arg =~ ^[0-9]*[.]?[0-9]+$ && $arg =~ [1-9] ]] || usage
        # BeginPage runs before each page is drawn: move the origin so that
        # the scaled page stays centred on the page of the same size.
        begin="<</BeginPage {pop currentpagedevice /PageSize get aload pop"
        begin+=" 1 $arg sub mul 2 div exch 1 $arg sub mul 2 div exch translate $arg $arg scale}>> setpagedevice"
        "$gs" -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$output" -c "$begin" -f "$input" || exit 1
        ;;
    -r)
        read -r kind unit width height extra <<<"$arg"
        [ "${kind:-}" = custom ] && [ "${unit:-}" = pts ] && [ -z "${extra:-}" ] || usage
        [[ ${width:-} =~ ^[1-9][0-9]*$ && ${height:-} =~ ^[1-9][0-9]*$ ]] || usage
        "$gs" -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$output" -dFIXEDMEDIA -dPDFFitPage \
            "-dDEVICEWIDTHPOINTS=$width" "-dDEVICEHEIGHTPOINTS=$height" -f "$input" || exit 1
        ;;
    *)
        usage
        ;;
esac

[ -s "$output" ] || { echo "$0: no output written" >&2; exit 1; }
exit 0
