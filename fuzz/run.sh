#!/bin/sh
# Builds the fuzz targets and runs each for SECONDS (default 60), then prints the number of
# executions and the size of the corpus it grew.
# Usage: fuzz/run.sh [SECONDS]
set -eu
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j3 >/dev/null
build="$root/build/fuzz/fuzz"
status=0
# name:seed folder:longest input
for target in parse_wave:seeds:65536 wave_chunks:seeds:65536 decode_bitmap:bitmap_seeds:8192 scenario:scenario_seeds:16384 \
    pe_image:pe_seeds:262144 module_records:record_seeds:4096; do
  name="${target%%:*}"
  rest="${target#*:}"
  seeds="$build/${rest%%:*}"
  max_len="${rest#*:}"
  corpus="$build/corpus_$name"
  log="$build/last_run_$name.log"
  mkdir -p "$corpus"
  run_status=0
  "$build/${name}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
    "$corpus" "$seeds" >"$log" 2>&1 || run_status=$?
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  files="$(find "$corpus" -type f | wc -l)"
  bytes="$(du -sb "$corpus" | cut -f1)"
  echo "${name}: ${execs:-unknown} executions in ${seconds} s; corpus $files files, $bytes bytes"
  if [ "$run_status" -ne 0 ]; then
    echo "the ${name} fuzzer failed (exit $run_status); see $log" >&2
    tail -n 30 "$log" >&2
    status=$run_status
  fi
done
exit "$status"
