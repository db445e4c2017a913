// The text library's fatal checks inside the database service. The library
// ends the process through its context's fatal handler; the service installs
// one that logs the check's code and then takes the crash path of the bridge
// (kavroAssertFail), so every fatal check in velm leaves the same
// "KAVRO Crashed @ file, line, function" line before the process aborts.
#pragma once

#include <cstdint>

// The handler: logs "Text library fatal error: CODE" at level 0, then the
// crash line with the check's file and line and "FatalError" as function.
[[noreturn]] void crashOnTextFatal(int32_t code, const char* file, int32_t line);

// Installs crashOnTextFatal as the library context's fatal handler.
void installTextCrashPath();
