/*
 * Reports a fatal condition to the context's handler, if set, then aborts even if the handler
 * returns.
 */
#include "base/FatalError.h"

#include "base/LibraryContext.h"

#include <cstdlib>

void FatalError(int32_t code, const char* file, int32_t line)
{
    TFatalHandler handler = LibraryContextInstance()->GetFatalHandler();
    if (handler != nullptr)
        handler(code, file, line);
    std::abort();
}
