/*
 * Sends the text library's fatal errors to the log, then to kavroAssertFail, once
 * installTextCrashPath has registered the handler.
 */
#include "dbservice/TextCrashPath.h"

#include "base/LibraryContext.h"
#include "util/Log.h"

void crashOnTextFatal(int32_t code, const char* file, int32_t line)
{
    logPrint(0, "Text library fatal error: %d", static_cast<int>(code));
    kavroAssertFail(file, static_cast<int>(line), "FatalError");
}

void installTextCrashPath()
{
    SetFatalHandler(crashOnTextFatal);
}
