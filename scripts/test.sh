#!/usr/bin/env bash
# Builds everything in the host preset (build/, warnings as errors) and runs
# every test. After ./scripts/demo.sh it builds only what the demo left out.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

# dpkg-dev: Debian's hardening flags (dpkg-buildflags); groff: the manual
# page lint; sigrok-cli and gtkwave: the dump read by both; bash-completion:
# the completion test
need cmake g++ make dpkg-dev libgtest-dev libgmock-dev groff-base sigrok-cli gtkwave bash-completion
need libcapstone-dev  # the disassembler of the bus trap harness (tests/bustrap)
need btrfs-progs xfsprogs  # read's output on copy-on-write filesystems, on loop devices
install_needed
cmake --preset host
cmake --build --preset host -j"$jobs"
ctest --preset host -j"$jobs"
