#!/usr/bin/env bash
# The tools' bash completion, driven the way bash drives it: bash-completion
# loads each file by the command's name from a completions folder laid out
# as the packages install it, and the function it registers answers the
# words of a command line.
#
#   completion_test.sh <folder of the completion files> <epdtool-sim>
#
# epdtool's modes are expected as the program's help lists them (a line
# "  word ..." a row of its mode table).
#
# Skipped (status 77) where bash-completion is not installed; the scripts
# install it.
set -uo pipefail
export LC_ALL=C  # the order sort gives the expected lists

sources=$1
program=$2
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
    echo "bash-completion is not installed (Debian package bash-completion): skipped"
    exit 77
fi
sources=$(cd "$sources" && pwd) || exit 1
help=$("$program" --help) || exit 1
modes=$(awk 'blank == 1 && /^  / { print $1 } /^$/ { blank++ }' <<<"$help" | sort | tr '\n' ' ' | sed 's/ $//')
if [ -z "$modes" ]; then
    echo "no mode in the help of $program"
    exit 1
fi
# Those that "w" completes to.
w_modes=$(tr ' ' '\n' <<<"$modes" | grep '^w' | tr '\n' ' ' | sed 's/ $//')
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

# Installed as the packages do: completions/<command>; epdtool-sim's is
# epdtool's file.
mkdir -p "$scratch/share/bash-completion/completions" "$scratch/work/dir"
for name in epdtool fbanim physpoke unitrec; do
    cp "$sources/$name" "$scratch/share/bash-completion/completions/$name"
done
cp "$sources/epdtool" "$scratch/share/bash-completion/completions/epdtool-sim"
export XDG_DATA_DIRS=$scratch/share BASH_COMPLETION_USER_DIR=$scratch/none
# shellcheck source=/dev/null
. "$framework"

cd "$scratch/work" || exit 1
touch image.bin anim-1.raw anim-2.raw anim-flip-1.raw notes.txt

# Prints the completions of a command line typed up to its end, sorted, on
# one line.
complete_line() {
    local line=$1 compspec function
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    complete -r "${COMP_WORDS[0]}" 2>/dev/null
    __load_completion "${COMP_WORDS[0]}" || { echo "(no completion loaded)"; return; }
    compspec=$(complete -p "${COMP_WORDS[0]}")
    function=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$compspec")
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

files="anim-1.raw anim-2.raw anim-flip-1.raw dir image.bin notes.txt"
failed=0
checked=0
# line typed|what completes it (sorted)
while IFS='|' read -r line expected; do
    got=$(complete_line "$line")
    checked=$((checked + 1))
    if [ "$got" != "$expected" ]; then
        echo "FAILED: \"$line\": completed with \"$got\", expected \"$expected\""
        failed=1
    fi
done <<EOT
epdtool |$modes
epdtool w|$w_modes
epdtool -|--help --version
epdtool --v|--version
epdtool --help |
epdtool pwr |off on
epdtool pwr of|off
epdtool pwr on |
epdtool read |
epdtool read 0x30000 |
epdtool read 0x30000 65536 |$files
epdtool write 0 16 im|image.bin
epdtool write 0 16 image.bin |
epdtool wipe_zel_sector |
epdtool-sim |$modes
epdtool-sim pwr |off on
epdtool-sim --|--help --version
epdtool-sim write 0x10000 65536 a|anim-1.raw anim-2.raw anim-flip-1.raw
fbanim |--help --version -d -f -p
fbanim -d -|-d -f -p
fbanim -p |anim anim-flip dir
fbanim -d -p an|anim anim-flip
fbanim -f -p |anim dir
fbanim -p an -f|-f
physpoke |--help --version -b -l -w
physpoke -|--help --version -b -l -w
physpoke -b |
physpoke 0x60100000 |
unitrec |--help --version
unitrec --help |
EOT

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "$checked command lines complete as expected"
