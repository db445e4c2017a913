// What the secure-element and UICC policy code tells peer-to-peer: the
// element's (1 eSE, 2 UICC) new policy word. Peer-to-peer is restricted
// while the policies claim the RF for card emulation.
#pragma once

#include <cstdint>

void P2PPolicyUpdate(uint32_t element, int32_t policy);
