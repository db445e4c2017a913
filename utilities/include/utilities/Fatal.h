// The NFC service's two fatal paths.
//
// Unexpected failure: "File: %s, Line: %u" (level 1), "UNEXPECTED FAILURE "
// and the message (level 2), logworthy(tag "F...", 33, 2), fatalError's
// "File: %s, Line: %u" and "Aborting....", abort.
// Assertion failure: "File: %s, Line: %u", "ASSERTION FAILURE: " (level 2),
// "File: %s, Line: %u" again, "Condition: " and the condition text (level 2),
// logworthy(tag "A...", 33, 2), abort.
#pragma once

// The category under which the service records its tags with logworthy.
inline constexpr int kNfcLogworthyCategory = 33;
inline constexpr int kFatalLogworthyLevel = 2;

[[noreturn]] void nfcUnexpectedFailure(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void nfcAssertionFailure(const char* file, unsigned line, const char* condition);

#define NFC_UNEXPECTED_FAILURE(...) nfcUnexpectedFailure(__FILE__, static_cast<unsigned>(__LINE__), __VA_ARGS__)
#define NFC_ASSERT(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            nfcAssertionFailure(__FILE__, static_cast<unsigned>(__LINE__), #condition);                                \
    } while (0)

// Logs its own "File: %s, Line: %u" and "Aborting....", and returns; the
// caller aborts.
void fatalError();

// A tag of at most 15 characters for logworthy: the prefix, the line in
// lower-case hex, then as much of the file path before its first '.' as fits,
// and what follows the dot, cut to 15 characters ("F31fcommon.cpp").
// The text lives in a buffer of the calling thread, valid until its next call.
const char* formatAssertText(const char* prefix, const char* file, unsigned line);
