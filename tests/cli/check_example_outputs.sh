#!/usr/bin/env bash
# The command's outputs on its full-chip example are a contract: this runs every subcommand on it
# and compares each file it writes, and each run's standard output and exit status, with the
# digests of the golden outputs. A difference names the files that changed; regenerate the
# outputs of both builds with scripts/example-outputs.sh to see how.
#   check_example_outputs.sh QUARN SOURCE_DIR WORK_DIR
set -euo pipefail
quarn=$1
source_dir=$2
work=$3
"$source_dir/scripts/example-outputs.sh" "$quarn" "$work"
cd "$work"
sha256sum --check --quiet "$source_dir/tests/cli/golden/example-outputs.sha256"
