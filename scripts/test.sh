#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Exits non-zero when a test fails; the last line is CTest's summary.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-"$top/build"}
# The same build as scripts/setup.sh's (warnings are errors in both): after
# it, nothing is built again.
"$top/scripts/setup.sh"
cd "$build_dir"
# One test more at once than there are processors (KOVREL_TEST_JOBS sets another number): tests wait on their
# peers, the programs they run and their stand-ins, and on two processors, with one test each, a quarter of their
# time went idle. CTest starts the longest first (cmake/limits/ScaleLimits.cmake).
jobs=${KOVREL_TEST_JOBS:-$(($(nproc) + 1))}
# Every test carries its own time limit (cmake/KovrelTesting.cmake).
ctest --output-on-failure -j"$jobs" "$@"
