// The platform's device log.
//
// `log_print` writes one line per call (here: to standard error, with the
// level and the calling thread). `log_printf` is the formatted variant the NFC
// service uses: it formats into 129 bytes, so a line is cut at 128
// characters, and on a format error it logs the raw format at level 0.
//
// The echo to standard error never waits on its reader: on a pipe or a
// socket that is full the line is dropped and counted, and the next line that
// goes out is preceded, in the same write, by "[0] <thread> log lines
// dropped: N". Lines go out whole or not at all. Regular files and terminals
// are written as always. A pipe on standard error is held open by a private
// non-blocking descriptor of its own until standard error names another file.
//
// Tests install a capture hook to read exactly which lines were logged, in
// order: it sees every line, whether the echo dropped it or not (and never the
// report of dropped lines).
#pragma once

#include <cstdarg>

extern "C" {
void log_print(unsigned level, const char* text);
void log_printf(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_vprintf(unsigned level, const char* format, va_list args);
}

// Receives every line (level, text without newline) after it was written.
// Called on the logging thread; the hook must be thread-safe.
using DeviceLogHook = void (*)(unsigned level, const char* text, void* context);

// Installs (or with nullptr removes) the capture hook.
void setDeviceLogHook(DeviceLogHook hook, void* context);

// When false, lines go only to the hook and not to standard error (tests that
// log megabytes keep their output readable). Default true; the environment
// variable KAVRO_LOG_QUIET=1 starts it false.
void setDeviceLogEcho(bool echo);
