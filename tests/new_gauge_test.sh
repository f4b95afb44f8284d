#!/usr/bin/env bash
# docs/new-gauge.md, followed: the tests' newcomer (tests/fixtures/newcomer), a gauge folder
# made as the document says and built by the build through the same path as a listed
# gauge, goes through the document's commands on the gauge list with its line added:
# validate, report, --set with its own variable's name, the default panel, the release.
# Exits 77 (skipped) when the 32-bit modules are not built.
#
#   new_gauge_test.sh PANELBENCH MAKE_README GAUGE_LIST_WITH_NEWCOMER
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
panelbench="$1"
export MAKE_README="$2" PANELBENCH="$1"
list="$3"
newcomer="$root/dist/win32-fixtures/newcomer_lamp.gau"
fail() { echo "FAIL: $*" >&2; exit 1; }

if [[ ! -f "$newcomer" ]] || ! compgen -G "$root/dist/win32/*.gau" >/dev/null; then
  echo "skipped: dist/win32 or $newcomer is not built (cmake --preset win32 && cmake --build --preset win32)"
  exit 77
fi
grep -qx "tests/fixtures/newcomer newcomer_lamp" "$list" || fail "$list does not add the newcomer to the list"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The modules as the build stages them, the newcomer among them.
mkdir "$work/modules"
cp "$root"/dist/win32/*.gau "$newcomer" "$work/modules/"
export GAUGE_LIST="$list"

# 4. validate: every check passes.
"$panelbench" validate "$work/modules/newcomer_lamp.gau" >"$work/validate" || fail "validate: $(cat "$work/validate")"

# 4. report: the variable it reads, by the name its folder gives it.
"$panelbench" report "$work/modules" >"$work/report" 2>&1 || fail "report: $(cat "$work/report")"
grep -q "newcomer_level (0x2F0)" "$work/report" || fail "report does not name the newcomer's variable"

# 5. The default panel shows it, with a note of where, and --set takes its variable's name:
# lit at 150, unlit at 50, so the two pictures differ.
for level in 150 50; do
  "$panelbench" render --modules "$work/modules" --set "newcomer_level=$level" --values \
    -o "$work/panel_$level.png" >"$work/render_$level" 2>&1 || fail "render: $(cat "$work/render_$level")"
done
grep -q "note: newcomer_lamp (tests/fixtures/newcomer) is not on .*default.panel; it is shown at (" \
  "$work/render_150" || fail "the default panel does not say where it shows the newcomer: $(cat "$work/render_150")"
cmp -s "$work/panel_150.png" "$work/panel_50.png" && fail "--set newcomer_level=150 and =50 draw the same panel"

# Without its module it cannot be placed: the note says so, and the rest still draws.
rm "$work/modules/newcomer_lamp.gau"
"$panelbench" render --modules "$work/modules" -o "$work/without.png" >"$work/render_without" 2>&1 ||
  fail "render without the newcomer's module: $(cat "$work/render_without")"
grep -q "newcomer_lamp (tests/fixtures/newcomer) is not on .* and cannot be placed: .* has no module of it" \
  "$work/render_without" || fail "no note for the newcomer without its module: $(cat "$work/render_without")"
cp "$newcomer" "$work/modules/"

# Its variable's name is the list's doing: without the newcomer on the list, --set refuses it.
if GAUGE_LIST= "$panelbench" render --modules "$work/modules" --set newcomer_level=150 -o "$work/x.png" \
  >"$work/unlisted" 2>&1; then
  fail "--set newcomer_level was taken with the newcomer off the list"
fi

# 6. The release takes it in, with its picture and its readme section.
# This checkout may hold work not yet committed: --dirty packs it all the same.
GAUGE_MODULES="$work/modules" "$root/tools/release/make_release.sh" --dirty "$work/release" >/dev/null
archive="$(ls "$work"/release/*-win32.zip)"
listed="$(unzip -Z1 "$archive")"
for file in newcomer_lamp.gau newcomer_lamp.png; do
  grep -qx "$file" <<<"$listed" || fail "the release does not hold $file"
done
unzip -p "$archive" newcomer_lamp.gau | cmp -s - "$newcomer" || fail "the released module is not the one built"
unzip -p "$archive" README.txt >"$work/README.txt"
grep -qx newcomer_lamp "$work/README.txt" || fail "README.txt has no section for the newcomer"
grep -q "newcomer lamp level" "$work/README.txt" || fail "README.txt does not name the newcomer's variable"
grep -qx "    gauges/newcomer_lamp.gau" "$work/README.txt" || fail "README.txt does not say how to remove the newcomer"

echo "new gauge: the newcomer validates, reports, takes --set newcomer_level, shows on the default panel and is released"
