#!/usr/bin/env bash
# Set-up, build and the whole test suite: the core under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, the fuzz targets for a
# fixed time each, then everything in the normal build. Warnings are errors
# when CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

preset=default
[ "${CI:-}" = "true" ] && preset=ci

# ThreadSanitizer of gcc 12 cannot map its shadow memory under the high
# address-space randomisation of newer kernels; run its tests without it.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi

for san in asan tsan; do
  echo "== core tests under $san"
  cmake --preset "$san" >/dev/null
  cmake --build --preset "$san"
  if [ "$san" = tsan ]; then
    "${norandom[@]}" ctest --preset "$san"
  else
    ctest --preset "$san"
  fi
done

# Each fuzz target for a fixed time from its seed corpus (fuzz/).
echo "== fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz

echo "== all tests"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
