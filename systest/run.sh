#!/usr/bin/env bash
# The device tools on a real 32-bit ARM kernel: boots Debian's armmp kernel on
# QEMU's vexpress-a9 with an initramfs of busybox, the four static ARM tools,
# a picture maker and the guest script (guest/init), then checks from the host
# through the QEMU monitor what fbanim put on the real framebuffer (screen
# dumps compared pixel for pixel, pictures 1, 2, 3, 1 in that order) and what
# physpoke stored through the real /dev/mem (read back with xp).
#
# Build directory: build-sys (SYSTEST_DIR overrides it). The static tools come
# from build-arm-static/bin, built with the arm-release preset when missing;
# SYSTEST_TOOLS names another directory holding all four.
# Exits non-zero on any failure and then prints the serial console log.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$PWD
work=${SYSTEST_DIR:-$root/build-sys}
release=${SYSTEST_TOOLS:-$root/build-arm-static/bin}
tools=(epdtool unitrec fbanim physpoke)

BOOT_LIMIT=60   # seconds until the guest reports ready
SCREEN_LIMIT=30 # seconds until pictures 1, 2, 3, 1 have been seen
READ_LIMIT=5    # seconds for one monitor answer
QEMU_LIMIT=150  # the emulator's whole life

started=$(date +%s)
current=
stage() {
    current=$*
    echo "=== systest: $* ($(($(date +%s) - started)) s)"
}

qemu_pid=
monitor_pid=
serial=$work/run/serial.log
monitor_log=$work/run/monitor.log

stop_emulator() {
    exec 7>&-
    if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
        kill "$qemu_pid" 2>/dev/null || true
        wait "$qemu_pid" 2>/dev/null || true
    fi
    if [ -n "$monitor_pid" ] && kill -0 "$monitor_pid" 2>/dev/null; then
        kill "$monitor_pid" 2>/dev/null || true
        wait "$monitor_pid" 2>/dev/null || true
    fi
    qemu_pid=
    monitor_pid=
}

show_serial() {
    echo "--- serial console log ($serial) ---"
    if [ -f "$serial" ]; then tr -d '\r' <"$serial"; else echo "(none)"; fi
    echo "--- end of serial console log ---"
}

# However the run ends early (die, a command that failed, a signal), the
# emulator is stopped and the serial log and the count are shown.
completed=0
on_exit() {
    stop_emulator
    [ "$completed" -eq 1 ] && return
    echo "systest: ended early, in stage \"$current\""
    checks_failed=$((checks_failed + 1))
    show_serial
    report systest || true
    exit 1
}
trap on_exit EXIT

# Stops the whole run at once, also when reached inside a command
# substitution: that subshell tells the script's own shell with SIGUSR1, and
# its message goes to the script's output (descriptor 3), not into the
# substitution.
script_pid=$$
exec 3>&1
trap 'exit 1' USR1
die() {
    echo "FAILED: $*" >&3
    [ "$BASHPID" = "$script_pid" ] || kill -USR1 "$script_pid"
    exit 1
}

# wait_for <seconds> <command...>: polls until the command succeeds.
wait_for() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        kill -0 "$qemu_pid" 2>/dev/null || return 1
        sleep 0.1
    done
}

# ------------------------------------------------------------------- stages
host_packages() {
    stage "host packages"
    need qemu-system-arm socat device-tree-compiler cpio g++-arm-linux-gnueabihf cmake g++ libpng-dev
    install_needed || die "cannot install the host packages"
}

static_tools() {
    stage "static ARM tools"
    local tool have_all=1
    for tool in "${tools[@]}"; do [ -x "$release/$tool" ] || have_all=0; done
    if [ "$have_all" -eq 1 ]; then
        echo "reusing $release"
    elif [ -n "${SYSTEST_TOOLS:-}" ]; then
        die "$SYSTEST_TOOLS lacks one of ${tools[*]}"
    else
        cmake --preset arm-release >/dev/null
        cmake --build --preset arm-release -j"$jobs"
    fi
}

# build_helper <compiler> <output> <source> [flags...]: compiles when older
# than its source or one of the headers.
build_helper() {
    local compiler=$1 out=$2 src=$3 input
    shift 3
    for input in "$src" systest/*.h; do
        if [ ! "$out" -nt "$input" ]; then
            "$compiler" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Werror \
                -o "$out" "$src" "$@"
            return
        fi
    done
}

test_helpers() {
    stage "test helpers"
    mkdir -p "$work/bin"
    build_helper arm-linux-gnueabihf-g++ "$work/bin/mkframes" systest/mkframes.cpp -static
    build_helper g++ "$work/bin/screen_match" systest/screen_match.cpp -lpng
}

# fetch <package> <pattern of its file>: downloads unless present.
fetch() {
    local name=$1 pattern=$2
    compgen -G "$work/debs/$pattern" >/dev/null ||
        (cd "$work/debs" && apt-get download -o APT::Sandbox::User=root -qq "$name")
}

# The kernel's name (its ABI number) comes from the armmp meta package.
kernel_and_busybox() {
    package=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null |
        awk '/Depends: linux-image-/ && !found++ {print $2}')
    [ -n "$package" ] || return 1
    abi=${package#linux-image-}
    abi=${abi%:armhf}
    fetch "$package" "linux-image-${abi}_*_armhf.deb" && fetch busybox-static:armhf "busybox-static_*_armhf.deb"
}

# unpack <deb> <dir>: dpkg-deb -x once per package file.
unpack() {
    local deb=$1 dir=$2
    if [ "$(cat "$dir.from" 2>/dev/null)" != "$deb" ]; then
        rm -rf "$dir"
        dpkg-deb -x "$deb" "$dir"
        echo "$deb" >"$dir.from"
    fi
}

debian_system() {
    stage "kernel and busybox from Debian"
    mkdir -p "$work/debs"
    # Package lists that are missing or out of date are refreshed once.
    kernel_and_busybox || { apt_update armhf && kernel_and_busybox; } ||
        die "cannot download linux-image-armmp's kernel and busybox-static for armhf"
    echo "kernel package $package"
    local kernel_deb busybox_deb
    kernel_deb=$(compgen -G "$work/debs/linux-image-${abi}_*_armhf.deb" | tail -n 1)
    busybox_deb=$(compgen -G "$work/debs/busybox-static_*_armhf.deb" | tail -n 1)
    unpack "$kernel_deb" "$work/kernel"
    unpack "$busybox_deb" "$work/busybox"
    vmlinuz=$work/kernel/boot/vmlinuz-$abi
    stock_dtb=$work/kernel/usr/lib/linux-image-$abi/vexpress-v2p-ca9.dtb
    if [ ! -f "$vmlinuz" ] || [ ! -f "$stock_dtb" ]; then
        die "no vmlinuz or vexpress-v2p-ca9.dtb in $kernel_deb"
    fi
}

# The kernel's own tree for the board, with the additions of clcd-panel.dtsi.
device_tree() {
    stage "device tree: a 640x480 panel on the CLCD controller"
    rm -rf "$work/run"
    mkdir -p "$work/run/screens"
    local dts=$work/run/vexpress-v2p-ca9-panel.dts
    dtb=${dts%.dts}.dtb
    dtc -q -I dtb -O dts -o "$dts" "$stock_dtb"
    echo "/include/ \"$root/systest/clcd-panel.dtsi\"" >>"$dts"
    dtc -q -I dts -O dtb -o "$dtb" "$dts"
}

initramfs() {
    stage "initramfs"
    local tool stage_dir=$work/run/initramfs
    mkdir -p "$stage_dir"/{bin,dev,proc,sys,tmp}
    cp "$work/busybox/bin/busybox" "$stage_dir/bin/"
    for tool in "${tools[@]}"; do cp "$release/$tool" "$stage_dir/bin/"; done
    cp "$work/bin/mkframes" "$stage_dir/bin/"
    install -m 755 systest/guest/init "$stage_dir/init"
    initrd=$work/run/initramfs.cpio
    (cd "$stage_dir" && find . | LC_ALL=C sort | cpio -o -H newc --owner=0:0 --quiet >"$initrd")
}

# Lines end in CR LF on the serial line; patterns are anchored at the start.
serial_has() { [ -f "$serial" ] && grep -a -q "$1" "$serial"; }
serial_line() { grep -a -m 1 "^systest: $1" "$serial" | tr -d '\r' || true; }

monitor() { echo "$*" >&7 || die "the monitor connection is gone"; }

boot() {
    stage "boot"
    local sock=$work/run/monitor.sock
    timeout "$QEMU_LIMIT" qemu-system-arm -M vexpress-a9 -m 512M \
        -kernel "$vmlinuz" -dtb "$dtb" -initrd "$initrd" \
        -append "console=ttyAMA0 panic=-1 mem=448M cryptomgr.notests" \
        -audiodev none,id=silent -global pl041.audiodev=silent -display none -no-reboot \
        -monitor "unix:$sock,server,nowait" -serial "file:$serial" \
        >"$work/run/qemu.out" 2>&1 3>&- &
    qemu_pid=$!

    wait_for "$READ_LIMIT" test -S "$sock" || die "no monitor socket (qemu: $(cat "$work/run/qemu.out"))"
    # One monitor session for the whole run: commands go through file
    # descriptor 7, everything the monitor says lands in monitor.log.
    # A lost connection makes a write fail instead of ending this script.
    trap '' PIPE
    mkfifo "$work/run/monitor.in"
    socat - "UNIX-CONNECT:$sock" <"$work/run/monitor.in" >"$monitor_log" 3>&- &
    monitor_pid=$!
    exec 7>"$work/run/monitor.in"

    wait_for "$BOOT_LIMIT" serial_has '^systest: \(ready\|FAILED\)' || true
    serial_has '^systest: FAILED' && die "the guest gave up: $(serial_line FAILED)"
    if ! serial_has '^systest: ready'; then
        kill -0 "$qemu_pid" 2>/dev/null || die "the emulator ended before the guest was ready"
        die "the guest did not report ready within $BOOT_LIMIT s"
    fi
    serial_line booted
    local geometry_line
    geometry_line=$(serial_line geometry)
    echo "$geometry_line"
    size=$(echo "$geometry_line" | awk '{print $3}')
    [[ $size =~ ^[0-9]+x[0-9]+$ ]] || die "no geometry from the guest"
}

# read_dump: the verdict on the screen dump $png; fails while the dump is
# missing or not yet whole (screen_match's status 1), whatever it shows.
read_dump() {
    local status=0
    [ -f "$png" ] || return 1
    verdict=$("$work/bin/screen_match" "$png" "$size") || status=$?
    [ "$status" -ne 1 ]
}

# Dumps the screen until pictures 1, 2, 3 and 1 again have been seen in that
# order. Dumps that are no picture (the console before fbanim draws, a frame
# caught half drawn) are passed over; a picture out of order fails at once.
# The monitor writes the dumps as PNG; those that show each picture seen, a
# picture out of order, and the last other screen are kept.
check_fbanim() {
    stage "fbanim on /dev/fb0: screen dumps"
    local screens=$work/run/screens want=(1 2 3 1)
    local seen=0 last=0 other=0 last_other='' dump=0 n
    local deadline=$((SECONDS + SCREEN_LIMIT))
    while [ "$seen" -lt ${#want[@]} ]; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            fail "pictures ${want[*]} not seen within $SCREEN_LIMIT s (seen ${seen}; last other screen: ${last_other:-none})"
            return
        fi
        dump=$((dump + 1))
        png=$screens/dump-$dump.png
        monitor "screendump $png -f png"
        wait_for "$READ_LIMIT" read_dump || die "no screen dump from the monitor"
        if [[ $verdict == "picture "* ]]; then
            n=${verdict#picture }
            if [ "$n" != "$last" ]; then
                if [ "$n" != "${want[$seen]}" ]; then
                    mv "$png" "$screens/wrong-picture-$n.png"
                    fail "picture $n on screen where picture ${want[$seen]} was due (after ${want[*]:0:$seen})"
                    return
                fi
                seen=$((seen + 1))
                last=$n
                mv "$png" "$screens/$seen-picture-$n.png"
                echo "screen $seen: picture $n, pixel for pixel (dump $dump)"
            fi
        else
            other=$((other + 1))
            last_other=$verdict
            mv "$png" "$screens/last-other.png"
        fi
        rm -f "$png"
        sleep 0.1
    done
    pass "fbanim showed pictures ${want[*]} in order ($dump dumps, $other other screens)"
}

# The monitor echoes what it is sent with terminal escapes; the answer to
# "xp" is the line that starts with the address.
xp_answer() { # xp_answer <address>
    tr -d '\r' <"$monitor_log" | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' |
        grep "^0*${1#0x}: 0x[0-9a-f]\{8\}" | tail -n 1 | awk '{print $2}'
}
has_xp_answer() { [ -n "$(xp_answer "$1")" ]; }
# xp_word <address>: the 32-bit word the monitor reads at a physical address.
xp_word() {
    monitor "xp /1wx $1"
    wait_for "$READ_LIMIT" has_xp_answer "$1" || { echo "no answer"; return; }
    xp_answer "$1"
}

check_physpoke() {
    stage "physpoke on /dev/mem"
    local option address word expected line success got refused
    # option | address | word address | word after the store (prefilled 0xffffffff, 0xffffffff, 0)
    while IFS='|' read -r option address word expected; do
        line=$(serial_line "physpoke $option $address ")
        success="^systest: physpoke $option $address 0xa5b6c7d8 \| status 0 \| out $address \(0x[0-9a-f]*${address: -3}\) <= 0xa5b6c7d8 \| err $"
        if [[ $line =~ $success ]]; then
            pass "physpoke $option $address: success line"
        else
            fail "physpoke $option $address: got '${line:-nothing}'"
        fi
        got=$(xp_word "$word")
        if [ "$got" = "$expected" ]; then
            pass "xp $word after physpoke $option: $got"
        else
            fail "xp $word after physpoke $option: $got, expected $expected"
        fi
    done <<'EOT'
-b|0x7c000001|0x7c000000|0xffffd8ff
-w|0x7c000006|0x7c000004|0xc7d8ffff
-l|0x7c000008|0x7c000008|0xa5b6c7d8
EOT

    refused=$(serial_line "physpoke 0x60100000 ")
    if [ "$refused" = "systest: physpoke 0x60100000 1 | status 1 | out  | err Error at line 78, file physpoke (1) [Operation not permitted]" ]; then
        pass "physpoke into kernel RAM: refused at the mapping step"
    else
        fail "physpoke into kernel RAM: got '${refused:-nothing}'"
    fi
}

emulator_ended() { ! kill -0 "$qemu_pid" 2>/dev/null; }

quit_emulator() {
    stage "quit"
    monitor quit
    exec 7>&-
    wait_for "$READ_LIMIT" emulator_ended || true
    stop_emulator
    echo "screens kept in $work/run/screens"
}

main() {
    host_packages
    static_tools
    test_helpers
    debian_system
    device_tree
    initramfs
    boot
    check_fbanim
    check_physpoke
    quit_emulator
    stage "done"
    completed=1
    [ "$checks_failed" -eq 0 ] || show_serial
    report systest
}

main "$@"
