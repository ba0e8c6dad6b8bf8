#!/usr/bin/env bash
# The whole host test suite built with AddressSanitizer (leak checking on) and
# UndefinedBehaviorSanitizer (-fno-sanitize-recover=undefined): every program
# the tests start, epdtool-sim's runs included, is instrumented. A report ends
# that program with status 86 and the report on standard error, so the test
# that ran it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
need cmake g++ libgtest-dev libgmock-dev
install_needed

# The device-node double is preloaded into the tools under test, ahead of the
# sanitizer runtime; it is built uninstrumented, so the order does no harm.
export ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:exitcode=86:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86

cmake --preset sanitize
cmake --build --preset sanitize -j"$jobs"
ctest --preset sanitize -j"$jobs"
