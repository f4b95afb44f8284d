#!/usr/bin/env bash
# Packs the 32-bit gauges for panel builders:
#
#   tools/release/make_release.sh [--dirty] [OUT_DIR]     (default dist/release)
#
# writes OUT_DIR/<name>-<version>-win32.zip, with the name and version of the
# project() call in CMakeLists.txt, and its checksum beside it. The archive
# holds the module of every gauge of the build's gauge list (GAUGE_FOLDERS in
# gauges/CMakeLists.txt, written by the build), from dist/win32 (build them first: scripts/build.sh),
# a picture of each gauge drawn from its module, README.txt for panel builders,
# made from the modules themselves, the example aircraft panel
# (panels/sample_aircraft) under example/, LICENSE.txt, CHANGES.txt and
# SHA256SUMS.txt. The same sources give the same archive, byte for byte: every
# file carries the time of the last commit (or SOURCE_DATE_EPOCH when set) and
# the files go in a fixed order.
#
# A release names the commit it is made from, so it refuses a source tree with
# changes not committed to anything the archive is made from. --dirty packs
# such a tree anyway, as NAME-VERSION-COMMIT-dirty-win32.zip, and its readme
# says so.
#
# GAUGE_SOURCE_DIR, GAUGE_MODULES, GAUGE_LIST and MAKE_README name another source
# tree, module folder, gauge list or readme maker (the tests use them).
set -euo pipefail

dirty_allowed=0
if [[ "${1:-}" == --dirty ]]; then
  dirty_allowed=1
  shift
fi
if [[ "${1:-}" == -* || $# -gt 1 ]]; then
  echo "usage: make_release.sh [--dirty] [OUT_DIR]" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${1:-$root/dist/release}"
source_dir="${GAUGE_SOURCE_DIR:-$root}"
modules="${GAUGE_MODULES:-$root/dist/win32}"
make_readme="${MAKE_README:-$root/build/linux/tools/release/make_readme}"

read -r name version < <(sed -n 's/^project(\([A-Za-z0-9_]*\) VERSION \([0-9.]*\).*/\1 \2/p' "$root/CMakeLists.txt")
if [[ -z "${name:-}" || -z "${version:-}" ]]; then
  echo "make_release: no 'project(NAME VERSION x.y.z' line in CMakeLists.txt" >&2
  exit 1
fi
if [[ ! -x "$make_readme" ]]; then
  echo "make_release: $make_readme is not built; build the linux preset first (scripts/build.sh)" >&2
  exit 1
fi

mapfile -t gauges < <("$make_readme" --names "$source_dir")
if [[ ${#gauges[@]} -eq 0 ]]; then
  echo "make_release: the list of gauge folders names no gauge" >&2
  exit 1
fi
for gauge in "${gauges[@]}"; do
  if [[ ! -f "$modules/$gauge.gau" ]]; then
    echo "make_release: $modules/$gauge.gau is missing; build the win32 preset first (scripts/build.sh)" >&2
    exit 1
  fi
  # A truncated or foreign file is no module: at least the PE image's own mark.
  if [[ "$(head -c 2 "$modules/$gauge.gau")" != "MZ" ]]; then
    echo "make_release: $modules/$gauge.gau is not a Windows module (empty or truncated?); rebuild it" >&2
    exit 1
  fi
done
# Every module passes the bench's checks before it is packed, when the bench is built.
panelbench="${PANELBENCH:-$root/build/linux/tools/panelbench/panelbench}"
if [[ -x "$panelbench" ]]; then
  paths=()
  for gauge in "${gauges[@]}"; do paths+=("$modules/$gauge.gau"); done
  if ! report="$("$panelbench" validate "${paths[@]}" 2>&1)"; then
    echo "$report" | grep -v ' PASS ' >&2
    echo "make_release: a module fails validation; nothing was packed" >&2
    exit 1
  fi
else
  echo "make_release: $panelbench is not built; the modules were not validated" >&2
fi

# What the archive is made from: the modules' sources, the readme's maker and words, the
# example panel.
packed_sources=(CMakeLists.txt CMakePresets.json cmake frame sound platform common gauges core bench
                tools/release panels/sample_aircraft)
commit="$(git -C "$source_dir" rev-parse --short=12 HEAD 2>/dev/null || true)"
changes=""
if [[ -z "$commit" ]]; then
  changes="$source_dir is not a git checkout with a commit"
  commit=uncommitted
else
  changes="$(cd "$source_dir" && git status --porcelain --untracked-files=all -- "${packed_sources[@]}")"
fi
dirty=0
if [[ -n "$changes" ]]; then
  if [[ $dirty_allowed -eq 0 ]]; then
    echo "make_release: the source tree has changes that are not committed:" >&2
    echo "$changes" | head -20 >&2
    echo "make_release: commit them first, or pack anyway with --dirty (a -dirty archive); nothing was packed" >&2
    exit 1
  fi
  dirty=1
fi
if [[ $dirty -eq 1 ]]; then
  made_from="Made from commit $commit with changes not committed: a -dirty test build, not a release."
else
  made_from="Made from commit $commit."
fi

example="$source_dir/panels/sample_aircraft"
changelog="$source_dir/tools/release/CHANGES.txt"
if ! grep -q "^$version\b" "$changelog" 2>/dev/null; then
  echo "make_release: $changelog has no entry for version $version; add one first" >&2
  exit 1
fi

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 946684800)"
fi

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
"$make_readme" "$source_dir" "$modules" "$stage" >"$stage/README.generated"
files=()
for gauge in "${gauges[@]}"; do
  cp "$modules/$gauge.gau" "$stage/"
  files+=("$gauge.gau" "$gauge.png")
done
sed -e "s/@VERSION@/$version/" -e "s|@SOURCE@|$made_from|" "$stage/README.generated" >"$stage/README.txt"
rm "$stage/README.generated"
files+=(README.txt)
# The example aircraft as the simulator's folders hold it: the panel configuration and the
# backgrounds its windows name, in the aircraft's panel folder; the key templates beside.
panel_folder=example/aircraft/sample/panel
mkdir -p "$stage/$panel_folder"
mapfile -t backgrounds < <(sed -n 's/^[Ff][Ii][Ll][Ee]=\(.*[^[:space:]]\)[[:space:]]*$/\1/p' "$example/panel.cfg")
for file in panel.cfg "${backgrounds[@]}"; do
  if [[ ! -f "$example/$file" ]]; then
    echo "make_release: $example/$file, which the example panel names, is missing" >&2
    exit 1
  fi
  cp "$example/$file" "$stage/$panel_folder/"
  files+=("$panel_folder/$file")
done
for template in "$example"/*.png; do
  cp "$template" "$stage/example/"
  files+=("example/$(basename "$template")")
done
cp "$source_dir/tools/release/LICENSE.txt" "$changelog" "$stage/"
files+=(LICENSE.txt CHANGES.txt)
(cd "$stage" && sha256sum "${files[@]}" >SHA256SUMS.txt)
files+=(SHA256SUMS.txt)

# Fixed times (zip keeps local time, so pin the zone), modes and order; -X
# leaves out the owner and the extra time fields.
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -type f -exec env TZ=UTC touch -d "@$SOURCE_DATE_EPOCH" {} +
if [[ $dirty -eq 1 ]]; then
  archive="$name-$version-$commit-dirty-win32.zip"
else
  archive="$name-$version-win32.zip"
fi
mkdir -p "$out"
# Absolute: zip runs from the staging folder.
out="$(cd "$out" && pwd)"
rm -f "$out/$archive"
(cd "$stage" && TZ=UTC zip -X -q "$out/$archive" "${files[@]}")
(cd "$out" && sha256sum "$archive" >"$archive.sha256")
echo "$out/$archive"
