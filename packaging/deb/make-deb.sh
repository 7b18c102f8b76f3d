#!/usr/bin/env bash
# Builds the Debian package from a staging install of the build tree:
#   make-deb.sh --build DIR --stage DIR --control DIR --version V --arch A --out FILE.deb
# The control file gets the shared-library dependencies of the installed ELF
# files (dpkg-shlibdeps) and the installed size; the maintainer scripts and
# the md5sums go beside it.
set -euo pipefail
umask 022

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2 ;;
    --stage) stage=$2 ;;
    --control) control=$2 ;;
    --version) version=$2 ;;
    --arch) arch=$2 ;;
    --out) out=$2 ;;
    *) echo "make-deb.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

root=$stage/root
rm -rf "$stage"
mkdir -p "$root" "$stage/shlibs/debian"
DESTDIR=$root cmake --install "$build" --strip >"$stage/install.log"

mapfile -t elves < <(find "$root" -type f -exec sh -c 'for f; do [ "$(head -c 4 "$f")" = "$(printf "\177ELF")" ] && printf "%s\n" "$f"; done' sh {} +)
# What the install's strip leaves of the build's notes, as Debian's own packages do.
strip --remove-section=.comment --remove-section=.note "${elves[@]}"
# The libraries of the package itself are found in the staging tree and need no dependency.
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' com.kovrel.kovrel com.kovrel.kovrel >"$stage/shlibs/debian/control"
shlibs=$(cd "$stage/shlibs" && dpkg-shlibdeps -O --ignore-missing-info \
  -l"$root/opt/kovrel/com.kovrel.kovrel/lib" "${elves[@]}" 2>"$stage/shlibdeps.log")
shlibs=${shlibs#shlibs:Depends=}

size=$(du -sk --apparent-size "$root" | cut -f1)
mkdir -p "$root/DEBIAN"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@SHLIBS@/$shlibs/" \
  "$control/control.in" >"$root/DEBIAN/control"
install -m 0755 "$control/preinst" "$control/postinst" "$control/prerm" "$control/postrm" "$root/DEBIAN/"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$(dirname "$out")"
dpkg-deb --root-owner-group -Zxz -z1 --build "$root" "$out.tmp" >/dev/null
mv "$out.tmp" "$out"
echo "Package: $out"
