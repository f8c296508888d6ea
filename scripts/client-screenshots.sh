#!/usr/bin/env bash
# Takes pictures of the client's windows under Xvfb (login dialog in both
# layouts, main window signed in to the demo company) into OUTDIR.
# Usage: scripts/client-screenshots.sh [BUILD_DIR] [OUTDIR]
set -euo pipefail
build=${1:-build/debug}
out=${2:-$build/screenshots}
mkdir -p "$out"
# Sound devices without a sound card, so that a call in a picture starts
# its devices: silence in, nothing out.
alsa=$(mktemp -d "${TMPDIR:-/tmp}/kiv-shots-alsa-XXXXXX")
trap 'rm -rf "$alsa"' EXIT
mkdir -p "$alsa/alsa"
cat > "$alsa/alsa/asoundrc" <<'EOF_ALSA'
pcm.!default { type asym; capture.pcm "kivsilence"; playback.pcm "null" }
pcm.kivsilence { type file; slave.pcm "null"; infile "/dev/zero"; file "/dev/null"; format "raw" }
EOF_ALSA
export XDG_CONFIG_HOME="$alsa"
ASAN_OPTIONS=detect_leaks=0 "$(dirname "$0")/with-tray.sh" \
  env QT_QPA_PLATFORM=xcb "$build/tests/client/kiv_client_screens" "$(cd "$out" && pwd)"
