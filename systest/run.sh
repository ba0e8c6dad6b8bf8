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
root=$PWD
work=${SYSTEST_DIR:-$root/build-sys}
release=${SYSTEST_TOOLS:-$root/build-arm-static/bin}
tools=(epdtool unitrec fbanim physpoke)

BOOT_LIMIT=60   # seconds until the guest reports ready
SCREEN_LIMIT=30 # seconds until pictures 1, 2, 3, 1 have been seen
READ_LIMIT=5    # seconds for one monitor answer
QEMU_LIMIT=150  # the emulator's whole life

started=$(date +%s)
step() { echo "=== systest: $* ($(($(date +%s) - started)) s)"; }

passed=0
failed=0
pass() {
    passed=$((passed + 1))
    echo "ok: $*"
}
miss() {
    failed=$((failed + 1))
    echo "FAILED: $*"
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
trap stop_emulator EXIT

show_serial() {
    echo "--- serial console log ($serial) ---"
    if [ -f "$serial" ]; then tr -d '\r' <"$serial"; else echo "(none)"; fi
    echo "--- end of serial console log ---"
}

# Stops at once: the emulator is ended and the serial log shown.
die() {
    echo "FAILED: $*"
    stop_emulator
    show_serial
    echo "systest: $passed passed, $((failed + 1)) failed"
    exit 1
}

# ---------------------------------------------------------------- host tools
step "host packages"
missing=()
command -v qemu-system-arm >/dev/null || missing+=(qemu-system-arm)
command -v socat >/dev/null || missing+=(socat)
command -v fdtput >/dev/null || missing+=(device-tree-compiler)
command -v cpio >/dev/null || missing+=(cpio)
command -v arm-linux-gnueabihf-g++ >/dev/null || missing+=(g++-arm-linux-gnueabihf)
command -v cmake >/dev/null || missing+=(cmake)
export DEBIAN_FRONTEND=noninteractive
apt_updated=0
apt_update() {
    [ "$apt_updated" -eq 1 ] && return
    dpkg --print-foreign-architectures | grep -qx armhf || dpkg --add-architecture armhf
    apt-get update -qq
    apt_updated=1
}
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing ${missing[*]}"
    apt_update
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

step "static ARM tools"
have_all=1
for tool in "${tools[@]}"; do [ -x "$release/$tool" ] || have_all=0; done
if [ "$have_all" -eq 1 ]; then
    echo "reusing $release"
elif [ -n "${SYSTEST_TOOLS:-}" ]; then
    die "$SYSTEST_TOOLS lacks one of ${tools[*]}"
else
    cmake --preset arm-release >/dev/null
    cmake --build --preset arm-release -j"$(nproc)"
fi

step "test helpers"
mkdir -p "$work/bin"
flags=(-std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Werror)
build_helper() { # build_helper <compiler> <output> <source> [flags...]
    local compiler=$1 out=$2 src=$3
    shift 3
    if [ "$out" -nt "$src" ] && [ "$out" -nt systest/pattern.h ] && [ "$out" -nt systest/ppm.h ]; then
        return
    fi
    "$compiler" "${flags[@]}" "$@" -o "$out" "$src"
}
build_helper arm-linux-gnueabihf-g++ "$work/bin/mkframes" systest/mkframes.cpp -static
build_helper g++ "$work/bin/screen_match" systest/screen_match.cpp
build_helper g++ "$work/bin/ppm2png" systest/ppm2png.cpp

# ------------------------------------------------------- Debian's ARM system
step "kernel and busybox from Debian"
mkdir -p "$work/debs"
kernel_package() {
    apt-cache depends linux-image-armmp:armhf 2>/dev/null | awk '/Depends: linux-image-/ && !found++ {print $2}'
}
fetch() { # fetch <package> <pattern of its file>: downloads unless present
    local name=$1 pattern=$2
    compgen -G "$work/debs/$pattern" >/dev/null ||
        (cd "$work/debs" && apt-get download -o APT::Sandbox::User=root -qq "$name")
}
# The kernel's name (its ABI number) comes from the armmp meta package.
kernel_and_busybox() {
    package=$(kernel_package)
    [ -n "$package" ] || return 1
    abi=${package#linux-image-}
    abi=${abi%:armhf}
    fetch "$package" "linux-image-${abi}_*_armhf.deb" && fetch busybox-static:armhf "busybox-static_*_armhf.deb"
}
# Package lists that are missing or out of date are refreshed once.
kernel_and_busybox || { apt_update && kernel_and_busybox; } ||
    die "cannot download linux-image-armmp's kernel and busybox-static for armhf"
echo "kernel package $package"
kernel_deb=$(compgen -G "$work/debs/linux-image-${abi}_*_armhf.deb" | tail -n 1)
busybox_deb=$(compgen -G "$work/debs/busybox-static_*_armhf.deb" | tail -n 1)
unpack() { # unpack <deb> <dir>: dpkg-deb -x once per package file
    local deb=$1 dir=$2
    if [ "$(cat "$dir.from" 2>/dev/null)" != "$deb" ]; then
        rm -rf "$dir"
        dpkg-deb -x "$deb" "$dir"
        echo "$deb" >"$dir.from"
    fi
}
unpack "$kernel_deb" "$work/kernel"
unpack "$busybox_deb" "$work/busybox"
vmlinuz=$work/kernel/boot/vmlinuz-$abi
stock_dtb=$work/kernel/usr/lib/linux-image-$abi/vexpress-v2p-ca9.dtb
if [ ! -f "$vmlinuz" ] || [ ! -f "$stock_dtb" ]; then
    die "no vmlinuz or vexpress-v2p-ca9.dtb in $kernel_deb"
fi

step "device tree: a 640x480 panel on the CLCD controller"
# The kernel's CLCD driver makes /dev/fb0 only for a panel-dpi node linked to
# its port; without max-memory-bandwidth it picks 32 bits per pixel.
dtb=$work/run/vexpress-v2p-ca9-panel.dtb
rm -rf "$work/run"
mkdir -p "$work/run/screens"
cp "$stock_dtb" "$dtb"
clcd=/clcd@10020000
clcd_endpoint=$(fdtget -t x "$dtb" "$clcd/port/endpoint" phandle)
last_phandle=$(dtc -q -I dtb -O dts "$dtb" | sed -n 's/.*phandle = <0x\([0-9a-f]*\)>;.*/\1/p' | sort -u |
    while read -r h; do echo $((16#$h)); done | sort -n | tail -n 1)
panel_endpoint=$(printf '%x' $((last_phandle + 1)))
fdtput -c "$dtb" /panel /panel/panel-timing /panel/port /panel/port/endpoint
fdtput -t s "$dtb" /panel compatible panel-dpi
while read -r property value; do
    fdtput -t u "$dtb" /panel/panel-timing "$property" "$value"
done <<'EOT'
clock-frequency 25175000
hactive 640
vactive 480
hfront-porch 16
hback-porch 48
hsync-len 96
vfront-porch 10
vback-porch 33
vsync-len 2
EOT
fdtput -t x "$dtb" /panel/port/endpoint phandle "$panel_endpoint"
fdtput -t x "$dtb" /panel/port/endpoint remote-endpoint "$clcd_endpoint"
fdtput -t x "$dtb" "$clcd/port/endpoint" remote-endpoint "$panel_endpoint"
fdtput -d "$dtb" "$clcd" max-memory-bandwidth

step "initramfs"
stage=$work/run/initramfs
mkdir -p "$stage"/{bin,dev,proc,sys,tmp}
cp "$work/busybox/bin/busybox" "$stage/bin/"
for tool in "${tools[@]}"; do cp "$release/$tool" "$stage/bin/"; done
cp "$work/bin/mkframes" "$stage/bin/"
install -m 755 systest/guest/init "$stage/init"
initrd=$work/run/initramfs.cpio
(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --owner=0:0 --quiet >"$initrd")

# ----------------------------------------------------------------- the guest
step "boot"
sock=$work/run/monitor.sock
timeout "$QEMU_LIMIT" qemu-system-arm -M vexpress-a9 -m 512M \
    -kernel "$vmlinuz" -dtb "$dtb" -initrd "$initrd" \
    -append "console=ttyAMA0 panic=-1 mem=448M cryptomgr.notests" \
    -audiodev none,id=silent -global pl041.audiodev=silent -display none -no-reboot -monitor "unix:$sock,server,nowait" -serial "file:$serial" \
    >"$work/run/qemu.out" 2>&1 &
qemu_pid=$!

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
# Lines end in CR LF on the serial line; patterns are anchored at the start.
serial_has() { [ -f "$serial" ] && grep -a -q "$1" "$serial"; }
serial_line() { grep -a -m 1 "^systest: $1" "$serial" | tr -d '\r' || true; }

wait_for "$READ_LIMIT" test -S "$sock" || die "no monitor socket (qemu: $(cat "$work/run/qemu.out"))"
# One monitor session for the whole run: commands go through file descriptor
# 7, everything the monitor says lands in monitor.log.
# A lost connection makes a write fail instead of ending this script.
trap '' PIPE
mkfifo "$work/run/monitor.in"
socat - "UNIX-CONNECT:$sock" <"$work/run/monitor.in" >"$monitor_log" &
monitor_pid=$!
exec 7>"$work/run/monitor.in"
monitor() { echo "$*" >&7 || die "the monitor connection is gone"; }

wait_for "$BOOT_LIMIT" serial_has '^systest: \(ready\|FAILED\)' || true
serial_has '^systest: FAILED' && die "the guest gave up: $(serial_line FAILED)"
if ! serial_has '^systest: ready'; then
    kill -0 "$qemu_pid" 2>/dev/null || die "the emulator ended before the guest was ready"
    die "the guest did not report ready within $BOOT_LIMIT s"
fi
serial_line booted
geometry_line=$(serial_line geometry)
echo "$geometry_line"
size=$(echo "$geometry_line" | awk '{print $3}')
[[ $size =~ ^[0-9]+x[0-9]+$ ]] || die "no geometry from the guest"

# ------------------------------------------------------------ fbanim checks
step "fbanim on /dev/fb0: screen dumps"
# Dumps the screen until pictures 1, 2, 3 and 1 again have been seen in that
# order. Dumps that are no picture (the console before fbanim draws, a frame
# caught half drawn) are passed over; a picture out of order fails at once.
# A dump is complete once it reads as a whole image, whatever it shows.
readable() {
    local status=0
    [ -f "$ppm" ] || return 1
    "$work/bin/screen_match" "$ppm" "$size" >/dev/null || status=$?
    [ "$status" -ne 1 ]
}
want=(1 2 3 1)
seen=0
last=0
other=0
last_other=
dump=0
deadline=$((SECONDS + SCREEN_LIMIT))
sequence_ok=1
while [ "$seen" -lt ${#want[@]} ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
        miss "pictures ${want[*]} not seen within $SCREEN_LIMIT s (seen ${seen}; last other screen: ${last_other:-none})"
        sequence_ok=0
        break
    fi
    dump=$((dump + 1))
    ppm=$work/run/screens/dump-$dump.ppm
    monitor "screendump $ppm"
    wait_for "$READ_LIMIT" readable || die "no screen dump from the monitor"
    verdict=$("$work/bin/screen_match" "$ppm" "$size") || true
    if [[ $verdict == "picture "* ]]; then
        n=${verdict#picture }
        if [ "$n" != "$last" ]; then
            if [ "$n" != "${want[$seen]}" ]; then
                "$work/bin/ppm2png" "$ppm" "$work/run/screens/wrong-picture-$n.png"
                miss "picture $n on screen where picture ${want[$seen]} was due (after ${want[*]:0:$seen})"
                rm -f "$ppm"
                sequence_ok=0
                break
            fi
            seen=$((seen + 1))
            last=$n
            "$work/bin/ppm2png" "$ppm" "$work/run/screens/$seen-picture-$n.png"
            echo "screen $seen: picture $n, pixel for pixel (dump $dump)"
        fi
    else
        other=$((other + 1))
        last_other=$verdict
        "$work/bin/ppm2png" "$ppm" "$work/run/screens/last-other.png"
    fi
    rm -f "$ppm"
    sleep 0.1
done
[ "$sequence_ok" -eq 1 ] && pass "fbanim showed pictures ${want[*]} in order ($dump dumps, $other other screens)"

# ----------------------------------------------------------- physpoke checks
step "physpoke on /dev/mem"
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

# option | address | word address | word after the store (prefilled 0xffffffff, 0xffffffff, 0)
while IFS='|' read -r option address word expected; do
    line=$(serial_line "physpoke $option $address ")
    success="^systest: physpoke $option $address 0xa5b6c7d8 \| status 0 \| out $address \(0x[0-9a-f]*${address: -3}\) <= 0xa5b6c7d8 \| err $"
    if [[ $line =~ $success ]]; then
        pass "physpoke $option $address: success line"
    else
        miss "physpoke $option $address: got '${line:-nothing}'"
    fi
    got=$(xp_word "$word")
    if [ "$got" = "$expected" ]; then
        pass "xp $word after physpoke $option: $got"
    else
        miss "xp $word after physpoke $option: $got, expected $expected"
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
    miss "physpoke into kernel RAM: got '${refused:-nothing}'"
fi

# --------------------------------------------------------------------- end
step "quit"
monitor quit
exec 7>&-
emulator_ended() { ! kill -0 "$qemu_pid" 2>/dev/null; }
wait_for "$READ_LIMIT" emulator_ended || true
stop_emulator
echo "screens kept in $work/run/screens"
step "done"
[ "$failed" -eq 0 ] || show_serial
echo "systest: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
