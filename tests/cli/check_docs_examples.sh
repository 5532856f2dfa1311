#!/usr/bin/env bash
# The examples under docs/examples are what the command accepts and writes: the example graph
# validates, and each example output is regenerated from the example inputs with the command and
# compared byte for byte.
#   check_docs_examples.sh QUARN SOURCE_DIR WORK_DIR
set -euo pipefail
quarn=$1
examples=$2/docs/examples
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$examples"

# Runs the command quietly, its output going to WORK_DIR/OUTPUT, and compares that with the example.
regenerates() {
  local output=$1
  shift
  "$quarn" --quiet "$@" -o "$work/$output" >/dev/null
  if ! cmp "$work/$output" "$examples/$output"; then
    diff "$examples/$output" "$work/$output" || true
    exit 1
  fi
}

"$quarn" --quiet validate graph.json >/dev/null
regenerates relocation.json relocate graph.json --reservations reservations.json
regenerates memory-profile.json memory-profile graph.json
regenerates executable-placement.json place-executables graph.json --size 0x180 \
  --runtime-end 0x60000
regenerates data-placement.json place-data graph.json --size 0x20 --runtime-end 0x60000
regenerates profile-steps.json profile-steps graph.json lowered-programs.json --granularity phase \
  --regions semantic-regions.json
regenerates profile-report.json decode-profile profile-layout.json result.bin --clock-hz 1850000000
regenerates profile-summary.json profile-summary profile-report.json --json
# result-after.bin holds other cycle words for the same layout: the same program, run again.
"$quarn" --quiet decode-profile profile-layout.json result-after.bin --clock-hz 1850000000 \
  -o "$work/profile-report-after.json" >/dev/null
regenerates profile-diff.json profile-diff profile-report.json "$work/profile-report-after.json" --json

# The static code planners run on a program of two repeated layers, which fits its graph.
"$quarn" --quiet validate two-layer-graph.json >/dev/null
"$quarn" --quiet profile-steps two-layer-graph.json two-layer-programs.json --granularity step \
  -o "$work/two-layer-steps.json" >/dev/null
regenerates template-plans.json plan-templates template-request.json two-layer-programs.json
regenerates exchange-compute-runs.json plan-runs exchange-compute-runs-request.json \
  two-layer-programs.json
echo "every example output regenerates"
