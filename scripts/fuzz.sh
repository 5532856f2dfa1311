#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the profile decoder's target for a bounded time.
#
#   scripts/fuzz.sh [seconds]     (default 60)
#
# Installs clang-19 and its runtime libraries with apt-get when they are missing (needs root on
# Debian 12). The corpus persists in build/fuzz/corpus/profile_decode between runs; crashing inputs
# are written to build/fuzz/artifacts/.
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh" clang-19 libclang-rt-19-dev

cmake --preset fuzz
cmake --build --preset fuzz -j2 --target quarn_profile_decode_fuzz

corpus=build/fuzz/corpus/profile_decode
artifacts=build/fuzz/artifacts
mkdir -p "$corpus" "$artifacts"
exec build/fuzz/fuzz/quarn_profile_decode_fuzz -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus"
