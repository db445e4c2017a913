// Handlers of the secure-element lock and wipe.
// Not served by this build: each answers 12 (not supported) in its reply
// layout.
#include "NfcHandlers.h"

#include "FamilyInit.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/NfcLog.h"

int32_t sEWipeHandlerImpl(uint32_t)
{
    return kNfcStatusNotSupported;
}

int32_t sESetWipeApplicationInfoHandlerImpl(uint32_t, uint8_t* const*, const int32_t*, int32_t)
{
    NFC_LOG(kNfcLogError, "sESetWipeApplicationInfoHandlerImpl has been deprecated and is no longer supported.");
    return kNfcStatusNoLongerSupported;
}

NfcByteArraysResult* sEGetWipeApplicationInfoHandlerImpl(uint32_t)
{
    NFC_LOG(kNfcLogError, "sEGetWipeApplicationInfoHandlerImpl has been deprecated and is no longer supported.");
    return nullptr;
}

void checkSecureElementLock()
{
}

void wipeSecureElementOnSignal()
{
}
