#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for a bounded time: the profile decoder's target and one reader target per file
# format (quarn_<format>_read_fuzz, seeded with the examples under docs/examples/).
#
#   scripts/fuzz.sh [seconds] [target...]     (default 60 seconds, every target)
#
# Installs clang-19 and its runtime libraries with apt-get when they are missing (needs root on
# Debian 12). Each target's corpus persists in build/fuzz/corpus/<name> between runs; crashing
# inputs are written to build/fuzz/artifacts/.
set -euo pipefail

seconds=${1:-60}
shift || true
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh" clang-19 libclang-rt-19-dev

cmake --preset fuzz
cmake --build --preset fuzz -j2

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd build/fuzz/fuzz && ls quarn_*_fuzz)
fi

artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
for target in "${targets[@]}"; do
  name=${target#quarn_}
  name=${name%_fuzz}
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  if [[ $name == *_read ]]; then seeds=(docs/examples); fi
  echo "== $target"
  build/fuzz/fuzz/"$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}"
done
