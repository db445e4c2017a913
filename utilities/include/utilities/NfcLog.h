// Log and trace conventions of the NFC service.
//
// Every line goes to the platform's formatted log (cut at 128 characters,
// no level filter). Levels: 1 trace, 2 error, 3 information.
//
// Handlers trace entry ("-> name(arguments)") and exit ("<- name"); each
// stack call is traced before (">> call(arguments)") and after ("<< call",
// or "<< call:result"). An error report is "File: %s, Line: %u" at level 1
// followed by the message at level 2; a handler's status error puts
// "Error: %u" with the status between the two.
#pragma once

#include "platform/DeviceLog.h"

inline constexpr unsigned kNfcLogTrace = 1;
inline constexpr unsigned kNfcLogError = 2;
inline constexpr unsigned kNfcLogInfo = 3;

#define NFC_LOG(level, ...) log_printf((level), __VA_ARGS__)

#define NFC_TRACE_ENTER(arguments, ...) log_printf(kNfcLogTrace, "-> %s" arguments, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define NFC_TRACE_EXIT() log_printf(kNfcLogTrace, "<- %s", __func__)
#define NFC_TRACE_CALL(call, ...) log_printf(kNfcLogTrace, ">> " call __VA_OPT__(, ) __VA_ARGS__)
#define NFC_TRACE_CALL_DONE(name) log_printf(kNfcLogTrace, "<< %s", (name))
#define NFC_TRACE_CALL_RESULT(name, result) log_printf(kNfcLogTrace, "<< %s:%u", (name), static_cast<unsigned>(result))

#define NFC_FILE_LINE() log_printf(kNfcLogTrace, "File: %s, Line: %u", __FILE__, static_cast<unsigned>(__LINE__))

#define NFC_ERROR(...)                                                                                                 \
    do {                                                                                                               \
        NFC_FILE_LINE();                                                                                               \
        log_printf(kNfcLogError, __VA_ARGS__);                                                                         \
    } while (0)

#define NFC_STATUS_ERROR(status, ...)                                                                                  \
    do {                                                                                                               \
        NFC_FILE_LINE();                                                                                               \
        log_printf(kNfcLogError, "Error: %u", static_cast<unsigned>(status));                                          \
        log_printf(kNfcLogError, __VA_ARGS__);                                                                         \
    } while (0)
