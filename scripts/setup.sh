#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libcpp-httplib-dev libkainjow-mustache-dev nlohmann-json3-dev
  libsqlite3-dev sqlite3 libsqlitecpp-dev
  libssl-dev openssl libcurl4-openssl-dev zlib1g-dev
  libspdlog-dev libfmt-dev
  libcairo2-dev libpango1.0-dev fonts-noto-core fonts-urw-base35 fontconfig
  libpodofo-dev libqpdf-dev qpdf libpoppler-cpp-dev poppler-utils zbar-tools
  libxlsxwriter-dev libzip-dev libpugixml-dev libfreexl-dev libexpat1-dev
  # The records of old .xls workbooks that FreeXL leaves out (formula results).
  libgsf-1-dev
  libzint-dev libtesseract-dev
  # Scanned statements are read by the tesseract program with its English data.
  tesseract-ocr tesseract-ocr-eng
  libwebkit2gtk-4.1-dev libgtk-3-dev xvfb xauth
  libvips-dev
  # DSC tokens through PKCS#11; the software token stands in for a USB one in the tests.
  libp11-kit-dev softhsm2
  # The office network's two-computer tests join network namespaces with a veth pair.
  iproute2
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libboost-dev
  chromium nodejs
  # The rival stack that bench/peers/run.sh measures against (Debian's python3).
  python3-flask python3-jinja2 python3-waitress python3-reportlab
  # Writes real .xls workbooks for the file reader's tests.
  python3-xlwt
  # Bench only: the lxml reader veldora-tally-read-bench compares the Tally reader with.
  python3-lxml
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's own nodejs package ships npm separately; the browser tests need it.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends npm
fi
