#!/usr/bin/env bash
# Builds the optimised benchmarks and measures what whole-chip planning gains from a second thread:
# every benchmark with a `threads` argument runs on 1 and 2 threads, repeated with the repetitions
# interleaved at random, so that a slow spell of the host hits both sides of a ratio. Prints the
# median wall time of each side and their ratio, beside the host's own speed-up for memory-bound
# work (host_memory_bench).
#
#   scripts/bench-threads.sh [REPETITIONS]   default 9
#
# Run it on a quiet machine: nothing else building, fuzzing or benchmarking.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
repetitions=${1:-9}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

run() {
  "build/bench/bench/quarn_$1_bench" --benchmark_filter="$2" --benchmark_min_time=0.5 \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true 2>/dev/null
}

printf "%-96s %12s %12s %9s\n" "benchmark (median wall time)" "threads:1" "threads:2" "speed-up"
{
  run host_memory 'threads:'
  run profile_steps 'FullChip|Copy'
  run profile_decode 'steps:[1-9].*threads:'
  run profile_summary 'BM_ProfileSummary/'
  run memory_profile 'BM_MemoryProfile/'
  run relocation 'threads:'
} | awk '
  # Median lines: NAME_median  REAL UNIT  CPU UNIT  ITERATIONS ...
  $1 ~ /_median$/ && $1 ~ /threads:[12]/ {
    name = $1
    sub(/_median$/, "", name)
    threads = name
    sub(/.*threads:/, "", threads)
    sub(/\/.*/, "", threads)
    key = name
    sub(/threads:[12]/, "threads:N", key)
    scale = $3 == "s" ? 1000 : $3 == "us" ? 0.001 : $3 == "ns" ? 0.000001 : 1
    time[key, threads] = $2 * scale
    keys[key] = 1
  }
  END {
    for (key in keys) {
      if ((key, 1) in time && (key, 2) in time) {
        printf "%-96s %9.2f ms %9.2f ms %8.2fx\n", key, time[key, 1], time[key, 2],
               time[key, 1] / time[key, 2]
      }
    }
  }' | sort
