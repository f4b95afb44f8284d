#!/usr/bin/env bash
# Remakes the bitmaps and voice clips of the gauges named (folders under gauges/, as in
# GAUGE_FOLDERS) and the sample panels named (panels/NAME), or of every gauge and panel when
# none is named, then checks them all.
#
#   tools/assets/regenerate.sh [FOLDER ...]     e.g. tools/assets/regenerate.sh dials/brake
#                                                    tools/assets/regenerate.sh panels/sample_aircraft
#
# A gauge's bitmaps are drawn by its own program, gauges/FOLDER/art/draw.cpp, so redrawing
# one gauge rewrites only its own files. A sample panel's backgrounds and its panel.cfg are
# written by panels/NAME/draw.cpp.
#
# Installs what drawing needs when missing (and what speaking needs only when a gauge with
# clips is remade), builds the generators in build/assets-gen/ (separate from the gauge
# build), writes the .bmp files under gauges/*/art/ and the .wav files under
# gauges/*/clips/, and runs the checker over the result; then, where the linux preset is
# built, the asset tests over the modules rebuilt with them. Set ASSETS_PREVIEW=<dir> to
# also get PNG previews of every bitmap and of each dial with its needle at the
# calibration points, and ASSETS_INTELLIGIBILITY=<file> to also write the intelligibility
# report of the new clips (word error rate, pace, loudness) to that file.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build/assets-gen"

folders=() panels=()
for named in "$@"; do
    if [[ "$named" == panels/* ]]; then
        panels+=("${named#panels/}")
    else
        folders+=("$named")
    fi
done
if (($# == 0)); then
    while IFS= read -r drawing; do
        folder="${drawing#"$root/gauges/"}"
        folders+=("${folder%/art/draw.cpp}")
    done < <(find "$root/gauges" -path '*/art/draw.cpp' | sort)
    while IFS= read -r drawing; do
        folder="${drawing#"$root/panels/"}"
        panels+=("${folder%/draw.cpp}")
    done < <(find "$root/panels" -mindepth 2 -maxdepth 2 -name draw.cpp | sort)
fi
speaks=false
for folder in "${folders[@]}"; do
    if [[ -d "$root/gauges/$folder/clips" ]]; then speaks=true; fi
done
"$root/scripts/setup.sh" art
if $speaks; then "$root/scripts/setup.sh" clips; fi
if [[ -n "${ASSETS_INTELLIGIBILITY:-}" ]]; then "$root/scripts/setup.sh" intelligibility; fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

[[ -n "${ASSETS_PREVIEW:-}" ]] && mkdir -p "$ASSETS_PREVIEW"
for panel in "${panels[@]}"; do
    [[ -f "$root/panels/$panel/draw.cpp" ]] || { echo "regenerate.sh: no panel drawing panels/$panel/draw.cpp" >&2; exit 2; }
    if [[ -n "${ASSETS_PREVIEW:-}" ]]; then
        "$build/draw_panel_$panel" "$root/panels/$panel" --preview "$ASSETS_PREVIEW"
    else
        "$build/draw_panel_$panel" "$root/panels/$panel"
    fi
done
for folder in "${folders[@]}"; do
    [[ -d "$root/gauges/$folder" ]] || { echo "regenerate.sh: no gauge folder gauges/$folder" >&2; exit 2; }
    if [[ -f "$root/gauges/$folder/art/draw.cpp" ]]; then
        program="$build/draw_${folder//\//_}"
        if [[ -n "${ASSETS_PREVIEW:-}" ]]; then
            "$program" "$root/gauges/$folder" --preview "$ASSETS_PREVIEW"
        else
            "$program" "$root/gauges/$folder"
        fi
    fi
    if [[ -d "$root/gauges/$folder/clips" ]]; then
        "$build/make_clips" "$root" "$scratch" --dir "gauges/$folder/clips"
    fi
done
"$build/check_assets" "$root"
# The asset tests read the bitmaps and clips back from the modules, rebuilt with them.
if [[ -f "$root/build/linux/build.ninja" ]]; then
    cmake --build "$root/build/linux" --target gauge_tests >/dev/null
    "$root/build/linux/tests/gauge_tests" --gtest_brief=1 \
        --gtest_filter='ShippedClips.*:ShippedResources.*:ShippedBitmaps.*:ShippedDials.*'
else
    echo "regenerate.sh: the linux preset is not built; run the asset tests with" \
         "cmake --preset linux && cmake --build --preset linux && ctest --preset linux -R Shipped"
fi
if [[ -n "${ASSETS_INTELLIGIBILITY:-}" ]]; then
    "$build/intelligibility" "$root" --markdown >"$ASSETS_INTELLIGIBILITY"
    tail -2 "$ASSETS_INTELLIGIBILITY"
fi
