#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs the whole test suite (unit tests,
# every self-check, the install consumer, the Python tests) in a Debug build with AddressSanitizer,
# UndefinedBehaviorSanitizer and warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --workflow --preset ci --fresh
