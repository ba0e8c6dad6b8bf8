#!/usr/bin/env bash
# scripts/lib.sh's installs wait while another process holds the package
# manager's lock, then go on; they give up after the limit with a message
# that says why, and fail at once on any other error.  apt-get, dpkg,
# dpkg-query and id are stand-ins on PATH: nothing is installed or locked.
#
#   lib_lock_test.sh <scripts/lib.sh>
set -uo pipefail

lib=$1
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
export FAKE_DIR=$scratch

# apt-get refuses with apt's own lock message as many times as $FAKE_DIR/held
# says; then an install fails when $FAKE_DIR/outcome says "broken", anything
# else succeeds.  Every call is logged.
cat >"$scratch/bin/apt-get" <<'EOT'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_DIR/calls"
held=$(cat "$FAKE_DIR/held")
if [ "$held" -gt 0 ]; then
    echo $((held - 1)) >"$FAKE_DIR/held"
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
    exit 100
fi
if [ "$(cat "$FAKE_DIR/outcome")" = broken ] && [ "${3:-}" = install ]; then
    echo "E: Unable to locate package no-such-package" >&2
    exit 100
fi
exit 0
EOT
printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/dpkg-query"  # nothing is installed
printf '#!/bin/sh\necho amd64\n' >"$scratch/bin/dpkg"
printf '#!/bin/sh\necho 0\n' >"$scratch/bin/id"
chmod +x "$scratch/bin"/*

# Runs need + install_needed with the lock held `held` times; leaves the
# status, standard error and the apt-get calls in $status, $err, $calls.
install_with() {
    local held=$1 outcome=$2 wait=$3
    echo "$held" >"$scratch/held"
    echo "$outcome" >"$scratch/outcome"
    : >"$scratch/calls"
    err=$(
        export PATH=$scratch/bin:$PATH APT_LOCK_WAIT=$wait
        # shellcheck source=scripts/lib.sh
        . "$lib"
        need some-package
        install_needed 2>&1 >/dev/null
    )
    status=$?
    calls=$(cat "$scratch/calls")
}

failed=0
expect() {
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what (status $status)"
        printf '  stderr: %s\n' "$err"
        printf '  calls: %s\n' "$calls"
        failed=1
    fi
}
count() { grep -c -- "$1" <<<"$2"; }

# Held for the update's first try: it waits, says so once, goes on.
install_with 1 fine 30
expect "a held lock is waited for" test "$status" -eq 0
expect "the wait is said once" test "$(count "waiting for the package manager's lock" "$err")" -eq 1
expect "update tried twice, install once" \
    test "$(count ' update ' "$calls")" -eq 2 -a "$(count ' install ' "$calls")" -eq 1
expect "apt-get waits for dpkg's lock itself" \
    test "$(count '^apt-get -o DPkg::Lock::Timeout=30 ' "$calls")" -eq 3

# Held for good: it gives up at the limit and says why.
started=$SECONDS
install_with 1000 fine 1
expect "a lock never freed fails" test "$status" -ne 0
expect "giving up is explained" grep -q "gave up after waiting 1 s for the package manager's lock" <<<"$err"
expect "giving up comes at the limit" test $((SECONDS - started)) -le 10
expect "no install is tried" test "$(count ' install ' "$calls")" -eq 0

# Another error is no reason to wait.
install_with 0 broken 30
expect "another error fails" test "$status" -ne 0
expect "another error is shown" grep -q "Unable to locate package" <<<"$err"
expect "another error is not waited on" test "$(count "waiting" "$err")" -eq 0 -a "$(count ' install ' "$calls")" -eq 1

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "installs wait for the lock, give up at the limit, and fail at once on other errors"
