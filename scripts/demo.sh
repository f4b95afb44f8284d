#!/usr/bin/env bash
# The main job: build everything, then fly the demo flight through all eight gauges on the
# panel host. Writes out/demo/: contact sheet, frames, audio.wav and trace.jsonl.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
build/linux/tools/panelbench/panelbench demo "$@"
