#!/usr/bin/env bash
# Takes pictures of the client's windows under Xvfb (login dialog in both
# layouts, main window signed in to the demo company) into OUTDIR.
# Usage: scripts/client-screenshots.sh [BUILD_DIR] [OUTDIR]
set -euo pipefail
build=${1:-build/debug}
out=${2:-$build/screenshots}
mkdir -p "$out"
ASAN_OPTIONS=detect_leaks=0 "$(dirname "$0")/with-tray.sh" \
  env QT_QPA_PLATFORM=xcb "$build/tests/client/kiv_client_screens" "$(cd "$out" && pwd)"
