#!/usr/bin/env bash
# Builds the optimised benchmarks and measures what whole-chip planning gains from a second thread:
# every benchmark with a `threads` argument runs on 1 and 2 threads, repeated with the repetitions
# interleaved at random, so that a slow spell of the host hits both sides of a ratio. Prints the
# median wall time of each side, its run-to-run spread (the lowest and highest repetition, as a
# percentage of the median) and the ratio of the medians, beside the host's own speed-up for
# memory-bound work (host_memory_bench).
#
#   scripts/bench-threads.sh [REPETITIONS]   default 9
#
# Run it on a quiet machine: nothing else building, fuzzing or benchmarking.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
repetitions=${1:-9}

cmake --preset bench >/dev/null
benches=(host_memory profile_steps profile_decode profile_summary memory_profile relocation)
# shellcheck disable=SC2046  # one target name per word
cmake --build --preset bench --target $(printf 'quarn_%s_bench ' "${benches[@]}") >/dev/null

run() {
  "build/bench/bench/quarn_$1_bench" --benchmark_filter="$2" --benchmark_min_time=0.5 \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true 2>/dev/null
}

printf "%-88s %22s %22s %9s\n" "benchmark (median wall time, spread)" "threads:1" "threads:2" \
  "speed-up"
{
  run host_memory 'threads:'
  run profile_steps 'FullChip|Copy'
  run profile_decode 'steps:[1-9].*threads:'
  run profile_summary 'BM_ProfileSummary/'
  run memory_profile 'BM_MemoryProfile/'
  run relocation 'threads:'
} | awk '
  # One line per repetition: NAME  REAL UNIT  CPU UNIT  ITERATIONS ...; aggregates are skipped.
  $1 ~ /threads:[12]/ && $1 !~ /_(mean|median|stddev|cv)$/ && $3 ~ /^(s|ms|us|ns)$/ {
    name = $1
    threads = name
    sub(/.*threads:/, "", threads)
    sub(/\/.*/, "", threads)
    key = name
    sub(/threads:[12]/, "threads:N", key)
    scale = $3 == "s" ? 1000 : $3 == "us" ? 0.001 : $3 == "ns" ? 0.000001 : 1
    n = ++count[key, threads]
    sample[key, threads, n] = $2 * scale
    keys[key] = 1
  }
  function median(key, threads,    n, i, j, v) {
    n = count[key, threads]
    for (i = 1; i <= n; ++i) sorted[i] = sample[key, threads, i]
    for (i = 2; i <= n; ++i) {
      v = sorted[i]
      for (j = i - 1; j >= 1 && sorted[j] > v; --j) sorted[j + 1] = sorted[j]
      sorted[j + 1] = v
    }
    low = sorted[1]
    high = sorted[n]
    return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
  }
  function side(key, threads,    m) {
    m = median(key, threads)
    text = sprintf("%9.2f ms -%2.0f/+%2.0f%%", m, 100 * (m - low) / m, 100 * (high - m) / m)
    return m
  }
  END {
    for (key in keys) {
      if ((key, 1) in count && (key, 2) in count) {
        one = side(key, 1); one_text = text
        two = side(key, 2); two_text = text
        printf "%-88s %22s %22s %8.2fx\n", key, one_text, two_text, one / two
      }
    }
  }' | sort
