#!/usr/bin/env bash
# cppcheck and clang-tidy on the product code (not the tests), with a short,
# deliberate list of checks; any finding fails. Both read the compile commands
# of the sanitizer build's configuration (preset "sanitize", configured here,
# not built).
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib.sh
need cmake g++ libgtest-dev libgmock-dev cppcheck clang-tidy-14
install_needed

product_dirs=(epdtool sim record unitrec fbanim physpoke)
cmake --preset sanitize >/dev/null
db=build-asan/compile_commands.json

# cppcheck: its warning and performance checks (the ARM build checks format
# portability with -Wformat). cppcheck 2.10 forgets [[noreturn]] when a GNU
# format attribute follows it, so GNU attributes are hidden from it.
filters=()
for dir in "${product_dirs[@]}"; do filters+=("--file-filter=$dir/*"); done
check "cppcheck: ${product_dirs[*]}" \
  cppcheck --project="$db" "${filters[@]}" -D'__attribute__(x)=' \
    --enable=warning,performance --inline-suppr --quiet --error-exitcode=1 -j"$jobs"

# clang-tidy:
#  bugprone-*            common mistakes (but not the style-only parameter order
#                        and implicit narrowing checks, noisy in register code)
#  clang-analyzer-*      the path-sensitive analyser: core, C++, POSIX, dead stores
#  performance-*         needless copies (but not the int-to-pointer casts that
#                        mapped windows and the model's addresses are made of)
#  misc-redundant-expression, misc-unused-using-decls, misc-definitions-in-headers
#  bugprone-unused-return-value for the system and file calls whose failure
#                        loses data or leaves a wrong state: every result is
#                        checked or explicitly dropped with (void)
checks='-*,bugprone-*,-bugprone-easily-swappable-parameters,-bugprone-narrowing-conversions,'
checks+='clang-analyzer-core.*,clang-analyzer-cplusplus.*,clang-analyzer-unix.*,clang-analyzer-deadcode.*,'
checks+='performance-*,-performance-no-int-to-ptr,'
checks+='misc-redundant-expression,misc-unused-using-decls,misc-definitions-in-headers'
checked='::open;::openat;::close;::read;::write;::pread;::pwrite;::lseek;::fsync;::ftruncate;::mmap;::munmap;'
checked+='::rename;::renameat;::unlink;::dup;::dup2;::pipe;::ioctl;::mkstemp;'
checked+='::fopen;::fclose;::fread;::fwrite;::std::fopen;::std::fclose;::std::fread;::std::fwrite'
config="{Checks: '$checks', WarningsAsErrors: '*', CheckOptions: [{key: bugprone-unused-return-value.CheckedFunctions, value: '$checked'}]}"

sources=$(for dir in "${product_dirs[@]}"; do ls "$PWD/$dir"/*.cpp; done)
header_filter="^$PWD/($(IFS='|'; echo "${product_dirs[*]}"))/"
# Compile commands come from g++: clang does not know all of its warning options.
tidy() {
  echo "$sources" | xargs -P"$jobs" -n4 clang-tidy-14 -p build-asan --quiet \
    --extra-arg=-Wno-unknown-warning-option --header-filter="$header_filter" --config="$config" 2>&1 |
    sed '/^[0-9]* warnings\? generated\.$/d'  # the count of what the filters hid
}
check "clang-tidy: $(echo "$sources" | wc -l) files" tidy
report static-checks
