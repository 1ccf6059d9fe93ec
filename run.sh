#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh
app=build/desktop/brivane
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "The desktop application is not built yet; the libraries and their tests are (./test.sh)."
