# shellcheck shell=bash
# Sourced by the project's scripts: installing what is missing, counting checks.
#
#   need PACKAGE...     note Debian packages the script needs (name:armhf for ARM ones)
#   install_needed      install, in one apt-get call, those that are not installed yet,
#                       saying so in one line; as a non-root user without sudo it
#                       prints the apt-get line to run and fails
#   apt_update [armhf]  refresh the package lists once per script (with armhf
#                       added as a foreign architecture first when asked)
#   unpack_debs DIR PACKAGE...   download the packages (name:armhf for ARM
#                       ones) and unpack them below DIR, without installing
#                       them; nothing is done when DIR already holds them
#   While another apt-get or dpkg holds the package manager's lock, these wait
#   for it, saying so once, for up to $APT_LOCK_WAIT seconds (default 600),
#   then give up with a message naming the wait.
#
#   check DESCRIPTION COMMAND...   runs the command; "ok: DESCRIPTION" or
#                       "FAILED: DESCRIPTION" and a count either way
#   pass DESCRIPTION / fail DESCRIPTION   count a result decided by the caller
#   report NAME         prints "NAME: N passed, N failed"; fails if any failed
#
#   jobs                parallel build and test jobs: $JOBS, else every processor

# shellcheck disable=SC2034  # read by the scripts that source this
jobs=${JOBS:-$(nproc)}

_needed=()
_apt_updated=0
_sudo=()

need() {
    _needed+=("$@")
}

# A package without an architecture is this machine's (or one for all);
# the ARM one of a name installed for both does not count for it.
_installed() {
    local arch
    case $1 in
        *:*) arch=${1##*:} ;;
        *) arch="$(dpkg --print-architecture)|all" ;;
    esac
    dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null |
        grep -qxE "install ok installed ($arch)"
}

# Root runs apt-get itself; anyone else through sudo, when there is one.
_as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "needs root: $*" >&2
        return 1
    fi
}

apt_lock_wait=${APT_LOCK_WAIT:-600}
# What apt-get and dpkg say when another process holds their lock.
_lock_held='Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock|locked by another process'

# Runs a package manager command as root; while it fails because another
# process holds the lock, runs it again each second, up to $apt_lock_wait
# seconds in all. apt-get also waits by itself (DPkg::Lock::Timeout) for the
# dpkg lock; its lists' lock and dpkg's own are waited for here.
_with_lock() {
    local started=$SECONDS errors status said=0
    errors=$(mktemp) || return 1
    while true; do
        _as_root "$@" 2>"$errors" && status=0 || status=$?
        if [ "$status" -eq 0 ] || ! grep -qE "$_lock_held" "$errors"; then
            cat "$errors" >&2
            rm -f "$errors"
            return "$status"
        fi
        if [ $((SECONDS - started)) -ge "$apt_lock_wait" ]; then
            cat "$errors" >&2
            echo "gave up after waiting ${apt_lock_wait} s for the package manager's lock:" \
                 "another apt-get or dpkg kept it (APT_LOCK_WAIT sets the wait)" >&2
            rm -f "$errors"
            return "$status"
        fi
        if [ "$said" -eq 0 ]; then
            echo "waiting for the package manager's lock, held by another apt-get or dpkg (up to ${apt_lock_wait} s) ..." >&2
            said=1
        fi
        sleep 1
    done
}

apt_update() {
    if [ "${1:-}" = armhf ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
        _with_lock dpkg --add-architecture armhf || return 1
        _apt_updated=0
    fi
    [ "$_apt_updated" -eq 1 ] && return 0
    _with_lock apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" update -qq || return 1
    _apt_updated=1
}

install_needed() {
    local missing=() p
    for p in "${_needed[@]}"; do
        _installed "$p" || missing+=("$p")
    done
    _needed=()
    [ ${#missing[@]} -eq 0 ] && return 0

    if [ "$(id -u)" != 0 ] && ! command -v sudo >/dev/null; then
        echo "missing packages; as root run: apt-get install ${missing[*]}" >&2
        return 1
    fi
    echo "installing missing Debian packages: ${missing[*]}"
    local arch=
    case " ${missing[*]}" in *:armhf*) arch=armhf ;; esac
    export DEBIAN_FRONTEND=noninteractive
    apt_update ${arch:+"$arch"} || return 1
    _with_lock apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# Target libraries that only the tests link statically: unpacked, not
# installed, since an installed armhf library brings the multiarch libc6:armhf
# along, whose loader path then mixes with the cross toolchain's C library
# under qemu-arm -L.
unpack_debs() {
    local dir=$1 p
    shift
    [ "$(cat "$dir/.packages" 2>/dev/null)" = "$*" ] && return 0
    rm -rf "$dir"
    mkdir -p "$dir/debs"
    if ! (cd "$dir/debs" && apt-get download -o APT::Sandbox::User=root -qq "$@" 2>/dev/null); then
        case " $*" in *:armhf*) apt_update armhf ;; *) apt_update ;; esac || return 1
        (cd "$dir/debs" && apt-get download -o APT::Sandbox::User=root -qq "$@") || return 1
    fi
    for p in "$dir"/debs/*.deb; do
        dpkg-deb -x "$p" "$dir" || return 1
    done
    echo "$*" >"$dir/.packages"
}

checks_passed=0
checks_failed=0

pass() {
    checks_passed=$((checks_passed + 1))
    echo "ok: $*"
}

fail() {
    checks_failed=$((checks_failed + 1))
    echo "FAILED: $*"
}

check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

report() {
    echo "$1: $checks_passed passed, $checks_failed failed"
    [ "$checks_failed" -eq 0 ]
}
