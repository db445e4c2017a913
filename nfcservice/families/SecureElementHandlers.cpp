// Handlers of the secure elements.
// Not served by this build: each answers 12 (not supported) in its reply
// layout.
#include "NfcHandlers.h"

#include "FamilyInit.h"
#include "nfcservice/NfcProtocol.h"

NfcSeInfoResult* getSEInfoHandlerImpl(uint32_t, int32_t)
{
    return nfcNewResult<NfcSeInfoResult>(kNfcStatusNotSupported);
}

int32_t setSEPolicyHandlerImpl(uint32_t, int32_t, int32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* openSEConnectionHandlerImpl(uint32_t, int32_t, uint8_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t closeSEConnectionHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcBytesResult* getISO7816ATRHandlerImpl(uint32_t, int32_t)
{
    return nfcNewResult<NfcBytesResult>(kNfcStatusNotSupported);
}

NfcValueResult* openISO7816LogicalChannelHandlerImpl(uint32_t, int32_t, const uint8_t*, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t closeISO7816LogicalChannelHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcBytesResult* exchangeISO7816APDUHandlerImpl(uint32_t, int32_t, const uint8_t*, int32_t, int32_t)
{
    return nfcNewResult<NfcBytesResult>(kNfcStatusNotSupported);
}

NfcValueResult* addSEEventListenerHandlerImpl(uint32_t, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t removeSEEventListenerHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

void InitSE()
{
}
