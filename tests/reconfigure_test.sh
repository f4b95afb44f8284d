#!/usr/bin/env bash
# Configuring a Windows build tree again, with nothing changed, must leave nothing more to
# build than before: a file the configure rewrites with a fresh time (rather than only when
# its text changes) would relink modules on every build. Compares what ninja would run
# before and after reconfiguring each tree that exists; exits 77 (skipped) when neither does.
#
#   reconfigure_test.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
checked=0
for preset in win32 win64; do
  tree="$root/build/$preset"
  [[ -f "$tree/build.ninja" ]] || continue
  before="$(ninja -C "$tree" -n | sed 's/^\[[0-9]*\/[0-9]*\] //' | sort)"
  cmake -S "$root" -B "$tree" >/dev/null
  after="$(ninja -C "$tree" -n | sed 's/^\[[0-9]*\/[0-9]*\] //' | sort)"
  if [[ "$before" != "$after" ]]; then
    echo "FAIL: reconfiguring build/$preset gave ninja more to do:" >&2
    diff <(echo "$before") <(echo "$after") >&2 || true
    exit 1
  fi
  echo "build/$preset: reconfigured, nothing more to build"
  checked=$((checked + 1))
done
if [[ $checked -eq 0 ]]; then
  echo "skipped: no Windows build tree (cmake --preset win32 && cmake --build --preset win32)"
  exit 77
fi
