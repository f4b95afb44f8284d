#!/usr/bin/env bash
# The release archive: built twice, it must be the same bytes, hold exactly the
# module of every gauge of the build's list from dist/win32 (unchanged), a
# picture of each, the panel builders' README, the example panel, the licence,
# the changes and checksums that verify. The README kept in tools/release must
# be the one the modules give, and the pictures README.md shows (docs/pictures)
# the ones the release draws. The example, installed from the archive alone as
# the simulator's folders hold it, renders every window complete, and the
# README shows it as shipped. A tree with changes not committed gives no
# release without --dirty. Exits 77 (skipped) when the 32-bit modules are not
# built.
#
#   release_test.sh MAKE_README
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export MAKE_README="$1"
mapfile -t gauges < <("$MAKE_README" --names "$root")
[[ ${#gauges[@]} -gt 0 ]] || { echo "FAIL: the list of gauge folders names no gauge" >&2; exit 1; }
for gauge in "${gauges[@]}"; do
  if [[ ! -f "$root/dist/win32/$gauge.gau" ]]; then
    echo "skipped: dist/win32/$gauge.gau is not built (cmake --preset win32 && cmake --build --preset win32)"
    exit 77
  fi
done

if ! command -v git >/dev/null; then
  echo "skipped: git is not installed, and a release names the commit it is made from"
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# This checkout may hold work not yet committed: --dirty packs it all the same (the
# refusal is tried on a repository of its own below).
release=("$root/tools/release/make_release.sh" --dirty)
"${release[@]}" "$work/one" >/dev/null
# The second build in another time zone and umask, and on another second of the clock.
sleep 2
(umask 077 && TZ=Asia/Tokyo "${release[@]}" "$work/two" >/dev/null)

archives=("$work"/one/*-win32.zip)
[[ ${#archives[@]} -eq 1 && -f "${archives[0]}" ]] || fail "no single archive in $work/one"
archive="${archives[0]}"
name="$(basename "$archive")"
version="$(sed -n 's/^project([A-Za-z0-9_]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[[ "$name" == *"-$version-win32.zip" || "$name" == *"-$version-"*"-dirty-win32.zip" ]] ||
  fail "$name does not carry version $version"

cmp -s "$archive" "$work/two/$name" || fail "two builds of $name differ"

example="$root/panels/sample_aircraft"
panel_folder=example/aircraft/sample/panel
expected="$(printf '%s\n' "${gauges[@]/%/.gau}" "${gauges[@]/%/.png}" README.txt LICENSE.txt CHANGES.txt \
  SHA256SUMS.txt "$panel_folder"/{panel.cfg,main.bmp,checklist.bmp} example/QORV_NAVINF_keys_{405,160}.png | sort)"
listed="$(unzip -Z1 "$archive" | sort)"
[[ "$listed" == "$expected" ]] || fail "the archive holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$expected"

mkdir "$work/unpacked"
unzip -q "$archive" -d "$work/unpacked"
for gauge in "${gauges[@]}"; do
  cmp -s "$work/unpacked/$gauge.gau" "$root/dist/win32/$gauge.gau" || fail "$gauge.gau differs from dist/win32"
  grep -q "^$gauge " "$work/unpacked/README.txt" || fail "README.txt's table does not list $gauge"
  grep -qx "$gauge" "$work/unpacked/README.txt" || fail "README.txt does not describe $gauge"
  [[ "$(head -c 8 "$work/unpacked/$gauge.png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
    fail "$gauge.png is not a PNG picture"
  grep -Eq "^    gauge[0-9]+=([^!]*!)?$gauge, " "$work/unpacked/README.txt" || fail "README.txt's example places no $gauge"
  grep -qx "    gauges/$gauge.gau" "$work/unpacked/README.txt" || fail "README.txt's removal notes do not name $gauge.gau"
done
grep -q "^Panel gauges $version " "$work/unpacked/README.txt" || fail "README.txt does not name version $version"
grep -q "^Made from commit $(git -C "$root" rev-parse --short=12 HEAD)" "$work/unpacked/README.txt" ||
  fail "README.txt does not name the commit it is made from"
grep -q "@[A-Z_]*@" "$work/unpacked/README.txt" && fail "README.txt keeps a marker: $(grep "@[A-Z_]*@" "$work/unpacked/README.txt")"
(cd "$work/unpacked" && sha256sum --quiet -c SHA256SUMS.txt) || fail "SHA256SUMS.txt does not verify"
[[ "$(wc -l <"$work/unpacked/SHA256SUMS.txt")" -eq $(($(wc -l <<<"$expected") - 1)) ]] || fail "SHA256SUMS.txt does not cover every file"
(cd "$work/one" && sha256sum --quiet -c "$name.sha256") || fail "$name.sha256 does not verify"
for file in LICENSE.txt CHANGES.txt; do
  cmp -s "$work/unpacked/$file" "$root/tools/release/$file" || fail "$file is not tools/release/$file"
done
grep -q "^$version\$" "$work/unpacked/CHANGES.txt" || fail "CHANGES.txt has no entry for $version"
for file in "$panel_folder"/{panel.cfg,main.bmp,checklist.bmp} example/QORV_NAVINF_keys_{405,160}.png; do
  cmp -s "$work/unpacked/$file" "$example/$(basename "$file")" || fail "$file is not panels/sample_aircraft/$(basename "$file")"
done

# The readme's example is the shipped panel.cfg, as written: the indented block after its
# introduction, unindented.
awk '/This is the whole panel.cfg:$/ {inside = 1; next}
     inside && /^[^ ]/ {exit}
     inside {print}' "$work/unpacked/README.txt" | sed 's/^    //' | sed -e '1{/^$/d}' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' \
  >"$work/readme_panel.cfg"
diff -u "$work/unpacked/$panel_folder/panel.cfg" "$work/readme_panel.cfg" >&2 ||
  fail "README.txt's example is not the shipped $panel_folder/panel.cfg"

# Installed from the archive alone, as the simulator's folders hold it, every window of the
# example renders with every gauge and background there.
panelbench="$(dirname "$MAKE_README")/../panelbench/panelbench"
if [[ -x "$panelbench" ]]; then
  simulator="$work/simulator"
  mkdir -p "$simulator/gauges" "$simulator/aircraft"
  cp "$work/unpacked/"*.gau "$simulator/gauges/"
  cp -r "$work/unpacked/example/aircraft/sample" "$simulator/aircraft/"
  config="$simulator/aircraft/sample/panel/panel.cfg"
  mapfile -t windows < <(sed -n 's/^\[[Ww][Ii][Nn][Dd][Oo][Ww]\([0-9][0-9]*\)\]$/\1/p' "$config")
  [[ ${#windows[@]} -ge 2 ]] || fail "the example has ${#windows[@]} windows"
  for window in "${windows[@]}"; do
    "$panelbench" render --panel "$config" --modules "$simulator/gauges" --window "$window" \
      -o "$work/window$window.png" >"$work/render.log" 2>&1 || fail "window $window of the example does not render: $(cat "$work/render.log")"
    # Nothing but the note naming the window shown, and the picture written.
    unexpected="$(grep -v -e "^note: .*: showing Window" -e "^wrote " "$work/render.log" || true)"
    [[ -z "$unexpected" ]] || fail "window $window of the example renders incomplete: $unexpected"
  done
  # The check itself: without a gauge or a background the example is refused.
  mv "$simulator/gauges/QZN_nozzle.gau" "$work/"
  "$panelbench" render --panel "$config" --modules "$simulator/gauges" --window 0 -o "$work/missing.png" >/dev/null 2>&1 &&
    fail "the example rendered without QZN_nozzle.gau"
  mv "$work/QZN_nozzle.gau" "$simulator/gauges/"
  rm "$simulator/aircraft/sample/panel/checklist.bmp"
  "$panelbench" render --panel "$config" --modules "$simulator/gauges" --window 1 -o "$work/missing.png" >/dev/null 2>&1 &&
    fail "the example rendered without checklist.bmp"
else
  echo "note: $panelbench is not built; the example is not rendered"
fi

# README.md shows the same pictures, and no others.
for gauge in "${gauges[@]}"; do
  cmp -s "$work/unpacked/$gauge.png" "$root/docs/pictures/$gauge.png" ||
    fail "docs/pictures/$gauge.png is not the picture of dist/win32/$gauge.gau; redraw them with
  cmake --build --preset linux --target gauge_docs"
done
shown="$(cd "$root/docs/pictures" && ls | sort)"
[[ "$shown" == "$(printf '%s\n' "${gauges[@]/%/.png}" | sort)" ]] ||
  fail "docs/pictures holds"$'\n'"$shown"$'\n'"instead of one picture of each listed gauge"

# A relative output folder is taken from where the script was started.
(cd "$work" && "${release[@]}" relative/out >/dev/null) || fail "a relative output folder failed"
[[ -f "$work/relative/out/$name" ]] || fail "no archive in the relative output folder"

# A module that is no module (empty, or not a Windows image) is never packed.
for broken in empty text; do
  mkdir -p "$work/$broken/modules"
  cp "$root"/dist/win32/*.gau "$work/$broken/modules/"
  if [[ "$broken" == empty ]]; then : >"$work/$broken/modules/QZN_spoiler.gau"; else echo hello >"$work/$broken/modules/QZN_spoiler.gau"; fi
  if GAUGE_MODULES="$work/$broken/modules" "${release[@]}" "$work/$broken/out" >"$work/$broken/log" 2>&1; then
    fail "a release with an $broken QZN_spoiler.gau was packed"
  fi
  grep -q "QZN_spoiler.gau" "$work/$broken/log" || fail "the refusal does not name the module: $(cat "$work/$broken/log")"
  [[ ! -e "$work/$broken/out/$name" ]] || fail "an archive was left behind for the $broken module"
done

# The README kept beside the release script is what the modules say.
"$MAKE_README" "$root" "$root/dist/win32" >"$work/README.generated"
diff -u "$root/tools/release/README.txt" "$work/README.generated" >&2 ||
  fail "tools/release/README.txt disagrees with the modules of dist/win32; remake it with
  cmake --build --preset linux --target gauge_docs"

# A release names the commit it is made from: a repository of the sources the release is
# made from packs when clean, and refuses a change or a new file there unless --dirty.
repo="$work/repository"
mkdir -p "$repo/tools/release" "$repo/panels"
cp -r "$root/gauges" "$repo/"
cp -r "$root/panels/sample_aircraft" "$repo/panels/"
cp "$root/tools/release/"{README.in,LICENSE.txt,CHANGES.txt} "$repo/tools/release/"
git -C "$repo" init -q
git -C "$repo" add -A
git -C "$repo" -c user.name=release-test -c user.email=release-test@localhost commit -q -m "the sources"
commit="$(git -C "$repo" rev-parse --short=12 HEAD)"
from_repo() { GAUGE_SOURCE_DIR="$repo" "$root/tools/release/make_release.sh" "$@"; }
echo "notes" >"$repo/notes.txt"  # outside what a release is made from
from_repo "$work/clean" >/dev/null || fail "a clean repository gave no release"
clean_name="${name%%-$version-*}-$version-win32.zip"
[[ -f "$work/clean/$clean_name" ]] || fail "the clean release is not $clean_name: $(ls "$work/clean")"
unzip -p "$work/clean/$clean_name" README.txt | grep -qx "Made from commit $commit." || fail "the clean release does not name commit $commit"
for change in modified added; do
  if [[ "$change" == modified ]]; then
    echo "A line more." >>"$repo/gauges/dials/brake/about.txt"
    changed=gauges/dials/brake/about.txt
  else
    git -C "$repo" checkout -q -- gauges
    mkdir -p "$repo/gauges/ninth" && echo 'add_gauge_module(NINTH SOURCES ninth.cpp)' >"$repo/gauges/ninth/CMakeLists.txt"
    changed=gauges/ninth/CMakeLists.txt
  fi
  if from_repo "$work/refused-$change" >"$work/$change.log" 2>&1; then fail "a release was packed with a file $change"; fi
  grep -q "$changed" "$work/$change.log" || fail "the refusal does not name $changed: $(cat "$work/$change.log")"
  grep -q -- "--dirty" "$work/$change.log" || fail "the refusal does not name --dirty: $(cat "$work/$change.log")"
  [[ ! -e "$work/refused-$change" ]] || fail "a refused release left $(ls "$work/refused-$change")"
done
from_repo --dirty "$work/dirty" >/dev/null || fail "--dirty gave no release"
dirty_archive="$work/dirty/${name%%-$version-*}-$version-$commit-dirty-win32.zip"
[[ -f "$dirty_archive" ]] || fail "--dirty did not write $(basename "$dirty_archive"): $(ls "$work/dirty")"
unzip -p "$dirty_archive" README.txt | grep -q "^Made from commit $commit with changes not committed: a -dirty" ||
  fail "the -dirty release's README.txt does not say so"

echo "release: $name holds ${#gauges[@]} modules, their pictures, the readme, the example panel, the licence, the changes and SHA256SUMS.txt; two builds are identical; the example renders installed; a change not committed is refused"
