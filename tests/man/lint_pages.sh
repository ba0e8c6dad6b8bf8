#!/usr/bin/env bash
# Lints every manual page in a folder.  groff must format each one without a
# single warning, for the terminal (what man shows) and for its default
# device; each page's header names its own file and section (the device
# tools, which need root, in section 8, the simulator in section 1), every
# page it refers to is in the section it names, and each page has the
# sections a reader of a tool's page looks for.
#
#   lint_pages.sh <folder with the *.1 and *.8 pages>
set -uo pipefail

pages_dir=$1
REQUIRED_SECTIONS=(NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES EXAMPLES "SEE ALSO")

# Without groff there is nothing to lint with: the test is skipped (status
# 77, as CMakeLists.txt registers it), not failed. The scripts install it.
if ! command -v groff >/dev/null; then
    echo "groff is not installed (Debian package groff-base): skipped"
    exit 77
fi

# Prints whatever groff has to say about a page; nothing for a clean page.
complaints() {
    local page=$1 device
    for device in utf8 ps; do
        # shellcheck disable=SC2069  # groff's messages kept, its output dropped
        groff -ww -z -man -T"$device" "$page" 2>&1 >/dev/null ||
            echo "groff -T$device failed on $page"
    done
}

# A linter that cannot complain proves nothing: it must flag a broken page.
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
printf '.TH BROKEN 1\n.SH NAME\nbroken \\- a page with faults\n.XYZZY\n\\f[Q]text\n' >"$scratch/broken.1"
if [ -z "$(complaints "$scratch/broken.1")" ]; then
    echo "groff reports no warning on a broken page: the lint would pass anything"
    exit 1
fi

shopt -s nullglob
pages=("$pages_dir"/*.[18])
if [ ${#pages[@]} -eq 0 ]; then
    echo "no manual pages in $pages_dir"
    exit 1
fi

failed=0
for page in "${pages[@]}"; do
    name=$(basename "$page")
    extension=${name##*.}
    name=${name%.*}

    found=$(complaints "$page")
    if [ -n "$found" ]; then
        printf '%s\n' "$found"
        failed=1
    fi

    # .TH NAME 8 ...: the title is the file's name in capitals, the section
    # its extension.
    read -r _ title section _ < <(grep -m1 '^\.TH ' "$page")
    title=${title//\\-/-}
    if [ "$title" != "${name^^}" ] || [ "$section" != "$extension" ]; then
        echo "$page: header says $title($section), expected ${name^^}($extension)"
        failed=1
    fi

    # A reference to a page of this folder names that page's section.
    while read -r other other_section; do
        other=${other//\\-/-}
        for file in "$pages_dir/$other".[18]; do
            [ -f "$file" ] || continue
            if [ "$other_section" != "${file##*.}" ]; then
                echo "$page: refers to $other($other_section), the page is $(basename "$file")"
                failed=1
            fi
        done
    done < <(sed -nE 's/^\.BR ([a-z\\-]+) \(([0-9])\).*/\1 \2/p' "$page")
    if ! sed -n '/^\.SH NAME$/{n;p;q}' "$page" | grep -q "^${name//-/\\\\-} \\\\- "; then
        echo "$page: the line after .SH NAME must read \"${name//-/\\-} \\- ...\""
        failed=1
    fi

    for section_name in "${REQUIRED_SECTIONS[@]}"; do
        if ! grep -Eq "^\.SH \"?$section_name\"?\$" "$page"; then
            echo "$page: no $section_name section"
            failed=1
        fi
    done
done

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "${#pages[@]} pages lint clean"
