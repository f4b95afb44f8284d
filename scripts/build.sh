#!/usr/bin/env bash
# Builds every target: native modules, host, tools and tests; 32-bit and 64-bit Windows modules.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
for preset in linux win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
