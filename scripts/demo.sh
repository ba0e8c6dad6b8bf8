#!/usr/bin/env bash
# Builds the tools and runs epdtool-sim through its modes on a fresh
# simulated device: a flash write and read-back, the factory flow of a maker
# record (unitrec, write, read, wipe), panel power, and the sector erase:
# every mode that `epdtool-sim --help` lists, or the demo fails at its end.
# Everything lands in build/demo/; the full output of each run is kept there.
# It builds in the host preset's tree (build/), the one scripts/test.sh uses,
# and only the two programs it runs: the tests build the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
build=build
demo=$build/demo

need cmake g++ make
install_needed
cmake --preset host >/dev/null
echo "building epdtool-sim and unitrec ..."
cmake --build --preset host -j"${JOBS:-$(nproc)}" --target epdtool-sim unitrec
echo

rm -rf "$demo"
mkdir -p "$demo"
export EPDSIM_FLASH=$demo/flash.bin EPDSIM_PRODUCT=0x4D
unset EPDSIM_FAULTS EPDSIM_REALTIME EPDSIM_TRACE EPDSIM_VCD EPDSIM_FLASH_SIZE
tool=$build/bin/epdtool-sim
step=0
shown=" "

# Runs one epdtool-sim command, keeps its whole output, shows its own lines.
run() {
    step=$((step + 1))
    local log=$demo/$step-$1.log
    echo "\$ epdtool-sim $*"
    shown+="$1 "
    if "$tool" "$@" >"$log" 2>&1; then status=0; else status=$?; fi
    # The mapping and bring-up lines are the same every run: show what follows.
    sed -n '/^\.\.\. done with init$/,$p' "$log" | sed -n '2,$p' | grep -v -E '^\.\.\. (programming sector|reading the serial flash memory)' | sed 's/^/    /'
    echo "    (exit status $status; full output in $log)"
    return "$status"
}

echo "== a fresh 1 MiB flash image, a 64 KiB file written at 0x10000 and read back"
head -c 65536 /dev/urandom >"$demo/image.bin"
run write 0x10000 65536 "$demo/image.bin"
run read 0x10000 65536 "$demo/readback.bin"
cmp "$demo/image.bin" "$demo/readback.bin" && echo "    read-back matches the file"

echo
echo "== factory flow: a maker record for SKU 270-1234567-ABC, serial SN0042"
printf '270-1234567-ABC\n270-1234567-ABC\nSN0042\nSN0042\n' | "$build/bin/unitrec" >"$demo/unitrec.log"
record=/tmp/serial_number.zelflash
cp "$record" "$demo/record.bin"
echo "    unitrec wrote $(wc -c <"$demo/record.bin") bytes"
run write 0x70000 4228 "$demo/record.bin"
run read 0x70000 4228 "$demo/record-readback.bin"
cmp "$demo/record.bin" "$demo/record-readback.bin" && echo "    record in flash matches the file"
run wipe_zel_data
run read 0x70000 4228 "$demo/record-wiped.bin"
echo "    after the wipe: free area starts with '$(head -c 6 "$demo/record-wiped.bin" | tail -c 2)'," \
     "SKU and serial kept: $(strings "$demo/record-wiped.bin" | grep -E '^(270-|SN)' | tr '\n' ' ')"

echo
echo "== panel power"
run pwr on
run pwr off

echo
echo "== erase the maker data sector"
run wipe_zel_sector
run read 0x70000 16 "$demo/erased.bin"
echo "    first bytes now: $(od -An -tx1 "$demo/erased.bin" | tr -s ' ')"

# The rows of the mode table, from the help's lines between its first and
# second blank line: a mode added there needs a step here.
missing=""
for mode in $("$tool" --help | awk 'blank == 1 && /^  / { print $1 } /^$/ { blank++ }'); do
    [[ $shown == *" $mode "* ]] || missing+=" $mode"
done
if [ -n "$missing" ]; then
    echo "demo: no step shows the mode(s)$missing of epdtool-sim --help" >&2
    exit 1
fi
