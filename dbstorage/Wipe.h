// Zeroing of key material that the compiler may not drop.
#pragma once

#include <cstddef>
#include <string.h>

inline void wipeBytes(void* bytes, size_t length)
{
    if (bytes != nullptr && length > 0)
        explicit_bzero(bytes, length);
}
