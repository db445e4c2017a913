// What the secure-element families share: the eSE policy (SecureElement
// handlers), the UICC policy (UICC handlers), each keeping the other
// consistent, and the eSE connection that the wipe (SE lock handlers)
// shares with the JVM's requests.
//
// Storage bits: 1 volatile, 2 persistent. eSE protocols are the service's
// bits (0x01 to 0x20); UICC protocols are 0x1 A, 0x2 B, 0x4 B'. A policy of
// 0x4000 is "not known" and reported as 0.
//
// seConnectionHandleLock is a binary semaphore, not a mutex: an
// asynchronous connection close takes it on the main thread and its
// callback releases it on the event-loop thread. It is never held while a
// policy change of the other family runs, so the two families' policy
// changes may call each other.
#pragma once

#include "nfc_bridge/Client.h"
#include "opennfc/OpenNfc.h"

#include <cstdint>

inline constexpr int32_t kSeStorageVolatile = 1;
inline constexpr int32_t kSeStoragePersistent = 2;
inline constexpr int32_t kSeFirstInvalidStorage = 4;
inline constexpr int32_t kSePolicyUnknown = 0x4000;

inline int32_t reportedPolicy(int32_t policy)
{
    return policy == kSePolicyUnknown ? 0 : policy;
}

// eSE.
int32_t SetSePolicyInternal(uint32_t slot, int32_t storage, int32_t protocols, bool coordinate);
int32_t DestroySePolicyInternal(int32_t storage, int32_t protocols);
// The protocols of the storage's eSE card-emulation operation; false when
// there is none.
bool SeOpProtocols(int32_t storage, int32_t* protocols);
// Retries a policy change that waits for the end of a transaction.
void SESetPolicyCheck();
// The service's protocol bits of an Open NFC protocol mask.
int32_t seProtocolsFromOpenNfc(uint32_t mask);
// The disable action of OP_SE_LOGICAL_CHAN: closes the channel.
int CloseLogicalChannelInternal(Client* client, ClientOperation* op);

// UICC.
int32_t SetUiccPolicyInternal(int32_t storage, int32_t protocols, bool coordinate);
int32_t DestroyUiccPolicyInternal(int32_t storage);
bool UiccOpProtocols(int32_t storage, int32_t* protocols);

// The eSE connection lock.
void seConnectionLock();
// False when it is taken.
bool seConnectionTryLock();
void seConnectionUnlock();
// The JVM's open eSE connection, W_NULL_HANDLE when none.
WHandle seConnectionHandleGet();

// The client's operation with that handle when it is of one of the types;
// null with the status (1 no client, 11 not owned or of another type).
OpRef seOwnedOperation(uint32_t clientId, int32_t handle, uint32_t type, uint32_t otherType, Client** clientOut,
                       int32_t* status);

// Test support: the families' process-wide state as at start.
void secureElementReset();
void sePolicyReset();
void uiccReset();
