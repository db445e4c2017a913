/*
 * Sends the stack's trace messages, buffer dumps and failed assertions to the service log. Both
 * trace functions translate the level through one shared mapping and prefix the line with the tag.
 * A failed assertion is logged first and then ends the process.
 */
#include "opennfc_hal_runtime/Porting.h"

#include "utilities/HexText.h"
#include "utilities/NfcLog.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

unsigned logLevelOf(uint32_t traceLevel)
{
    switch (traceLevel) {
    case 1:
    case 2:
        return 3;
    case 3:
        return 2;
    default:
        return 0;
    }
}

} // namespace

void CDebugPrintTrace(const char* tag, uint32_t traceLevel, const char* format, va_list args)
{
    if (format == nullptr)
        return;
    // The tag is text, not format: a '%' in it stays a '%'.
    std::string escapedTag;
    for (const char* c = tag != nullptr ? tag : ""; *c != '\0'; ++c) {
        escapedTag += *c;
        if (*c == '%')
            escapedTag += '%';
    }
    // The literal counts 6 characters, and the final 1 is the terminator. Tag "A%" is escaped to 3
    // characters, so with format "x=%d" the size is 6 + 3 + 4 + 1 = 14.
    size_t size = std::strlen("LOG : ") + escapedTag.size() + std::strlen(format) + 1;
    char* combined = static_cast<char*>(std::malloc(size));
    if (combined == nullptr)
        return;
    std::snprintf(combined, size, "LOG %s: %s", escapedTag.c_str(), format);
    log_vprintf(logLevelOf(traceLevel), combined, args);
    std::free(combined);
}

void CDebugPrintTraceBuffer(const char* tag, uint32_t traceLevel, const uint8_t* buffer, uint32_t length)
{
    // hexString logs "Could not allocate trace buffer" when it has none.
    char* text = hexString(buffer, length);
    if (text == nullptr)
        return;
    // The text is passed as an argument, so a '%' in the tag needs no escaping here.
    log_printf(logLevelOf(traceLevel), "LOG %s: %s", tag != nullptr ? tag : "", text);
    std::free(text);
}

void CDebugAssert(const char* file, uint32_t line, bool flag)
{
    if (flag)
        return;
    log_printf(kNfcLogError, "NFC HAL Assertion Failure: %s, %u", file != nullptr ? file : "", line);
    std::abort();
}
