// Handlers of detection, card connections and the field, detection-error and unknown-card listeners.
// Not served by this build: each answers 12 (not supported) in its reply
// layout.
#include "NfcHandlers.h"

#include "FamilyInit.h"
#include "nfcservice/NfcProtocol.h"

NfcValueResult* registerForDetectionTypesHandlerImpl(uint32_t, const uint8_t*, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t deregisterForDetectionHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

int32_t closeConnectionHandlerImpl(uint32_t, int32_t, uint8_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* registerForFieldEventHandlerImpl(uint32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t deregisterForFieldEventHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* registerForDetectionErrorHandlerImpl(uint32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t deregisterForDetectionErrorHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* registerForUnknownCardHandlerImpl(uint32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t deregisterForUnknownCardHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

void fillTagNameMap()
{
}

void registerInternalFieldListener()
{
}
