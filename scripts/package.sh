#!/usr/bin/env bash
# Builds the Debian package (installs what is missing first). The package ends
# up in build-package/, named ridge-sentinel_VERSION_ARCH.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --workflow --preset package
