// The allocator the text services use inside the database service.
//
// Every connection opens its own collator per locale collation it uses, and
// collators are opened and used on the bridge's worker threads at once. The
// text library's default allocator refuses more than 0x3af000 bytes in use,
// which many connections with many collations would exhaust; the service
// therefore installs, once and before any request runs, a thread-safe heap
// allocator whose limit is the whole range the library can count.
//
// It is never replaced afterwards: a collator is freed through whatever
// allocator is current, so it must be the one that allocated it.
#pragma once

#include "base/Allocator.h"

inline constexpr int32_t kServiceAllocatorLimit = 0x7FFFFFFF;

// Installs the service allocator as the library context's allocator (once;
// later calls do nothing) and returns it.
TMallocAllocator* installServiceAllocator();
