#!/usr/bin/env bash
# Runs every test: the module checks and the gauge tests, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

if [[ -x fuzz/run.sh ]]; then
  fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi

# Last, so that its summary closes the output.
ctest --preset linux
