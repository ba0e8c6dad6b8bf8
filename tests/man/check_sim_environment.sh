#!/usr/bin/env bash
# The faults and busy counts that epdtool-sim's manual page lists must be the
# ones the simulator takes: each listed name is accepted, and the list the
# simulator gives when it refuses an unknown name holds exactly the listed
# ones, so neither side can gain or lose a name unseen.
#
#   check_sim_environment.sh <epdtool-sim> <epdtool-sim.1>
set -uo pipefail

sim=$1
page=$2
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

# Names the page lists: ".B name" or ".BI name= arg" right after a .TP, in
# the FAULTS section, and in the EPDSIM_BUSY entry's list.
listed_faults() {
    sed -n '/^\.SH FAULTS$/,/^\.SH /p' "$page" | awk '
        prev == ".TP" && ($1 == ".B" || $1 == ".BI") { print $2 } { prev = $0 }'
}
listed_busy_counts() {
    sed -n '/^\.B EPDSIM_BUSY$/,/^\.RE$/p' "$page" | awk '
        prev == ".TP" && $1 == ".BI" { print $2 } { prev = $0 }'
}
unescape() { sed 's/\\-/-/g'; }

# Runs the simulator without arguments (the usage text, no bring-up) with one
# variable set; leaves its status in $status and its standard error in $err.
run_with() {
    err=$(env EPDSIM_FLASH= "$1=$2" "$sim" 2>&1 >/dev/null)
    status=$?
}

failed=0
fail() {
    echo "$*"
    failed=1
}

# Every listed name is accepted: the usage text (status 1), or the assertion
# report (SIGABRT) for the faults that make the mappings fail.
check_accepted() {
    local variable=$1 item=$2
    run_with "$variable" "$item"
    if { [ "$status" -ne 1 ] && [ "$status" -ne 134 ]; } || grep -q '^sim: ' <<<"$err"; then
        fail "$variable=$item refused (status $status): $err"
    fi
}

# Compares the page's list with the one the simulator gives when it refuses
# an unknown name (status 3, a "sim: ..." line that `pattern` picks it from).
compare() {
    local what=$1 page_list=$2 variable=$3 item=$4 pattern=$5 sim_list
    if [ -z "$page_list" ]; then
        fail "the page lists no $what"
        return
    fi
    run_with "$variable" "$item"
    if [ "$status" -ne 3 ] || ! [[ $err =~ $pattern ]]; then
        fail "$variable=$item: expected a refusal listing the known $what (status 3), got status $status: $err"
        return
    fi
    sim_list=$(printf '%s\n' "${BASH_REMATCH[1]}" | tr ',' '\n' | sed 's/^ *//; s/=.*/=/' | sort)
    if [ "$page_list" != "$sim_list" ]; then
        fail "$what differ between the page (<) and the simulator (>):"
        diff <(printf '%s\n' "$page_list") <(printf '%s\n' "$sim_list")
    fi
}

# A value each fault that takes one accepts; most take a number.
sample_value() {
    case $1 in
        signal=) echo "INT@sleep:1" ;;
        *) echo 1 ;;
    esac
}

faults=$(listed_faults | unescape | sort)
for name in $faults; do
    # A fault that takes a value is listed as "name=".
    case $name in
        *=) check_accepted EPDSIM_FAULTS "$name$(sample_value "$name")" ;;
        *) check_accepted EPDSIM_FAULTS "$name" ;;
    esac
done
compare faults "$faults" EPDSIM_FAULTS no-such-fault 'known: ([^)]*)\)'

counts=$(listed_busy_counts | unescape | sort)
for name in $counts; do
    check_accepted EPDSIM_BUSY "${name}1"
done
compare "busy counts" "$counts" EPDSIM_BUSY no-such-count=1 'is not one of ([^[:cntrl:]]*)'

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "$(wc -w <<<"$faults") faults and $(wc -w <<<"$counts") busy counts match the simulator"
