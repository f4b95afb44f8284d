#!/bin/sh
# Builds the chunk-walk fuzzer and runs it for SECONDS (default 60), then prints the number
# of executions and the size of the corpus it grew.
# Usage: fuzz/run.sh [SECONDS]
set -eu
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j3 >/dev/null
build="$root/build/fuzz/fuzz"
corpus="$build/corpus"
mkdir -p "$corpus"
log="$build/last_run.log"
status=0
"$build/parse_wave_fuzzer" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  "$corpus" "$build/seeds" >"$log" 2>&1 || status=$?
execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
files="$(find "$corpus" -type f | wc -l)"
bytes="$(du -sb "$corpus" | cut -f1)"
echo "executions: ${execs:-unknown}"
echo "corpus: $files files, $bytes bytes"
if [ "$status" -ne 0 ]; then
  echo "the fuzzer failed (exit $status); see $log" >&2
  tail -n 30 "$log" >&2
fi
exit "$status"
