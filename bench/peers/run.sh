#!/usr/bin/env bash
# The side-by-side speed comparison of VELDORA and the same work done with the
# Python stack a rival would use (Flask + Jinja2 on waitress, reportlab,
# decimal). One command: builds what is missing, starts the servers on
# loopback ports, runs every row, prints the table and stops everything.
#
#   bench/peers/run.sh [--rounds 3] [--seconds 3] [--invoices 100000] [--only web,pdf,gst,start] [--keep]
#
# BUILD_DIR picks the CMake build folder (default: build). Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
PY=/usr/bin/python3   # Debian's python3: the one the python3-* packages install into

if ! "$PY" -c "import flask, jinja2, waitress, reportlab" 2>/dev/null; then
  echo "The peer packages are missing: run scripts/setup.sh" >&2
  exit 1
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# The benches are left out of a build unless asked for.
cmake -S . -B "$BUILD_DIR" -DVELDORA_BUILD_BENCH=ON >/dev/null
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
case "$type" in
  Release|RelWithDebInfo) ;;
  *) echo "warning: $BUILD_DIR is a '$type' build; the VELDORA figures need an optimised one" >&2 ;;
esac
cmake --build "$BUILD_DIR" -j 4 --target veldora veldora-load-bench veldora-pdf-bench \
  veldora-helpers-bench veldora-init-db-bench

exec "$PY" bench/peers/compare.py --build "$BUILD_DIR" "$@"
