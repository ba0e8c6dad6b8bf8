# Sourced by the project's scripts: installing what is missing.
#
#   need PACKAGE...     note Debian packages the script needs (name:armhf for ARM ones)
#   install_needed      install, in one apt-get call, those that are not installed yet,
#                       saying so in one line; as a non-root user without sudo it
#                       prints the apt-get line to run and fails

_needed=()

need() {
    _needed+=("$@")
}

_installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

install_needed() {
    local missing=() p
    for p in "${_needed[@]}"; do
        _installed "$p" || missing+=("$p")
    done
    _needed=()
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" != 0 ]; then
        if command -v sudo >/dev/null; then
            sudo=(sudo)
        else
            echo "missing packages; as root run: apt-get install ${missing[*]}" >&2
            return 1
        fi
    fi
    echo "installing missing Debian packages: ${missing[*]}"
    case " ${missing[*]}" in
        *:armhf*)
            dpkg --print-foreign-architectures | grep -qx armhf ||
                "${sudo[@]}" dpkg --add-architecture armhf
            ;;
    esac
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
