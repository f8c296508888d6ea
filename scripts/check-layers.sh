#!/usr/bin/env bash
# Fails when a library includes a header of a library above it:
# common <- client/media <- client/core <- client/ui, and common <- server/core <- server/console.
# The build runs it, so a dependency the wrong way stops the build.
# Usage: scripts/check-layers.sh [SOURCE_DIR]
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
status=0
# folder, then the include prefixes it must not use
rules=(
  "common|client/ server/"
  "client/media|client/core/ client/ui/ server/"
  "client/core|client/ui/ server/"
  "client/ui|server/"
  "server/core|server/console/ client/"
  "server/console|client/"
)
for rule in "${rules[@]}"; do
  folder=${rule%%|*}
  for prefix in ${rule#*|}; do
    hits=$(grep -rnE --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"${prefix}" "$root/$folder" 2>/dev/null)
    if [ -n "$hits" ]; then
      echo "$folder may not include $prefix headers:" >&2
      echo "${hits//$root\//}" >&2
      status=1
    fi
  done
done
exit $status
