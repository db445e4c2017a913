// Allocation entry points of the text and graphics libraries. Every object and
// buffer of these libraries comes from the allocator held in the process-wide
// context (base/LibraryContext.h), so a client can replace it (the font engine
// installs its own pool while it lives).
//
// Every pointer these return is aligned for any object (alignof(max_align_t)).
// Sizes are int32 byte counts; a negative size, or one the allocator cannot
// account for, gives null and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

void* MemAlloc(int32_t size);
void MemFree(void* p);
// The same operations under the names used for array and string buffers.
void* MemAllocBuffer(int32_t size);
void MemFreeBuffer(void* p);

// Base of the library's heap objects: `new` and `delete` go through
// MemAlloc/MemFree. `new` yields null when memory runs out (the constructor is
// then not run), so callers check the result instead of catching.
class TLibraryObject {
public:
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;
    // Placement forms, for objects built in storage the caller supplies.
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept { }
};
