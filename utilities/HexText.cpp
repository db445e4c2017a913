/*
 * Turns bytes and 16-bit text into printable text for log lines. hexDump does the formatting into
 * a buffer it is given; hexString calls it with a new buffer large enough for the whole dump,
 * traceHexPerThread with a fixed buffer that each thread keeps and reuses. Only the result of
 * hexString is the caller's to free; the per-thread texts hold until that thread calls the same
 * function again.
 */
#include "utilities/HexText.h"

#include "utilities/CriticalLock.h"
#include "utilities/Fatal.h"
#include "utilities/NfcLog.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kNullText[] = "<NULL>";
constexpr char kEmptyText[] = "<EMPTY>";
constexpr size_t kTraceBufferSize = 128;
constexpr size_t kWideTextSize = 128;

// Guarded by the global lock until tlsKeyCreated is set.
pthread_key_t tlsKey;
bool tlsKeyCreated = false;

unsigned threadNumber()
{
    return static_cast<unsigned>(pthread_self());
}

// Called by pthreads when a thread with a buffer exits, with that buffer as argument.
void tlsDestructor(void* printBuff)
{
    log_printf(kNfcLogInfo, "Thread %x: TLS Destructor - freeing thread print buffer 0x%p", threadNumber(), printBuff);
    std::free(printBuff);
}

// The flag is read and set under the lock, so only one thread creates the key. Every user passes
// through here first and can then read tlsKey without the lock.
void createTlsKey()
{
    criticalLock();
    if (!tlsKeyCreated) {
        // The condition is logged as written: its spacing is part of the text.
        // clang-format off
        NFC_ASSERT(0 == pthread_key_create( &tlsKey, tlsDestructor ));
        // clang-format on
        tlsKeyCreated = true;
        log_printf(kNfcLogInfo, "Thread %x: Created TLS key: 0x%x", threadNumber(), static_cast<unsigned>(tlsKey));
    }
    criticalUnlock();
}

} // namespace

void hexDump(char* buff, size_t size, const uint8_t* data, size_t length)
{
    NFC_ASSERT(buff);
    // With no room even for a terminator, nothing is written.
    if (size == 0)
        return;
    if (data == nullptr) {
        // The placeholder is copied whole with its terminator, which takes 7 bytes, or replaced by
        // an empty string; it is never cut.
        if (size > sizeof kNullText - 1)
            std::memcpy(buff, kNullText, sizeof kNullText);
        else
            buff[0] = '\0';
        return;
    }
    if (length == 0) {
        if (size > sizeof kEmptyText - 1)
            std::memcpy(buff, kEmptyText, sizeof kEmptyText);
        else
            buff[0] = '\0';
        return;
    }
    // Each step needs two digits, a separator or '+', and the terminator.
    char* out = buff;
    size_t index = 0;
    // With size 8 and the bytes 01 02 03: "01" leaves 5, so a space follows; "02" leaves 2, so '+'
    // marks the cut. The result "01 02+" takes 7 bytes. A size below 4 gives an empty string.
    while (size >= 4) {
        *out++ = kHexDigits[data[index] >> 4];
        *out++ = kHexDigits[data[index] & 0xF];
        if (++index == length)
            break;
        size -= 3;
        if (size < 4) {
            *out++ = '+';
            break;
        }
        *out++ = ' ';
    }
    *out = '\0';
}

char* hexString(const uint8_t* data, size_t length)
{
    // Three characters a byte plus one keeps at least 4 in hand at the last byte, so hexDump never
    // cuts here. A length whose product would overflow gives size 0 and ends as a failed
    // allocation does.
    size_t size;
    if (data == nullptr)
        size = sizeof kNullText;
    else if (length == 0)
        size = sizeof kEmptyText;
    else if (length > (SIZE_MAX - 1) / 3)
        size = 0;
    else
        size = length * 3 + 1;
    char* text = size != 0 ? static_cast<char*>(std::malloc(size)) : nullptr;
    if (text == nullptr) {
        log_printf(kNfcLogError, "Could not allocate trace buffer");
        return nullptr;
    }
    hexDump(text, size, data, length);
    return text;
}

const char* traceHexPerThread(const uint8_t* data, size_t length)
{
    createTlsKey();
    char* printBuff = static_cast<char*>(pthread_getspecific(tlsKey));
    if (printBuff == nullptr) {
        printBuff = static_cast<char*>(std::malloc(kTraceBufferSize));
        if (printBuff == nullptr)
            return "<Out of memory>";
        log_printf(kNfcLogInfo, "Thread %x: malloc'd TLS print buffer 0x%p", threadNumber(),
                   static_cast<void*>(printBuff));
        // The condition is logged as written: its spacing is part of the text.
        // clang-format off
        NFC_ASSERT(0 == pthread_setspecific( tlsKey, printBuff ));
        // clang-format on
    }
    // 128 bytes hold 42 data bytes; from the 43rd on, the text ends in '+' after the 42nd.
    hexDump(printBuff, kTraceBufferSize, data, length);
    return printBuff;
}

const char* wideToAscii(const uint16_t* text)
{
    // The main, event-loop, signal and test threads log through it at once.
    thread_local char ascii[kWideTextSize];
    if (text == nullptr)
        return kNullText;
    // Keeps the low byte of each unit, so 0x0141 becomes 'A'. The loop stops at index 127 at the
    // latest, which leaves room for the terminator.
    size_t i = 0;
    for (; i < kWideTextSize - 1 && text[i] != 0; ++i)
        ascii[i] = static_cast<char>(text[i] & 0xFF);
    ascii[i] = '\0';
    return ascii;
}
