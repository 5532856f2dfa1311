#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs one of them for a bounded time.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]   run TARGET (default profile_decode) for SECONDS (default 60)
#   scripts/fuzz.sh --merge TARGET       fold the run corpus into the checked-in fuzz/corpus/TARGET,
#                                        keeping only inputs that add coverage
#   scripts/fuzz.sh --list               the target names
#
# Targets: the planner targets of QUARN_FUZZ_TARGETS in fuzz/CMakeLists.txt, one reader target
# <format>_read per entry of QUARN_FUZZ_FORMATS, and npy. A run starts from the checked-in corpus
# fuzz/corpus/TARGET (the readers: the example files of docs/examples/) and keeps what it finds in build/fuzz/corpus/TARGET;
# crashing inputs are written to build/fuzz/artifacts/TARGET/. Installs clang-19 and its runtime
# libraries with apt-get when they are missing (needs root on Debian 12).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

list_of() {
  sed -n "/^set($1/,/)/p" fuzz/CMakeLists.txt | sed -e "s/set($1//" -e 's/)//' |
    tr -s ' ' '\n' | grep -v '^$'
}
targets=$( (list_of QUARN_FUZZ_TARGETS; list_of QUARN_FUZZ_FORMATS | sed 's/$/_read/'; echo npy))

merge=false
case "${1:-}" in
  --list) echo "$targets"; exit 0 ;;
  --merge) merge=true; shift ;;
esac

target=${1:-profile_decode}
# A lone number is the time for the default target.
if [[ $target =~ ^[0-9]+$ ]]; then
  set -- profile_decode "$target"
  target=profile_decode
fi
seconds=${2:-60}
if ! grep -qx "$target" <<<"$targets"; then
  echo "unknown fuzz target '$target'; one of:" $targets >&2
  exit 2
fi

"$root/scripts/install-deps.sh" clang-19 libclang-rt-19-dev

cmake --preset fuzz
cmake --build --preset fuzz -j2 --target "quarn_${target}_fuzz"

program=build/fuzz/fuzz/quarn_${target}_fuzz
seeds=fuzz/corpus/$target
# The readers start from the example files.
[[ $target == *_read ]] && seeds=docs/examples
corpus=build/fuzz/corpus/$target
artifacts=build/fuzz/artifacts/$target
mkdir -p "$corpus" "$artifacts"

if $merge; then
  [[ $target == *_read ]] && { echo "the readers' seeds are the documented examples" >&2; exit 2; }
  exec "$program" -merge=1 "$seeds" "$corpus"
fi
exec "$program" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/" \
  "$corpus" "$seeds"
