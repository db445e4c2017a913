// A log file on the SD card ("/media/usd/" under the platform root), used by
// the immunity test: a header "NFC UMD Logging: <time>" in mode "w", one
// "<time>: <text>" line per entry, "<time>: closing log" at the end. Times
// are the local time as asctime gives it, without its line end, or
// "<time unknown>". Every line is flushed as it is written.
#pragma once

#include <cstdio>

// Opens "/media/usd/" + name (a device path of at most 127 characters) with
// `mode`; null after logging "Could not open file %s for logging: %s".
FILE* LogSDInit(const char* name, const char* mode);
// 0, or -1 when the entry could not be written. A null handle is an
// assertion failure.
int LogSDEntry(FILE* handle, const char* text);
// Writes the closing line and closes. A null handle is an assertion failure.
void LogSDClose(FILE* handle);
