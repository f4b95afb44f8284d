#!/usr/bin/env bash
# Speaks both clip sets with each candidate voice into a scratch folder and
# prints the intelligibility summary of each, to choose voices by measurement.
#
#   tools/assets/try_voices.sh [VOICE ...]
#
# Each set is tried at the calmest of a few paces at which every clip fits.
# Installs what speaking and the recogniser need, and the voices other than
# flite's (espeak-ng, festival, festvox-kallpc16k, festvox-kdlpc16k,
# festvox-us-slt-hts), when missing, and builds the tools in build/assets-gen/. TRY_VOICES_OPTIONS passes more make_clips options,
# e.g. "--level -15 --shaped-dither".
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build/assets-gen"
voices=("$@")
((${#voices[@]})) || voices=(espeak-ng flite:kal16 flite:awb flite:rms flite:slt festival:kal festival:ked festival:slt-hts)
extra=(${TRY_VOICES_OPTIONS:-})

for job in art clips intelligibility voices; do "$root/scripts/setup.sh" "$job"; done
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for voice in "${voices[@]}"; do
    for set in callouts checklist; do
        out="$work/${voice//:/-}-$set"
        fitted=""
        for speed in 0.9 1.0 1.05 1.1 1.15 1.2 1.25 1.3 1.35 1.4; do
            if "$build/make_clips" "$out" "$work/scratch" "--$set" "$voice@$speed" --set "$set" "${extra[@]}" >/dev/null 2>&1; then
                fitted="$speed"
                break
            fi
        done
        if [[ -z "$fitted" ]]; then
            echo "$voice $set: does not fit at any pace tried"
            continue
        fi
        printf '%s at %sx: ' "$voice" "$fitted"
        "$build/intelligibility" "$out" --set "$set" | tail -1
    done
done
