#!/usr/bin/env bash
# The file reader's bench: a 1,000,000-row, 10-column xlsx read by the
# streaming reader (time and peak memory) against `unzip -p` of its sheet and
# Python's openpyxl in read-only mode, and a 200 MB CSV against reading its
# bytes. The inputs are made in /tmp and removed after. Not part of CI.
#
#   bench/reader/run.sh [--rows 1000000] [--csv-mb 200] [--rounds 3] [--no-openpyxl]
#
# BUILD_DIR picks the CMake build folder (default: build). Python's openpyxl
# (Debian's python3-openpyxl) is installed here when missing: the bench is the
# only thing that uses it.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
if ! /usr/bin/python3 -c "import openpyxl" 2>/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  flock /tmp/apt.lock $SUDO apt-get install -y --no-install-recommends python3-openpyxl
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DVELDORA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --target veldora-reader-bench -j 4
exec "$BUILD_DIR/veldora-reader-bench" --openpyxl bench/reader/openpyxl_read.py "$@"
