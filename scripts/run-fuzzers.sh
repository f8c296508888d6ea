#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time and prints, per target, the
# executions and whether a crash was found. Exits non-zero on any crash.
# Usage: scripts/run-fuzzers.sh SECONDS [BUILD_DIR]
set -uo pipefail
seconds=${1:-60}
build=${2:-build/fuzz}
corpus=$build/corpus
artifacts=$build/artifacts
mkdir -p "$corpus" "$artifacts"
"$build/fuzz/make_seeds" "$corpus" || exit 1

status=0
summary=()
for target in fuzz_record_reader_server fuzz_record_reader_client fuzz_datagram fuzz_video fuzz_sessions; do
  mkdir -p "$corpus/$target"
  log=$build/$target.log
  extra=()
  # The session fuzzer runs a server with threads of its own: memory they
  # hold across inputs would make every input look like a leak, so leaks are
  # checked once, when the server has stopped at exit.
  [ "$target" = fuzz_sessions ] && extra=(-detect_leaks=0)
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    "${extra[@]}" -artifact_prefix="$artifacts/$target-" "$corpus/$target" >"$log" 2>&1
  rc=$?
  execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  if [ $rc -eq 0 ]; then
    summary+=("$target: $execs executions in ${seconds}s, no crash")
  else
    summary+=("$target: FAILED (exit $rc); see $log and $artifacts")
    tail -40 "$log"
    status=1
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
