#!/usr/bin/env bash
# Set-up, build and the whole test suite: everything (the Qt side included)
# under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer, the fuzz targets for a fixed time each, the whole tree
# built with clang and its tests, then everything in the normal build and
# clang-tidy over the core. Warnings are errors when CI=true (and always in
# the sanitizer and clang builds).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

preset=default
build=build
[ "${CI:-}" = "true" ] && preset=ci && build=build-ci

# ThreadSanitizer of gcc 12 cannot map its shadow memory under the high
# address-space randomisation of newer kernels; run its tests without it.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi

# Their test presets (CMakePresets.json) set what the Qt side needs: asan
# takes LeakSanitizer's suppressions (tests/sanitizers/lsan.supp: fontconfig's
# configuration, kept for the life of the process) and does not follow
# __tls_get_addr, since gcc 12's LeakSanitizer then reads a stale dynamic TLS
# range of the main thread once Qt's plugins have run threads, and its tracer
# crashes at exit; tsan ignores what its interceptors see called
# from the uninstrumented Qt and glib, whose own locks it cannot see, and
# suppresses the hand-over of a queued call through Qt's event queue
# (tests/sanitizers/tsan.supp).
for san in asan tsan; do
  echo "== all tests under $san"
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

# The whole tree with clang beside gcc: its warnings and its reading of
# the language differ. Its tests are cheap beside its build, so they run too.
echo "== all tests built with clang"
cmake --preset clang >/dev/null
cmake --build --preset clang
ctest --preset clang

echo "== all tests"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"

echo "== clang-tidy over the core"
scripts/tidy.sh "$build"
