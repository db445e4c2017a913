// Handlers of peer-to-peer connections.
// Not served by this build: each answers 12 (not supported) in its reply
// layout. Its start-up sets up the lists, of which the coarse timers serve
// the other families already.
#include "NfcHandlers.h"

#include "FamilyInit.h"
#include "P2PLists.h"
#include "nfcservice/NfcProtocol.h"

NfcValueResult* p2PConnectHandlerImpl(uint32_t, int32_t, const uint16_t*, int32_t, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

NfcValueResult* p2PWriteHandlerImpl(uint32_t, int32_t, const uint8_t*, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

NfcValueResult* p2PReadHandlerImpl(uint32_t, int32_t, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t p2PStopConnectAttemptHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

int32_t p2PCloseConnectionHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcValueResult* p2PGetConfigurationHandlerImpl(uint32_t, int32_t, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

void P2PInit()
{
    P2PListsInit();
}
