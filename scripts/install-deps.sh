#!/usr/bin/env bash
# Installs, with apt-get, only the packages this project needs that are missing. Idempotent.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libsqlite3-dev sqlite3 libssl-dev libbrotli-dev
  libxml2-utils
  libboost-dev  # Boost.Geometry: an independent oracle in the geometry tests only
  libcpp-httplib-dev libwebkit2gtk-4.1-dev xvfb xauth chromium
  libxtst-dev  # the window tests type into the page through the X server's test extension
  clang-19 libclang-rt-19-dev llvm-19
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js with npm builds the web interface; any install that puts both on PATH will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
