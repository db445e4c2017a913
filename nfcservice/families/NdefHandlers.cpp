// Handlers of NDEF messages, records, virtual tags and tag operations.
// Not served by this build: each answers 12 (not supported) in its reply
// layout.
#include "Detection.h"
#include "NfcHandlers.h"

#include "nfcservice/NfcProtocol.h"

NfcValueResult* registerForNDEFMessageDetectionHandlerImpl(uint32_t, int32_t, const uint16_t*, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

NfcNdefMessageResult* readNDEFMessageHandlerImpl(uint32_t, int32_t, uint8_t, const uint16_t*, int32_t)
{
    return nfcNewResult<NfcNdefMessageResult>(kNfcStatusNotSupported);
}

NfcNdefRecordResult* readNDEFRecordHandlerImpl(uint32_t, int32_t, int32_t)
{
    return nfcNewResult<NfcNdefRecordResult>(kNfcStatusNotSupported);
}

NfcValueResult* createNDEFMessageHandlerImpl(uint32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t appendNDEFRecordHandlerImpl(uint32_t, int32_t, uint8_t, const uint16_t*, int32_t, const uint8_t*, int32_t,
                                    const uint8_t*, int32_t)
{
    return kNfcStatusNotSupported;
}

int32_t writeNDEFMessageHandlerImpl(uint32_t, int32_t, int32_t, uint8_t, uint8_t)
{
    return kNfcStatusNotSupported;
}

int32_t closeNDEFMessageHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcTwoValueResult* buildNDEFMessageHandlerImpl(uint32_t, const uint8_t*, int32_t)
{
    return nfcNewResult<NfcTwoValueResult>(kNfcStatusNotSupported);
}

NfcBytesResult* getNDEFMessageBytesHandlerImpl(uint32_t, int32_t)
{
    return nfcNewResult<NfcBytesResult>(kNfcStatusNotSupported);
}

NfcValueResult* createVirtualNDEFTagHandlerImpl(uint32_t, int32_t, const uint8_t*, int32_t, int32_t)
{
    return nfcNewResult<NfcValueResult>(kNfcStatusNotSupported);
}

int32_t startTagEmulationHandlerImpl(uint32_t, int32_t, uint8_t)
{
    return kNfcStatusNotSupported;
}

int32_t stopTagEmulationHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

int32_t eraseNDEFTagHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

int32_t lockNDEFTagHandlerImpl(uint32_t, int32_t)
{
    return kNfcStatusNotSupported;
}

NfcLockedResult* isNDEFTagLockedHandlerImpl(uint32_t, int32_t)
{
    return nfcNewResult<NfcLockedResult>(kNfcStatusNotSupported);
}

NfcNdefMessageResult* readNextNDEFMessageHandlerImpl(uint32_t, int32_t)
{
    return nfcNewResult<NfcNdefMessageResult>(kNfcStatusNotSupported);
}

// This build reads no NDEF messages from tags: no listener waits for one.
void NdefNotifyListeners(NdefMsg*)
{
}

// This build registers no NDEF detection: none is counted.
int32_t NdefDetectUncount()
{
    return 0;
}
