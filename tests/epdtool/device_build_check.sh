#!/bin/sh
# The device build of epdtool must carry no trace of the hardware model: no
# simulator code, no EPDSIM_ settings, and no environment lookup but the one
# of the journal's directory (EPDTOOL_JOURNAL_DIR).
# Usage: device_build_check.sh <epdtool> <epdtool-sim> <nm> <strings>
set -eu
device=$1 sim=$2 nm=$3 strings=$4
status=0

# The same checks must find the model in the simulator build, or they prove nothing.
"$strings" "$sim" | grep -q EPDSIM_ || { echo "check is blind: no EPDSIM_ text in $sim"; exit 1; }
"$nm" -u "$sim" | grep -q getenv || { echo "check is blind: no getenv import in $sim"; exit 1; }

if "$strings" "$device" | grep -q EPDSIM_; then
    echo "device build contains EPDSIM_ settings"; status=1
fi
if "$nm" -u "$device" | grep -q getenv; then
    names=$("$strings" "$device" | grep -E '^EPD[A-Z]*_[A-Z0-9_]+$' | sort -u)
    if [ "$names" != EPDTOOL_JOURNAL_DIR ]; then
        echo "device build reads the environment beyond EPDTOOL_JOURNAL_DIR:" $names; status=1
    fi
fi
if "$nm" -C "$device" | grep -q ' sim::'; then
    echo "device build contains simulator code"; status=1
fi
[ $status -eq 0 ] && echo "device build is free of the model"
exit $status
