#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Exits non-zero when a test fails; the last line is CTest's summary.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-"$top/build"}
# A warning fails the build here as in CI.
KOVREL_WERROR=${KOVREL_WERROR:-ON} "$top/scripts/setup.sh"
cd "$build_dir"
jobs=$(nproc)
ctest --output-on-failure -j"$jobs" --timeout 900 "$@"
