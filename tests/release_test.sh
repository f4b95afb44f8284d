#!/usr/bin/env bash
# The release archive: built twice, it must be the same bytes, hold exactly the
# module of every gauge of the build's list from dist/win32 (unchanged), a
# picture of each, the panel builders' README and checksums that verify. The
# README kept in tools/release must be the one the modules give, and the
# pictures README.md shows (docs/pictures) the ones the release draws. Exits 77
# (skipped) when the 32-bit modules are not built.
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

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$root/tools/release/make_release.sh" "$work/one" >/dev/null
# The second build in another time zone and umask, and on another second of the clock.
sleep 2
(umask 077 && TZ=Asia/Tokyo "$root/tools/release/make_release.sh" "$work/two" >/dev/null)

archives=("$work"/one/*-win32.zip)
[[ ${#archives[@]} -eq 1 && -f "${archives[0]}" ]] || fail "no single archive in $work/one"
archive="${archives[0]}"
name="$(basename "$archive")"
version="$(sed -n 's/^project([A-Za-z0-9_]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[[ "$name" == *"-$version-win32.zip" ]] || fail "$name does not carry version $version"

cmp -s "$archive" "$work/two/$name" || fail "two builds of $name differ"

expected="$(printf '%s\n' "${gauges[@]/%/.gau}" "${gauges[@]/%/.png}" README.txt SHA256SUMS.txt | sort)"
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
  grep -q "=$gauge!$gauge, " "$work/unpacked/README.txt" || fail "README.txt has no panel line for $gauge"
done
grep -q "$version" "$work/unpacked/README.txt" || fail "README.txt does not name version $version"
(cd "$work/unpacked" && sha256sum --quiet -c SHA256SUMS.txt) || fail "SHA256SUMS.txt does not verify"
[[ "$(wc -l <"$work/unpacked/SHA256SUMS.txt")" -eq $((2 * ${#gauges[@]} + 1)) ]] || fail "SHA256SUMS.txt does not cover every file"
(cd "$work/one" && sha256sum --quiet -c "$name.sha256") || fail "$name.sha256 does not verify"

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
(cd "$work" && "$root/tools/release/make_release.sh" relative/out >/dev/null) || fail "a relative output folder failed"
[[ -f "$work/relative/out/$name" ]] || fail "no archive in the relative output folder"

# A module that is no module (empty, or not a Windows image) is never packed.
for broken in empty text; do
  mkdir -p "$work/$broken/modules"
  cp "$root"/dist/win32/*.gau "$work/$broken/modules/"
  if [[ "$broken" == empty ]]; then : >"$work/$broken/modules/QZN_spoiler.gau"; else echo hello >"$work/$broken/modules/QZN_spoiler.gau"; fi
  if GAUGE_MODULES="$work/$broken/modules" "$root/tools/release/make_release.sh" "$work/$broken/out" >"$work/$broken/log" 2>&1; then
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

echo "release: $name holds ${#gauges[@]} modules, their pictures, README.txt and SHA256SUMS.txt; two builds are identical"
