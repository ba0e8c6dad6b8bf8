#!/usr/bin/env bash
# The faults, busy counts and trace event classes that epdtool-sim's manual
# page lists must be the ones the simulator takes: each listed name is
# accepted; the faults listed are exactly those of the model's fault table
# (as sim_fault_list prints it), and the busy counts and event classes
# exactly those the simulator names when it refuses an unknown one, so
# neither side can gain or lose a name unseen.  The README's list of faults
# (a table after "Faults (`EPDSIM_FAULTS`)") is held against the table too.
#
#   check_sim_environment.sh <epdtool-sim> <sim_fault_list> <epdtool-sim.1> <README.md>
set -uo pipefail

sim=$1
fault_list=$2
page=$3
readme=$4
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
listed_trace_events() {
    sed -n '/^\.B EPDSIM_TRACE_EVENTS$/,/^\.RE$/p' "$page" | awk '
        prev == ".TP" && $1 == ".B" { print $2 } { prev = $0 }'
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

# The fault table: "name", or "name=ARGUMENT example" for a fault that takes
# a value.
table=$("$fault_list") || fail "$fault_list failed"
table_faults=$(awk '{ sub(/=.*/, "=", $1); print $1 }' <<<"$table" | sort)
example_of() { awk -v name="$1" '{ n = $1; sub(/=.*/, "=", n) } n == name { print $2 }' <<<"$table"; }

faults=$(listed_faults | unescape | sort)
if [ -z "$faults" ]; then
    fail "the page lists no faults"
elif [ "$faults" != "$table_faults" ]; then
    fail "faults differ between the page (<) and the fault table (>):"
    diff <(printf '%s\n' "$faults") <(printf '%s\n' "$table_faults")
fi
# The README's table of faults follows "Faults (`EPDSIM_FAULTS`)": the first
# cell of each row names one or more faults in backquotes, as each is
# written ("name" or "name=ARGUMENT").
readme_faults=$(awk '/^Faults \(`EPDSIM_FAULTS`\)/ { on = 1; next }
                     on && /^\| `/ { print; next }
                     on && rows && !/^\|/ { exit }
                     on && /^\|/ { rows = 1 }' "$readme" |
                    cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`' | sort)
table_texts=$(awk '{ print $1 }' <<<"$table" | sort)
if [ -z "$readme_faults" ]; then
    fail "the README lists no faults"
elif [ "$readme_faults" != "$table_texts" ]; then
    fail "faults differ between the README (<) and the fault table (>):"
    diff <(printf '%s\n' "$readme_faults") <(printf '%s\n' "$table_texts")
fi

for name in $faults; do
    # A fault that takes a value is listed as "name=".
    case $name in
        *=) check_accepted EPDSIM_FAULTS "$name$(example_of "$name")" ;;
        *) check_accepted EPDSIM_FAULTS "$name" ;;
    esac
done

counts=$(listed_busy_counts | unescape | sort)
for name in $counts; do
    check_accepted EPDSIM_BUSY "${name}1"
done
compare "busy counts" "$counts" EPDSIM_BUSY no-such-count=1 'is not one of ([^[:cntrl:]]*)'

events=$(listed_trace_events | unescape | sort)
for name in $events; do
    check_accepted EPDSIM_TRACE_EVENTS "$name"
done
compare "trace event classes" "$events" EPDSIM_TRACE_EVENTS no-such-class 'known: ([^)]*)\)'

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "$(wc -w <<<"$faults") faults (page and README), $(wc -w <<<"$counts") busy counts and" \
     "$(wc -w <<<"$events") trace event classes match the simulator"
