#!/usr/bin/env bash
# The main job: build everything, then run the gauges through the panel host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
if build/linux/tools/panelbench/panelbench --help 2>/dev/null | grep -q ' demo'; then
  build/linux/tools/panelbench/panelbench demo "$@"
elif [[ -x build/linux/tools/panelbench/panelbench ]]; then
  build/linux/tools/panelbench/panelbench report dist/linux-x86_64
else
  echo "Built modules:"; ls -l dist/*/
fi
