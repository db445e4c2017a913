// Handlers of NFC features, REF_IOH control and emulation changes.
// Not served by this build: each answers 12 (not supported) in its reply
// layout.
#include "NfcHandlers.h"

#include "FamilyInit.h"
#include "nfcservice/NfcProtocol.h"

int32_t setEnabledNFCServicesHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* getEnabledNFCServicesHandlerImpl(uint32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

NfcValueResult* registerForNFCServiceChangesHandlerImpl(uint32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t deregisterForNFCServiceChangesHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* registerForEmulationChangeHandlerImpl(uint32_t, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t deregisterForEmulationChangeHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

int32_t refIohControlHandlerImpl(uint32_t, uint8_t)
{
    return kNfcStatusNotSupported;
}

int32_t ApplyNfcFeatures(uint32_t)
{
    return kNfcStatusSuccess;
}
