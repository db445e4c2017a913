// Levelled printf-style log and the crash path of the bridge library.
//
// Levels: 0 failures, warnings and fatal causes; 2 stale handles; 3 progress
// and traces. A line above the current level costs one comparison.
//
// In the NFC service's build (KAVRO_NFC_BUILD) every call goes to the
// platform's formatted log without a level filter; setLogLevel only records
// the value and getLogLevel returns it, each logging at level 2 that levels
// are not supported.
#pragma once

#include <cstdarg>
#include <cstdint>

void logPrint(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int logPrintV(uint32_t level, const char* format, va_list args);

void setLogLevel(uint32_t level);
uint32_t getLogLevel();

// Ends the process: calls the assert hook when one is set, then bridgeCrash.
[[noreturn]] void kavroAssertFail(const char* file, int line, const char* function);
// Logs "KAVRO Crashed @ file, line, function" at level 0 and aborts.
[[noreturn]] void bridgeCrash(const char* file, int line, const char* function);

// The assert hook: a function of one pointer-sized argument, and that argument.
using KavroAssertHook = void (*)(void* argument);
extern KavroAssertHook g_kavroAssertHook;
extern void* g_kavroAssertHookArgument;

// Every fatal check has this shape: the cause at level 0, then the crash path
// naming the operation in which the check stands.
#define KAVRO_FATAL(function, ...)                                                                                     \
    do {                                                                                                               \
        logPrint(0, __VA_ARGS__);                                                                                      \
        kavroAssertFail(__FILE__, __LINE__, function);                                                                 \
    } while (0)
