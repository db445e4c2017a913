// Handlers of the UICC.
// Not served by this build: each answers 12 (not supported) in its reply
// layout.
#include "NfcHandlers.h"

#include "FamilyInit.h"
#include "nfcservice/NfcProtocol.h"

NfcValueResult* getUICCActivationStatusHandlerImpl(uint32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t activateUICCLinkHandlerImpl(uint32_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* addUICCEventListenerHandlerImpl(uint32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t removeUICCEventListenerHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

int32_t setUICCBatteryOffAccessHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* getUICCBatteryOffAccessHandlerImpl(uint32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t setUICCModeHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* getUICCModeHandlerImpl(uint32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t setUICCTechnologyTypeHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* getUICCTechnologyTypeHandlerImpl(uint32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t setUICCPolicyHandlerImpl(uint32_t, int32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* getUICCPolicyHandlerImpl(uint32_t, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

void InitUICC()
{
}
