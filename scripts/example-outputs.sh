#!/usr/bin/env bash
# Runs every subcommand of the quarn command on its example and keeps what each wrote: the files,
# and each run's standard output as <name>.stdout. Two builds that write the same bytes here plan
# the same on the example.
#   scripts/example-outputs.sh QUARN OUTDIR [example options, such as --tiles 64 --layers 4]
set -euo pipefail
quarn=$(realpath "$1")
out=$2
shift 2
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# Each run's exit status goes to <name>.status: a refusal is an output too.
run() {
  local name=$1
  shift
  local status=0
  "$quarn" --quiet "$@" > "$name.stdout" 2> "$name.stderr" || status=$?
  echo "$status" > "$name.status"
}

run example example ex "$@"
run relocate relocate ex/graph.json --reservations ex/reservations.json -o relocated.json
run validate validate ex/graph.json
run place-executables place-executables ex/graph.json --size 16384 -o executables.json
run place-executables-tile place-executables ex/graph.json --size 16384 --tile 3 -o executables-tile.json
run place-data place-data ex/graph.json --size 4096 -o data.json
run memory-profile memory-profile ex/graph.json -o memory.json --svg map.svg --html map.html --tiles 0-5
run profile-steps-phase profile-steps ex/graph.json ex/programs.json --granularity phase -o steps-phase.json
run profile-steps-step profile-steps ex/graph.json ex/programs.json --granularity step \
  --regions ex/regions.json -o steps-step.json
run decode-profile decode-profile ex/profile-layout.json ex/result.bin --clock-hz 1850000000 \
  -o report.json --regions ex/regions.json --trace trace.json
run profile-summary profile-summary report.json --by phase --html summary.html
run profile-summary-json profile-summary report.json --json -o summary.json
run profile-diff profile-diff report.json report.json --json -o diff.json
run plan-templates plan-templates ex/template-request.json ex/programs.json -o templates.json
run plan-runs plan-runs ex/runs-request.json ex/programs.json -o runs.json
run quantize quantize ex/weights.npy --block-size 32 -o codes.npy --scales scales.npy
run dequantize dequantize codes.npy --scales scales.npy --block-size 32 -o weights.npy
