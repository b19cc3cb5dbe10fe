#!/usr/bin/env bash
# Set-up, build, and start the program. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec build/src/ui/ridge-sentinel "$@"
