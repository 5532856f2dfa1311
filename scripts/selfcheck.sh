#!/usr/bin/env bash
# Installs what is missing, builds the optimised self-check executable and the quarn command, and
# runs every check.
# Arguments are passed to quarn-selfcheck (filters, --list, --exact, --skip, --test-threads, -q).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --workflow --preset release
build/release/selfcheck/quarn-selfcheck "$@"
