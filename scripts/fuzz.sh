#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from
# its seed corpus in fuzz/corpus/<target>/. Any finding (a crash, a failed
# property, a leak, a hang past -timeout) fails the script and leaves the
# input that caused it in build-fuzz/findings/.
#   FUZZ_SECONDS   fuzzing time for all targets together (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib.sh
# The fuzzer runtime comes with libclang-rt-14-dev, only a recommended
# package of clang-14: both are named.
need cmake clang-14 libclang-rt-14-dev
install_needed

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"

targets=()
for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
total=${FUZZ_SECONDS:-60}
each=$((total / ${#targets[@]}))
[ "$each" -ge 1 ] || each=1

runs=build-fuzz/runs
findings=build-fuzz/findings
rm -rf "$runs" "$findings"
mkdir -p "$findings"
for target in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  mkdir -p "$runs/$target"
  log="$runs/$target.log"
  if "build-fuzz/bin/$target" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/$target-" "$runs/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    pass "$target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') inputs" \
         "in ${each} s, no finding"
  else
    fail "$target: finding in $findings"
    grep -v -E '^#[0-9]+' "$log" | tail -n 40
  fi
done
report fuzzing
