#!/usr/bin/env bash
# Makes the two Debian packages and checks them: for this PC from the host
# build (build/: epdtool-sim, its page, vcd_plot.py, vcd_gtkw.py, vcd_pvs.py, the host
# bus decoder and the device tools' pages), for the handheld from the static
# ARM release (build-arm-static/: the four device tools in /usr/sbin, their
# pages in section 8).  Each must
# hold exactly its files, built with Debian's hardening flags and without
# .comment sections, and lintian -I --pedantic must find no tag at all.
# One result line per package, then a count of them.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
tools=(epdtool fbanim physpoke unitrec)

need cmake g++ make dpkg-dev lintian file binutils g++-arm-linux-gnueabihf
install_needed

# Builds one preset and makes its package; prints the package's path.
make_package() {
    local preset=$1 dir=$2
    echo "building the $preset package in $dir/ ..." >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$jobs" >/dev/null
    rm -f "$dir"/*.deb
    (cd "$dir" && cpack -G DEB >/dev/null)
    ls "$dir"/*.deb
}

problems=()
# Notes a failed content check of the package being looked at.
expect() {
    local what=$1
    shift
    "$@" >/dev/null 2>&1 || problems+=("$what")
}

# Each succeeds when the package's file or field is as it should be.
is_stripped() { [[ $(file -b "$1") == "$2"*", stripped" ]]; }
has_no_comment() { ! readelf -SW "$1" | grep -qF ' .comment '; }
names_version() { gzip -dc "$1" | head -n 1 | grep -qF "($2)"; }
# shellcheck disable=SC2053  # the wanted value is a pattern
depends_on() { [[ $(dpkg-deb -f "$1" Depends) == $2 ]]; }
is_page() { cmp <(gzip -dc "$1" 2>/dev/null) "$2"; }
files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' '); }
# The FILES section of the simulator's manual page.
man_files() { sed -n '/^\.SH FILES/,/^\.SH [^F]/p' man/epdtool-sim.1; }
# The README's package table row of a package (its name up to the version).
package_row() { grep -F "| \`$(dpkg-deb -f "$1" Package)_<version>_" README.md; }

# Checks the package's files and fields. $arch is its Debian architecture,
# $elf what `file` says of each program in it, $programs the programs it
# holds (in usr/bin or usr/sbin), $files every file it holds.
check_contents() {
    local deb=$1 arch=$2 elf=$3 programs=$4 files=$5 doc
    local unpacked listed program tool
    doc=usr/share/doc/$(dpkg-deb -f "$deb" Package)
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    listed=$(files_in "$unpacked")
    expect "exactly its files (found: $listed)" test "$listed" = "$files"
    for program in $programs; do
        expect "$program is a stripped $elf" is_stripped "$unpacked/$program" "$elf"
        expect "$program has no .comment section" has_no_comment "$unpacked/$program"
    done
    for tool in "${tools[@]}"; do
        expect "man8/$tool.8.gz is man/$tool.8 compressed" \
            is_page "$unpacked/usr/share/man/man8/$tool.8.gz" "man/$tool.8"
    done
    if [ -e "$unpacked/usr/share/man/man1/epdtool-sim.1.gz" ]; then
        expect "man1/epdtool-sim.1.gz is man/epdtool-sim.1 compressed" \
            is_page "$unpacked/usr/share/man/man1/epdtool-sim.1.gz" man/epdtool-sim.1
    fi
    for program in $programs; do
        # epdtool-sim is completed by epdtool's file.
        program=${program##*/}
        expect "completions/$program is completion/${program%-sim}" \
            cmp "$unpacked/usr/share/bash-completion/completions/$program" "completion/${program%-sim}"
    done
    local script
    for script in "$unpacked"/usr/share/epdtool-sim/*; do
        [ -e "$script" ] || continue
        script=${script##*/}
        expect "$script is scripts/$script" cmp "$unpacked/usr/share/epdtool-sim/$script" "scripts/$script"
        expect "$script is executable" test -x "$unpacked/usr/share/epdtool-sim/$script"
        expect "epdtool-sim(1) FILES names /usr/share/epdtool-sim/$script" \
            grep -qF "/usr/share/epdtool\\-sim/$script" <(man_files)
        expect "the README's package table names $script" grep -qF "\`$script\`" <(package_row "$deb")
    done
    local decoder=usr/share/libsigrokdecode/decoders/epd_host_bus
    if [ -d "$unpacked/$decoder" ]; then
        for file in __init__.py pd.py; do
            expect "$decoder/$file is sigrok/epd_host_bus/$file" \
                cmp "$unpacked/$decoder/$file" "sigrok/epd_host_bus/$file"
        done
        expect "epdtool-sim(1) FILES names the decoder's folder" \
            grep -qF "/usr/share/libsigrokdecode/decoders/epd_host_bus" <(man_files)
        expect "the README's package table names the decoder" grep -qF '`epd_host_bus`' <(package_row "$deb")
    fi
    expect "the copyright file is machine-readable" \
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        "$unpacked/$doc/copyright"
    expect "the changelog is compressed and names this version" \
        names_version "$unpacked/$doc/changelog.gz" "$(dpkg-deb -f "$deb" Version)"
    expect "the architecture is $arch" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
    rm -rf "$unpacked"
}

# Lints and checks one package and prints its result line.
check_package() {
    local deb=$1 arch=$2 elf=$3 depends=$4 programs=$5 files=$6
    local report tags
    problems=()
    check_contents "$deb" "$arch" "$elf" "$programs" "$files"
    expect "depends on ${depends:-nothing} (found: $(dpkg-deb -f "$deb" Depends))" \
        depends_on "$deb" "$depends"
    # Every tag counts: errors, warnings, informational and pedantic ones.
    report=$(lintian -I --pedantic --tag-display-limit 0 "$deb" 2>&1 |
        grep -v '^running with root privileges' || true)
    tags=$(grep -cE '^[EWIPXCO]: ' <<<"$report" || true)
    [ "$tags" -eq 0 ] || problems+=("lintian -I --pedantic")
    if [ ${#problems[@]} -eq 0 ]; then
        pass "$(basename "$deb"): lintian -I --pedantic $tags tags; contents ok"
    else
        fail "$(basename "$deb"): lintian -I --pedantic $tags tags"
        printf '  not so: %s\n' "${problems[@]}"
        [ -z "$report" ] || printf '%s\n' "$report" | sed 's/^/  | /'
    fi
}

host_deb=$(make_package host build)
arm_deb=$(make_package arm-release build-arm-static)

man8="usr/share/man/man8/epdtool.8.gz usr/share/man/man8/fbanim.8.gz"
man8+=" usr/share/man/man8/physpoke.8.gz usr/share/man/man8/unitrec.8.gz"

# The simulator depends on the C and C++ runtime, with the versions
# dpkg-shlibdeps found in it, and vcd_plot.py on python3; the static ARM
# tools on nothing.
check_package "$host_deb" "$(dpkg --print-architecture)" "ELF" \
    'python3, libc6 (>= *)*, libstdc++6 (>= *)' usr/bin/epdtool-sim \
    "usr/bin/epdtool-sim usr/share/bash-completion/completions/epdtool-sim \
usr/share/doc/epdtool-sim/changelog.gz usr/share/doc/epdtool-sim/copyright \
usr/share/epdtool-sim/vcd_gtkw.py usr/share/epdtool-sim/vcd_plot.py usr/share/epdtool-sim/vcd_pvs.py \
usr/share/libsigrokdecode/decoders/epd_host_bus/__init__.py usr/share/libsigrokdecode/decoders/epd_host_bus/pd.py \
usr/share/lintian/overrides/epdtool-sim usr/share/man/man1/epdtool-sim.1.gz \
$man8 "
check_package "$arm_deb" armhf \
    "ELF 32-bit LSB executable, ARM, EABI5 version 1 (GNU/Linux), statically linked" "" \
    "usr/sbin/epdtool usr/sbin/fbanim usr/sbin/physpoke usr/sbin/unitrec" \
    "usr/sbin/epdtool usr/sbin/fbanim usr/sbin/physpoke usr/sbin/unitrec \
usr/share/bash-completion/completions/epdtool usr/share/bash-completion/completions/fbanim \
usr/share/bash-completion/completions/physpoke usr/share/bash-completion/completions/unitrec \
usr/share/doc/epd-service-tools/changelog.gz usr/share/doc/epd-service-tools/copyright \
usr/share/lintian/overrides/epd-service-tools $man8 "

report package
