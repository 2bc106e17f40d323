#!/usr/bin/env bash
# Builds the program and its tests under a sanitizer, in a folder of their own,
# and runs them:
#   bash scripts/sanitize.sh address   # AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite
#   bash scripts/sanitize.sh thread    # ThreadSanitizer, the test programs whose code starts threads
# Extra arguments go to ctest (-R NAME, ...). JOBS sets how many compiles and
# tests run at once (default: one per core), for a machine shared with others:
#   JOBS=4 bash scripts/sanitize.sh address
# A finding fails the test that met it; the sanitizer's report is in that
# test's output.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-address}"
shift || true
jobs="${JOBS:-$(nproc)}"
case "$kind" in
  address) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) echo "usage: $0 address|thread [ctest arguments]" >&2; exit 2 ;;
esac
bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
supp="$PWD/scripts/sanitize"
# Leaks are not looked for: the toolkit and font libraries keep their caches
# to the end of the process, and the program is ended by a signal in many tests.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
# Only our own code is watched: a system library built without the sanitizer
# (libvips, GLib, fontconfig) hands memory between its threads in ways it
# cannot see, and reporting each such copy (even a suppressed one) takes a
# lock that makes an image's workers a hundred times slower.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$supp/tsan.supp"
# GLib hands out memory from its own per-thread slices by default; with plain
# malloc the sanitizer sees each block's life and does not take a block
# reused by another thread for a shared one.
[ "$kind" = thread ] && export G_SLICE=always-malloc
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDORA_SANITIZE="$kind" >/dev/null
targets=()
# ThreadSanitizer runs only the programs whose code starts threads, so only
# they are built, with the program and the modules it loads at run time.
[ "$kind" = thread ] && targets=(--target veldora veldora-cloud veldora-crashtest veldora_pdf_pages
  veldora_scans veldora_images test_exchange test_network test_pdf test_gst test_accounting)
cmake --build "$dir" -j "$jobs" "${targets[@]}"
(cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
labels=()
# The threads: background imports and Tally workers (exchange), the office
# network's server (network), the PDF's drawing threads (pdf), the HSN list's
# update (gst), and the bank statement import (accounting).
[ "$kind" = thread ] && labels=(-L '^(exchange|network|pdf|gst|accounting)$')
run=(ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${labels[@]}" "$@")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "${run[@]}"
fi
exec "${run[@]}"
