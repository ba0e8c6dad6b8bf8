#!/usr/bin/env bash
# The device target: builds everything for 32-bit ARM and runs the complete
# test suite under qemu user-mode emulation, then builds the statically linked
# release tools, checks what they are, runs each on the paths that need no
# device and checks what cmake installs. Installs what it needs from Debian
# when missing.
#
# Build directories: build-arm (tests), build-arm-static (release).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
release_dir=build-arm-static

started=$(date +%s)
step_start=$started
step() {
    local now
    now=$(date +%s)
    [ "$now" -eq "$started" ] || echo "--- $((now - step_start)) s"
    step_start=$now
    echo
    echo "=== arm: $*"
}

step "tools"
need cmake file g++-arm-linux-gnueabihf qemu-user libgtest-dev:armhf
install_needed
# The bus trap harness's disassembler for ARM (tests/bustrap), linked
# statically from the unpacked package (see unpack_debs in lib.sh).
unpack_debs build-arm/capstone libcapstone-dev:armhf

step "configure and build for ARM (preset arm)"
cmake --preset arm
cmake --build --preset arm -j"$jobs"

step "complete test suite under qemu-arm"
# The preset's per-test limit only stops a program that hangs under emulation.
suite=0
ctest --preset arm -j"$jobs" || suite=$?

step "static release build (preset arm-release)"
cmake --preset arm-release
cmake --build --preset arm-release -j"$jobs"

step "the release tools as built"
is_static_arm() {
    local description
    description=$(file -b "$1")
    echo "$1: $description"
    [[ $description == "ELF 32-bit LSB executable, ARM, EABI5"* && $description == *", statically linked"* ]]
}
for tool in epdtool unitrec fbanim physpoke; do
    check "$tool is a statically linked 32-bit ARM executable" is_static_arm "$release_dir/bin/$tool"
done

# epdtool maps /dev/mem before main() runs, so it has no path without a
# device: where this machine has one, the run gets a private, empty /dev.
without_dev_mem() {
    if [ ! -e /dev/mem ]; then
        "$@"
    else
        unshare --mount --propagation private \
            sh -c 'mount -t tmpfs none /dev && [ ! -e /dev/mem ] && exec "$@"' sh "$@"
    fi
}

# Runs a release tool under qemu-arm without the cross C library (a static
# program needs none), input ended at once, and compares its exit status and
# a piece of one output stream.
emulated() {  # emulated <status> <out|err> <text> <tool> [args...]
    local want_status=$1 stream=$2 text=$3 tool=$4
    shift 4
    local out err status=0
    out=$(mktemp)
    err=$(mktemp)
    without_dev_mem qemu-arm "$release_dir/bin/$tool" "$@" </dev/null >"$out" 2>"$err" || status=$?
    local got
    if [ "$stream" = out ]; then got=$(cat "$out"); else got=$(cat "$err"); fi
    rm -f "$out" "$err"
    echo "$tool $*: status $status"
    if [ "$status" -ne "$want_status" ] || [[ $got != *"$text"* ]]; then
        echo "  expected status $want_status and \"$text\" on standard $stream; got:"
        printf '%s\n' "$got" | sed 's/^/  | /'
        return 1
    fi
}

# status | stream | text | tool | arguments
while IFS='|' read -r status stream text tool args; do
    # shellcheck disable=SC2086  # the arguments are split on purpose
    check "$tool $args" emulated "$status" "$stream" "$text" "$tool" $args
done <<'EOT'
1|err|address : physical address to write to|physpoke|
1|err|address : physical address to write to|physpoke|0 5
1|err|address : physical address to write to|physpoke|-w
251|out|no filename prefix provided.|fbanim|
251|out|Command line arguments:|fbanim|-d -p
1|out|enter an SKU|unitrec|
134|err|Assertion `_ep_fd >= 0' failed.|epdtool|
EOT

step "install"
stage=$(mktemp -d)
cmake --install "$release_dir" --prefix "$stage/usr" >/dev/null
installed=$(cd "$stage/usr" && find . -type f \( -path './bin/*' -o -path './sbin/*' \) | sed 's|^\./||' | sort | tr '\n' ' ')
echo "programs: $installed"
check "cmake --install puts exactly the four tools in sbin/" \
    test "$installed" = "sbin/epdtool sbin/fbanim sbin/physpoke sbin/unitrec "
for tool in epdtool unitrec fbanim physpoke; do
    check "the manual page of $tool is installed in section 8" test -f "$stage/usr/share/man/man8/$tool.8.gz"
    check "the bash completion of $tool is installed" \
        test -f "$stage/usr/share/bash-completion/completions/$tool"
done
rm -rf "$stage"

step "done in $(($(date +%s) - started)) s"
[ "$suite" -eq 0 ] || echo "the test suite under qemu-arm failed (see its summary above)"
report release-checks && [ "$suite" -eq 0 ]
