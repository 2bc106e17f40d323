#!/usr/bin/env bash
# Regenerates static/data/countries-states-cities.json.gz from the pinned npm
# package (scripts/package.json). Development time only: needs npm and the npm
# registry; the program itself reads the committed file and needs no network.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$here/package.json" "$work/"
if [ -f "$here/package-lock.json" ]; then cp "$here/package-lock.json" "$work/"; fi
(cd "$work" && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund --silent; else npm install --no-audit --no-fund --silent; fi)
if [ ! -f "$here/package-lock.json" ]; then cp "$work/package-lock.json" "$here/"; fi
NODE_PATH="$work/node_modules" node "$here/gen-locations.js" "${1:-$here/../static/data/countries-states-cities.json.gz}"
