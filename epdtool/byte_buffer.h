// Heap buffers for flash data, owned by the function that allocates them.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "fatal.h"

// How a failed allocation ends the run: the error report "[<step>] !!!
// ERROR: no memory for <buffer>", or, for a buffer whose allocation the
// tool checks as a condition it cannot go on without, the assertion report
// of `site`.
struct no_memory {
    const char *step;
    const char *buffer;
    const fatal_site *site = nullptr;
};

// `size` bytes, not cleared; never null: when the memory is not there the
// run ends as `failure` says.
inline std::unique_ptr<char[]> allocate_bytes(int size, const no_memory &failure)
{
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<std::size_t>(size)]);
    if (bytes)
        return bytes;
    if (failure.site != nullptr)
        fatal_check(false, *failure.site);
    error_report("[%s] !!! ERROR: no memory for %s", failure.step, failure.buffer);
}
