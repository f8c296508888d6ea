#!/usr/bin/env bash
# Runs the server load benchmark (bench/kivload) against a release build and
# prints its table, headed by a description of the machine.
#
#   scripts/bench.sh [short|full|tiny] [BUILD_DIR]     (default: short build/release)
#
# short takes a few minutes; full is the profile the performance targets are
# read from (10,000 idle sessions, a 10,000-user directory, a 1 GiB file).
set -euo pipefail

profile=${1:-short}
build=${2:-build/release}
kivload="$build/bench/kivload"
if [ ! -x "$kivload" ]; then
  echo "bench: $kivload is missing; build the release first (make release)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
mem=$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
echo "kivload, profile $profile: $(nproc) cores ($cpu), $mem, $(uname -sr)"
echo
"$kivload" --profile "$profile" --workdir "$work"

# The client's row: sign-in to a large directory and a presence burst, offscreen.
if [ -x "$build/bench/kivclientbench" ]; then
  echo
  QT_QPA_PLATFORM=offscreen "$build/bench/kivclientbench"
  echo
  QT_QPA_PLATFORM=offscreen "$build/bench/kivclientbench" --history 1000000
  echo
  QT_QPA_PLATFORM=offscreen "$build/bench/kivclientbench" --chat 1000
  echo
  QT_QPA_PLATFORM=offscreen "$build/bench/kivclientbench" --transfer 1024 --server "$build/server/KivServer"
fi
# The voice path of a call: mouth-to-ear delay, CPU per call end, losses.
if [ -x "$build/bench/kivvoicebench" ]; then
  echo
  "$build/bench/kivvoicebench" --seconds 30
fi
# The video path of a call at 160 x 120 and 352 x 288.
if [ -x "$build/bench/kivvideobench" ]; then
  echo
  QT_QPA_PLATFORM=offscreen "$build/bench/kivvideobench" --seconds 20
fi
