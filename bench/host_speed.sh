#!/usr/bin/env bash
# The model's host speed against an earlier build of the project: a 16 MiB
# write of epdtool-sim with the same busy counts, and the host test suite
# with and without the trapped runs of the device build, each run in turn
# with the other build's (A B A B ...), as whole processes.
# Prints the median wall time of each and the median of the pairs' ratios.
#
#   bench/host_speed.sh NEW_BUILD_DIR OLD_BUILD_DIR [PAIRS]
#
# Both build directories are configured with the host preset and built.
set -euo pipefail

new=$1 old=$2 pairs=${3:-3}
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
head -c 16777216 /dev/urandom >"$scratch/image.bin"

# Seconds of wall time of one run of "$@", its output thrown away.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

write_16mib() {
    env EPDSIM_FLASH="$scratch/flash-$(basename "$1").bin" EPDSIM_FLASH_SIZE=0x1000000 \
        EPDSIM_BUSY=hrdy=0,pll=2,spi=1,flash=2,i2c=1 "$1/bin/epdtool-sim" write 0 16777216 "$scratch/image.bin"
}

suite() {
    ctest --test-dir "$1" -j4
}

# The suite without the tests that trap every bus access of the device
# build (label shipping-binary; an earlier build may not have the label).
suite_without_traps() {
    ctest --test-dir "$1" -j4 -LE shipping-binary
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure() {
    local name=$1 work=$2 a b
    local -a new_times=() old_times=() ratios=()
    "$work" "$new" >/dev/null 2>&1 || true  # warm-up of both
    "$work" "$old" >/dev/null 2>&1 || true
    for ((i = 0; i < pairs; ++i)); do
        a=$(seconds "$work" "$new")
        b=$(seconds "$work" "$old")
        new_times+=("$a") old_times+=("$b") ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
    done
    printf '| %s | %.2f s | %.2f s | %.3f |\n' "$name" \
        "$(printf '%s\n' "${new_times[@]}" | median)" "$(printf '%s\n' "${old_times[@]}" | median)" \
        "$(printf '%s\n' "${ratios[@]}" | median)"
}

echo "| run | this build | the other | ratio (median of $pairs pairs) |"
echo "|---|---|---|---|"
measure "epdtool-sim write of 16 MiB, same busy counts" write_16mib
measure "ctest, host preset, -j4" suite
measure "ctest, host preset, -j4, without the label shipping-binary" suite_without_traps
