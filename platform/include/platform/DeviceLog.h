// The platform's device log.
//
// `log_print` writes one line per call (here: to standard error, with the
// level and the calling thread). `log_printf` is the formatted variant the NFC
// service uses: it formats into 129 bytes, so a line is cut at 128
// characters, and on a format error it logs the raw format at level 0.
//
// Tests install a capture hook to read exactly which lines went out, in order.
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
