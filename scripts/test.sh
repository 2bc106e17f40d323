#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Let clones in other folders share cached objects.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# A new warning in the project's own files fails the run.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDORA_WERROR=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
(cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
# The window test needs a display: give it a virtual one when there is none.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
fi
exec ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
