// Handlers of ISO 14443 exchanges, target emulation and plain exchanges.
// Not served by this build: each answers 12 (not supported) in its reply
// layout.
#include "NfcHandlers.h"

#include "nfcservice/NfcProtocol.h"

NfcBytesResult* exchangeISO14443DataHandlerImpl(uint32_t, int32_t, const uint8_t*, int32_t, int32_t)
{
    return nfcNewResult<NfcBytesResult>(kNfcStatusNotSupported);
}

NfcBytesResult* exchangePlainDataHandlerImpl(uint32_t, int32_t, const uint8_t*, int32_t, int32_t)
{
    return nfcNewResult<NfcBytesResult>(kNfcStatusNotSupported);
}

NfcValueResult* startISO14443ATargetEmulationHandlerImpl(uint32_t, const uint8_t*, int32_t, const uint8_t*, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

NfcValueResult* startISO14443BTargetEmulationHandlerImpl(uint32_t, const uint8_t*, int32_t, uint8_t, uint8_t,
                                                         const uint8_t*, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t sendISO14443ResponseHandlerImpl(uint32_t, int32_t, const uint8_t*, int32_t)
{
    return kNfcStatusNotSupported;
}

int32_t stopISO14443TargetEmulationHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}
