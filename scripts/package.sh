#!/usr/bin/env bash
# Makes the two Debian packages, for this PC from the host build (build/) and
# for the handheld from the static ARM release (build-arm-static/), checks
# what each contains and runs lintian on both: any error or warning fails.
# One result line per package, then a count of them.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
tools=(epdtool fbanim physpoke unitrec)

need cmake g++ make dpkg-dev lintian file g++-arm-linux-gnueabihf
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
names_version() { gzip -dc "$1" | head -n 1 | grep -qF "($2)"; }
# shellcheck disable=SC2053  # the wanted value is a pattern
depends_on() { [[ $(dpkg-deb -f "$1" Depends) == $2 ]]; }

# Checks the package's files and fields. $arch is its Debian architecture,
# $elf what `file` says of each tool in it.
check_contents() {
    local deb=$1 arch=$2 elf=$3 doc=usr/share/doc/epd-service-tools
    local unpacked listed tool
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    listed=$(cd "$unpacked" && find usr/bin -type f | sort | tr '\n' ' ')
    expect "the four tools in /usr/bin (found: $listed)" \
        test "$listed" = "usr/bin/epdtool usr/bin/fbanim usr/bin/physpoke usr/bin/unitrec "
    for tool in "${tools[@]}"; do
        expect "$tool is a stripped $elf" \
            is_stripped "$unpacked/usr/bin/$tool" "$elf"
        expect "$tool.1.gz is man/$tool.1 compressed" \
            cmp <(gzip -dc "$unpacked/usr/share/man/man1/$tool.1.gz" 2>/dev/null) "man/$tool.1"
    done
    expect "no uncompressed manual page" \
        test -z "$(find "$unpacked/usr/share/man" -type f ! -name '*.gz')"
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
    local deb=$1 arch=$2 elf=$3 depends=$4
    local report errors warnings
    problems=()
    check_contents "$deb" "$arch" "$elf"
    expect "depends on ${depends:-nothing} (found: $(dpkg-deb -f "$deb" Depends))" \
        depends_on "$deb" "$depends"
    report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)
    errors=$(grep -c '^E: ' <<<"$report" || true)
    warnings=$(grep -c '^W: ' <<<"$report" || true)
    [ "$errors" -eq 0 ] && [ "$warnings" -eq 0 ] || problems+=("lintian")
    if [ ${#problems[@]} -eq 0 ]; then
        pass "$(basename "$deb"): lintian $errors errors, $warnings warnings; contents ok"
    else
        fail "$(basename "$deb"): lintian $errors errors, $warnings warnings"
        printf '  not so: %s\n' "${problems[@]}"
        [ -z "$report" ] || printf '%s\n' "$report" | sed 's/^/  | /'
    fi
}

host_deb=$(make_package host build)
arm_deb=$(make_package arm-release build-arm-static)

# The host tools depend on the C and C++ runtime, with the versions
# dpkg-shlibdeps found in them; the static ARM tools on nothing.
check_package "$host_deb" "$(dpkg --print-architecture)" "ELF" \
    'libc6 (>= *)*, libstdc++6 (>= *)'
check_package "$arm_deb" armhf \
    "ELF 32-bit LSB executable, ARM, EABI5 version 1 (GNU/Linux), statically linked" ""

report package
