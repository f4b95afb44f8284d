#!/usr/bin/env bash
# Remakes every gauge bitmap and voice clip, then checks them.
#
#   tools/assets/regenerate.sh
#
# Installs the generator's packages when missing, builds the generators in
# build/assets-gen/ (separate from the gauge build), writes the .bmp files
# under gauges/*/art/ and the .wav files under gauges/*/clips/, and runs the
# checker over the result. Set ASSETS_PREVIEW=<dir> to also get PNG previews
# of every bitmap and of each dial with its needle at the calibration points,
# and ASSETS_INTELLIGIBILITY=<file> to also write the intelligibility report
# of the new clips (word error rate, pace, loudness) to that file.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build/assets-gen"

"$root/scripts/setup.sh" assets

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

if [[ -n "${ASSETS_PREVIEW:-}" ]]; then
    mkdir -p "$ASSETS_PREVIEW"
    "$build/make_bitmaps" "$root" --preview "$ASSETS_PREVIEW"
else
    "$build/make_bitmaps" "$root"
fi
"$build/make_clips" "$root" "$scratch"
"$build/check" "$root"
if [[ -n "${ASSETS_INTELLIGIBILITY:-}" ]]; then
    "$build/intelligibility" "$root" --markdown >"$ASSETS_INTELLIGIBILITY"
    tail -2 "$ASSETS_INTELLIGIBILITY"
fi
