// The detection family: card listeners by connection kind, the card
// connections they open, the shared Type 4 check listener, and the field,
// detection-error and unknown-card listeners. Its files share these; the
// NDEF family's detection uses the Type 4 check listener too.
//
// The stack's callbacks get an operation's handle as their parameter, never
// its record: a callback already on its way when the operation goes finds
// nothing, instead of a freed record.
#pragma once

#include "nfc_bridge/Client.h"
#include "opennfc/OpenNfc.h"

#include <cstdint>

// The shared listener that runs the Type 4 check (priority 10), counted:
// the first registration opens it, the last deregistration closes it.
// registerType4CheckListener answers 0 or 255.
inline constexpr int kType4ListenerFailed = 255;
int registerType4CheckListener();
int deregisterType4CheckListener();

// The enable and disable actions of OP_CARD_DETECT, OP_CARD_CONN and
// OP_UNKNOWN_CARD_LISTENER (OpTypeActions.h).
int enableCardDetect(Client* client, ClientOperation* op);
int disableCardDetect(Client* client, ClientOperation* op);
int closeCardConnection(Client* client, ClientOperation* op);
int RegisterForUnknownCardInternal(Client* client, ClientOperation* op);
int DeregisterForUnknownCardInternal(Client* client, ClientOperation* op);
// And those of OP_FIELD_DETECT.
int enableFieldDetect(Client* client, ClientOperation* op);
int disableFieldDetect(Client* client, ClientOperation* op);

// The card-detected callback of card and unknown-card listeners, and the
// removal callback of a card connection; `parameter` is the operation's
// handle.
void CardDetectedCB(void* parameter, WHandle connection, W_ERROR error);
void CardRemovedCB(void* parameter, W_ERROR error);

// The registered operation with that handle, of whichever client, or null.
OpRef findOperation(uint32_t handle, Client** client);

inline void* handleParameter(uint32_t handle)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
}
inline uint32_t parameterHandle(void* parameter)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parameter));
}

// What the NDEF family gives: its listeners' notification of a chain of
// messages read (null: none), the notify listener's callback, which hands
// out the messages of the last tag read (the card callbacks call it with no
// connection and no error when they are done with a card), its installer
// of the NDEF and virtual-tag actions, and one NDEF detection registration
// less (the count left).
struct NdefMsg;
void NdefNotifyListeners(NdefMsg* chain);
void NotifyNdefListenersCB(void* parameter, WHandle connection, W_ERROR error);
void InitNdef();
int32_t NdefDetectUncount();

// Test support: the family's counts and shared handles as at start.
void detectionReset();
void fieldListenersReset();
