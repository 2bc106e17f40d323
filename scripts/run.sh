#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it: with its window where
# a display exists, else headless (it then prints its local address).
#
# Accounts, sign-in codes, e-mail, live rates and cloud bill copies need the
# cloud server. Unless CLOUD_SERVER_URL is set (or VELDORA_CLOUD_STANDIN=0), this
# script also starts veldora-cloud, a stand-in for that server, on a free port of
# 127.0.0.1 with its data in the per-user folder, and points the program at it.
# E-mails (registration, sign-in and reset codes) arrive as files in its outbox
# folder and are echoed here. The stand-in stops when the program exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target veldora veldora-cloud
args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then args+=(--headless); fi

if [ -n "${CLOUD_SERVER_URL:-}" ] || [ "${VELDORA_CLOUD_STANDIN:-1}" = "0" ]; then
  exec "$BUILD_DIR/veldora" "${args[@]}"
fi

# The per-user folder, found as the program finds it: VELDORA (or MIRVANE when
# only that exists) under LOCALAPPDATA, else XDG_DATA_HOME, else ~/.local/share;
# an install of the earliest kind keeps everything in ~/Documents/PelvaroApp, and
# making a VELDORA folder here would hide it from the program.
root="${LOCALAPPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}"
data_home="$root/VELDORA"
if [ ! -e "$data_home" ] && [ -e "$root/MIRVANE" ]; then
  data_home="$root/MIRVANE"
elif [ ! -e "$data_home" ] && [ -e "$HOME/Documents/PelvaroApp" ]; then
  data_home="$HOME/Documents/PelvaroApp"
fi
cloud_dir="$data_home/cloud-standin"
mkdir -p "$cloud_dir"
chmod 700 "$cloud_dir"

# One application token per stand-in folder, made once, shared with the program
# through the environment (never on a command line, where others could read it).
if [ -z "${CLOUD_APP_TOKEN:-}" ]; then
  if [ ! -s "$cloud_dir/app-token" ]; then
    (umask 077 && od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$cloud_dir/app-token")
  fi
  CLOUD_APP_TOKEN="$(cat "$cloud_dir/app-token")"
fi
export CLOUD_APP_TOKEN

log="$cloud_dir/standin.log"
"$BUILD_DIR/veldora-cloud" --port 0 --data "$cloud_dir" >"$log" 2>&1 &
standin_pid=$!
tail_pid=""
cleanup() {
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
  if [ -n "$tail_pid" ]; then kill "$tail_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

url=""
for _ in $(seq 1 100); do
  first="$(head -n 1 "$log" 2>/dev/null || true)"
  case "$first" in
    http://127.0.0.1:*) url="$first"; break ;;
  esac
  if ! kill -0 "$standin_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "The cloud stand-in (veldora-cloud) did not start:" >&2
  cat "$log" >&2
  exit 1
fi
export CLOUD_SERVER_URL="$url"
echo "Cloud stand-in: $url (data in $cloud_dir)"
echo "Sign-in, registration and reset codes arrive as files in: $cloud_dir/outbox"
# Echo each delivered e-mail line as it comes.
tail -n +3 -f --pid="$standin_pid" "$log" &
tail_pid=$!

set +e
"$BUILD_DIR/veldora" "${args[@]}"
status=$?
exit "$status"
