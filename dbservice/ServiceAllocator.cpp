#include "ServiceAllocator.h"

#include "base/LibraryContext.h"

#include <mutex>

TMallocAllocator* installServiceAllocator()
{
    // Never destroyed: collators may still be freed while the process exits.
    static TMallocAllocator* const allocator = new TMallocAllocator(kServiceAllocatorLimit);
    static std::once_flag installed;
    std::call_once(installed, [] { SetContextAllocator(allocator); });
    return allocator;
}
