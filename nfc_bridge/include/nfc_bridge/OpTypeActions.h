// The operation-type registry: what the NFC feature switch does with the
// operations of each type when a feature comes into or goes out of force.
//
// Each type has a constant `keepOnDisable` flag and two actions that its
// handler family installs:
//
//   enable (client, op)   brings the operation back into effect (opens its
//                         stack listener, restarts its emulation...); 0 on
//                         success, else a service status.
//   disable (client, op)  takes it out of effect (closes the listener, stops
//                         the emulation, closes the connection); 0 or a
//                         status, which the switch only logs.
//
// The switch (OpSetEnabled) calls an action at most once per change: an
// operation whose `active` flag is set is not enabled again, one whose flag
// is clear is not disabled again. It sets `active` only after an enable
// that answered 0, and clears it before the disable runs. So `active` means
// "the enable action is in effect": a family that registers an operation
// while its feature is out of force clears `active` itself, and the switch
// enables it when the feature comes back. After the disable of a type whose
// `keepOnDisable` is 0 the switch deregisters the operation; the others stay
// registered and inactive. The switch holds no client mutex while an action
// runs, so an action may deregister its own operation or call the stack.
//
// Who installs what, from its start-up initialiser, before start-up's first
// feature switch (a type without an action leaves that step out):
//
//   type                      keep  enable / disable
//   1  OP_CARD_DETECT          1    enableCardDetect / disableCardDetect
//   2  OP_CARD_CONN            0    - / closeCardConnection (the switch sets
//                                   the connection's application match to 1
//                                   before it)
//   3  OP_CARD_EMU             1    CardEmuStart / CardEmuStop (the feature
//                                   switch's own, dispatching to the
//                                   emulation process table below)
//   4, 5 NDEF message, tag     1    -
//   6  OP_NDEF_TAG_DETECT      1    NdefDetectEnable / NdefDetectDisable
//   7, 8 P2P detection         1    P2PConnectInternal /
//                                   P2PStopConnectAttemptInternal
//   9, 10 P2P connections      0    - / P2PCloseConnectionInternal
//   11 OP_FIELD_DETECT         1    enableFieldDetect / disableFieldDetect
//   12, 13, 14, 16             1    -
//   15 OP_SE_LOGICAL_CHAN      0    - / the logical-channel close
//   17 to 21                   0    -
//   22 / 23 eSE emulation      1    EnableSeVInternal, EnableSePInternal /
//                                   DisableSeVInternal, DisableSePInternal
//   24 / 25 UICC emulation     1    EnableUiccVInternal, EnableUiccPInternal /
//                                   DisableUiccVInternal, DisableUiccPInternal
//   26 OP_EMU_CHANGE_LISTENER  0    -
//   27 OP_UNKNOWN_CARD_LISTENER 1   RegisterForUnknownCardInternal /
//                                   DeregisterForUnknownCardInternal
//
// The emulation process table does the same for the kinds of an OP_CARD_EMU
// operation: its start and stop (A and B by the ISO 14443 family, the
// virtual tag by the NDEF family).
//
// Installing and reading are safe on any thread; installing is meant for
// start-up, before any operation of the type exists.
#pragma once

#include "nfc_bridge/ClientOperation.h"

#include <cstdint>

struct Client;

using OpAction = int (*)(Client* client, ClientOperation* op);

struct OpTypeActions {
    uint32_t keepOnDisable;
    OpAction enable;
    OpAction disable;
};

// The type's entry; an invalid type has no actions and keeps nothing.
OpTypeActions opTypeActions(uint32_t type);
// Installs the type's actions (either may be null); an invalid type is fatal.
void opTypeSetActions(uint32_t type, OpAction enable, OpAction disable);

inline constexpr uint32_t kEmuKindCount = 3;
struct EmuProcess {
    OpAction start;
    OpAction stop;
};
// The kind's entry (null actions for a kind not installed or out of range).
EmuProcess emuProcess(uint32_t kind);
// Installs the kind's start and stop; a kind of 3 or more is fatal.
void emuProcessSet(uint32_t kind, OpAction start, OpAction stop);

// Test support: every type and kind without actions again.
void opTypeActionsReset();
