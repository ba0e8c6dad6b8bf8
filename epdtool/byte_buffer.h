// Heap buffers for flash data, owned by the function that allocates them.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

// `size` bytes, not cleared; null when the memory is not there.
inline std::unique_ptr<char[]> allocate_bytes(int size)
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<std::size_t>(size)]);
}
