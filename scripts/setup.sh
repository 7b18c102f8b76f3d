#!/usr/bin/env bash
# Installs every Debian package that the system and its tests need, then
# configures and builds the project. Safe to run again: packages already
# present are skipped and the build is incremental.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-"$top/build"}

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 5
  qtbase5-dev qtbase5-dev-tools libqt5dbus5 libqt5network5 libqt5printsupport5
  qtwebengine5-dev libqt5svg5-dev qttools5-dev-tools
  # the X connection that asks whether a compositing manager runs
  libxcb1-dev
  # libraries
  libopencv-dev libusb-1.0-0-dev libcups2-dev libcupsimage2-dev
  libsnmp-dev libavahi-client-dev libboost-dev libboost-system-dev libboost-filesystem-dev
  libtiff-dev libjpeg-dev libiberty-dev
  zlib1g-dev libminizip-dev libcjson-dev libssl-dev
  # the receiver's records store, and the sqlite3 tool its tests read it with
  libsqlite3-dev sqlite3
  # tests and the programs the system runs
  cups cups-client cups-bsd cups-filters cups-ppdc ghostscript
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim
  qpdf poppler-utils libtiff-tools jbigkit-bin libjbig-dev libjpeg-turbo-progs
  xvfb xauth x11-utils libx11-dev dbus dbus-x11 snmpd snmp iproute2 procps psmisc util-linux strace
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # readers and peers of the document, print, discovery and window tests
  netpbm imagemagick img2pdf libgxps-utils zip unzip libxml2-utils libqpdf-dev
  fonts-noto-cjk xdotool openbox libglib2.0-bin tesseract-ocr-osd
  # a real exFAT root for the receiver's tests (FUSE over an image file)
  exfat-fuse exfatprogs
  avahi-daemon avahi-utils lftp python3 vsftpd curl openssl cups-ipp-utils
  # the Debian package: its tools and the programs it depends on
  dpkg-dev lintian xdg-utils lsb-release pkexec polkitd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Compiler warnings are errors (KOVREL_WERROR=OFF in the environment turns
# that off). scripts/test.sh builds through this script with the same flags,
# so running it after this one only runs the tests.
werror=(-DKOVREL_WERROR="${KOVREL_WERROR:-ON}")
# Configured every time (quick when nothing changed): folders that arrived
# since the last run join the build.
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "${launcher[@]}" "${werror[@]}"
else
  cmake -S "$top" -B "$build_dir" "${werror[@]}" >/dev/null
fi
cmake --build "$build_dir"
# The Debian package com.kovrel.kovrel (made again only when something in it changed).
cmake --build "$build_dir" --target kovrel_deb
