/*
 * Releases result records together with the buffers they own, and builds the driver-information
 * record; each free function accepts null, so a failed allocation can be passed straight on.
 */
#include "NfcHandlers.h"

#include <cstdlib>

void nfcFreeResult(NfcBytesResult* record)
{
    if (record == nullptr)
        return;
    std::free(record->bytes.data);
    std::free(record);
}

void nfcFreeResult(NfcNdefRecordResult* record)
{
    if (record == nullptr)
        return;
    std::free(record->first.data);
    std::free(record->second.data);
    std::free(record->third.data);
    std::free(record);
}

void nfcFreeResult(NfcSeInfoResult* record)
{
    if (record == nullptr)
        return;
    std::free(record->description);
    std::free(record);
}

void nfcFreeResult(NfcByteArraysResult* record)
{
    if (record == nullptr)
        return;
    if (record->arrays != nullptr) {
        // The entries' buffers go first, because the array holding their pointers is freed right
        // after; a count of zero or less frees no entry.
        for (int32_t i = 0; i < record->count; ++i)
            std::free(record->arrays[i].data);
    }
    std::free(record->arrays);
    std::free(record);
}

NfcDriverInfoResult* getNFCDriverInfoHandlerImpl()
{
    auto* record = nfcNewResult<NfcDriverInfoResult>(0);
    if (record != nullptr) {
        record->major = 1;
        record->minor = 0;
    }
    return record;
}
