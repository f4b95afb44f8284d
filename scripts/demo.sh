#!/usr/bin/env bash
# The main job: build the gauge modules for all three targets and the panel host, then fly the
# demo flight through all eight gauges. Writes out/demo/: contact sheet, frames, audio.wav and
# trace.jsonl, then names the sample aircraft panel to look at next. Builds only what the demo
# needs; scripts/build.sh builds the tests as well.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
for preset in win32 win64 linux; do
  echo "Building the ${preset} modules..."
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target modules
done
echo "Building panelbench..."
cmake --build --preset linux --target panelbench
build/linux/tools/panelbench/panelbench demo "$@"
echo "An aircraft's own panel, with its backgrounds and all eight gauges:"
echo "  build/linux/tools/panelbench/panelbench view --panel panels/sample_aircraft/panel.cfg"
