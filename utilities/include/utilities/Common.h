// The array rule of the request handlers and the service's allocation entry
// points.
#pragma once

#include <cstdint>
#include <cstdlib>

// An array argument is valid when it is present with a length other than -1,
// or absent with length -1. Handlers answer 17 for an invalid array and then
// treat -1 as 0.
inline bool arrayValid(const void* pointer, int32_t length)
{
    return pointer != nullptr ? length != -1 : length == -1;
}

// Plain heap allocation for the service's own records.
inline void* DriverMalloc(size_t size)
{
    return std::malloc(size);
}

inline void DriverFree(void* pointer)
{
    std::free(pointer);
}
