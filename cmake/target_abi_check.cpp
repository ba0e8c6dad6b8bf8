// Compiled with the project's own flags on every build: a 32-bit target
// without 64-bit file offsets and time refuses files above 2 GiB, fails fstat
// with EOVERFLOW and cannot map physical addresses above 2 GiB through off_t.
#include <ctime>
#include <sys/types.h>

static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits: build with _TIME_BITS=64");
