#!/usr/bin/env bash
# Builds the interface into $1: installs the locked packages when they are missing or older than
# the lock file, then runs the type check and the bundler.
set -euo pipefail
out="$1"
cd "$(dirname "$0")/.."
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch node_modules
fi
npx tsc --noEmit -p .
BRIVANE_UI_OUT="$out" npx vite build --logLevel warn
