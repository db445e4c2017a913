// Stand-in for the peer-to-peer family's policy update until that family
// provides it: it only logs.
#include "P2PPolicy.h"

#include "utilities/NfcLog.h"

void P2PPolicyUpdate(uint32_t element, int32_t policy)
{
    NFC_LOG(kNfcLogInfo, "P2PPolicyUpdate(%u, 0x%x)", static_cast<unsigned>(element), static_cast<unsigned>(policy));
}
