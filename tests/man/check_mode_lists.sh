#!/usr/bin/env bash
# The modes that the manual pages' synopses, the README's synopsis, the
# bash completion and the demo's steps list must be the rows of epdtool's
# mode table, as `epdtool-sim --help` prints them ("  word <arguments>
# description"): each place lists every mode with the arguments its row
# takes (the demo: every mode), and no other, so a mode added to the table
# but not to one of them, or one of them naming a mode the table lacks,
# fails here.
#
#   check_mode_lists.sh <epdtool-sim> <completion/epdtool> <epdtool.8> <epdtool-sim.1> <README.md> <demo.sh>
set -uo pipefail

sim=$1
completion=$2
device_page=$3
sim_page=$4
readme=$5
demo=$6

failed=0
fail() {
    echo "$*"
    failed=1
}

# Compares a place's sorted list with the table's.
compare() {
    local place=$1 listed=$2 table=$3
    if [ -z "$listed" ]; then
        fail "$place lists no mode"
    elif [ "$listed" != "$table" ]; then
        fail "modes differ between $place (<) and the mode table (>):"
        diff <(printf '%s\n' "$listed") <(printf '%s\n' "$table")
    fi
}

# The table: a row a mode, "word <argument>...", from the lines between the
# help's first and second blank line.
help=$("$sim" --help) || fail "$sim --help failed"
rows=$(awk 'blank == 1 && /^  / {
                line = $1
                for (i = 2; i <= NF && $i ~ /^</; i++) line = line " " $i
                print line
            }
            /^$/ { blank++ }' <<<"$help" | sort)
words=$(awk '{ print $1 }' <<<"$rows" | sort)
with_arguments=$(awk 'NF > 1 { print $1 }' <<<"$rows" | sort)
if [ -z "$rows" ]; then
    echo "no mode in the help of $sim:"
    printf '%s\n' "$help"
    exit 1
fi

# A page's SYNOPSIS: a mode per .SY block ("program", then the mode words as
# ".B word" or ".BR word | word", then the arguments as ".I name..." or
# ".BR choice | choice"), printed as the help prints its row: "word <name>
# <name>" or "word <choice|choice>".  The block of the options (--help) is no
# mode.
page_rows() {
    local page=$1 program=$2
    sed -n '/^\.SH SYNOPSIS$/,/^\.SH /p' "$page" | sed 's/\\-/-/g' | awk -v program="$program" '
        $1 == ".SY" { if ($2 != program) print "(a synopsis of " $2 ")"; modes = ""; args = ""; next }
        $1 == ".YS" {
            n = split(modes, m, " ")
            for (i = 1; i <= n; i++) if (m[i] !~ /^-/) print m[i] args
            next
        }
        ($1 == ".B" || $1 == ".BR") && modes == "" {
            for (i = 2; i <= NF; i++) if ($i != "|") modes = modes " " $i
            next
        }
        $1 == ".I" { for (i = 2; i <= NF; i++) args = args " <" $i ">"; next }
        $1 == ".BR" || $1 == ".B" {
            choice = ""
            for (i = 2; i <= NF; i++) if ($i != "|") choice = choice (choice == "" ? "" : "|") $i
            args = args " <" choice ">"
            next
        }
        $1 ~ /^\./ && $1 != ".SH" { print "(unread synopsis line: " $0 ")" }' | sort
}
compare "the SYNOPSIS of $(basename "$device_page")" "$(page_rows "$device_page" epdtool)" "$rows"
compare "the SYNOPSIS of $(basename "$sim_page")" "$(page_rows "$sim_page" epdtool-sim)" "$rows"

# The README's synopsis: the first code block after "### epdtool", a line
# "epdtool word <argument>..." a mode.
readme_rows=$(awk '/^### epdtool$/ { on = 1; next }
                   on && /^```/ { if (inside) exit; inside = 1; next }
                   inside && $1 != "epdtool" { print "(a line of " $1 ")"; next }
                   inside { $1 = ""; sub(/^ /, ""); print }' "$readme" | sort)
compare "the README's synopsis" "$readme_rows" "$rows"

# The completion: the words it offers for the mode (the compgen list after
# "cword == 1"), and the modes its `case ${words[1]}` completes arguments
# for, which must be the modes that take any.
offered=$(sed -n "/cword == 1/,/compgen -W/ s/.*compgen -W '\([^']*\)'.*/\1/p" "$completion" |
          tr ' ' '\n' | sed '/^$/d' | sort)
compare "the completion's first word" "$offered" "$words"
# shellcheck disable=SC2016  # the completion's own text, not expanded here
completed=$(sed -n '/case \${words\[1\]} in/,/esac/p' "$completion" |
            grep -E '^ *[a-z_]+( *\| *[a-z_]+)* *\)' | sed 's/).*//' | tr '|' '\n' | tr -d ' ' | sort)
compare "the completion's argument branches" "$completed" "$with_arguments"

# The demo: the modes of its steps, "run word ..." lines.
compare "the demo's steps" "$(sed -nE 's/^run ([a-z_]+).*/\1/p' "$demo" | sort -u)" "$words"

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "$(wc -l <<<"$rows") modes: both synopses, the README's, the completion and the demo match the mode table"
