#!/usr/bin/env bash
# The tree-search tests alone under the sanitizers: scripts/sanitize.sh limited to their three
# programs (same build trees, build-asan/ and build-tsan/). Run by hand or from CI:
#   ./scripts/sanitize-treepacker.sh [asan|tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
export SANITIZE_TARGETS="treepacker_core_tests treepacker_search_tests treepacker_geometry_native_tests"
case "${1:-all}" in
  asan) exec scripts/sanitize.sh address ;;
  tsan) exec scripts/sanitize.sh thread ;;
  *) exec scripts/sanitize.sh ;;
esac
