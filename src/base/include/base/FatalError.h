// The one crash path of the text and graphics libraries. A condition after
// which the library cannot go on calls FatalError with a code and its source
// position; the context's fatal handler (if any) sees the three values, then
// the process ends.
#pragma once

#include <cstdint>

using TFatalHandler = void (*)(int32_t code, const char* file, int32_t line);

// Calls the context's fatal handler, then ends the process with std::abort().
// A handler may leave by throwing (tests do); it must not return normally if
// the caller relies on FatalError not returning -- FatalError aborts then.
[[noreturn]] void FatalError(int32_t code, const char* file, int32_t line);

// What the pool allocator's leak check reports: this header's path and the
// fixed line below, so a handler can tell a leak from every other fatal call.
static constexpr const char kFatalErrorHeaderPath[] = __FILE__;
constexpr int32_t kLeakFatalCode = -2;
constexpr int32_t kLeakFatalLine = 140;
