#!/usr/bin/env bash
# Runs every test: the module checks and the gauge tests, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short fuzzing run.
#
# Every stage runs even when an earlier one failed, so one failure hides no other result;
# the script fails at the end if any stage did.
set -uo pipefail
cd "$(dirname "$0")/.."

failed=()
stage() {
  local name=$1
  shift
  echo "=== ${name}"
  if ! "$@"; then
    echo "=== ${name}: FAILED"
    failed+=("$name")
  fi
}

stage "build" scripts/build.sh
stage "sanitize build" bash -c 'cmake --preset sanitize >/dev/null && cmake --build --preset sanitize'
stage "sanitize tests" ctest --preset sanitize
if [[ -x fuzz/run.sh ]]; then
  stage "fuzzing" fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi
# Last, so that its summary closes the output.
stage "tests" ctest --preset linux

if ((${#failed[@]})); then
  echo "Failed stages: ${failed[*]}"
  exit 1
fi
