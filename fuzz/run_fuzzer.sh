#!/usr/bin/env bash
# Runs one fuzz target for a fixed time: run_fuzzer.sh TARGET SEEDS WORK SECONDS
# New inputs go to WORK/new, so the checked-in seeds stay as they are; an
# input that fails is kept as WORK/artifacts/crash-* (or leak-, timeout-,
# slow-unit-) and printed, and the run fails.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4

if [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
  echo "run_fuzzer: no seed corpus in $seeds" >&2
  exit 1
fi
# Reports with file and line: the symbolizer of the same LLVM as the compiler.
symbolizer=/usr/lib/llvm-16/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

rm -rf "$work"
mkdir -p "$work/new" "$work/artifacts"

status=0
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/new" "$seeds" || status=$?
if [ "$status" -ne 0 ]; then
  for input in "$work"/artifacts/*; do
    [ -e "$input" ] || continue
    echo "run_fuzzer: failing input $input:" >&2
    od -c "$input" | head -20 >&2
  done
fi
exit "$status"
