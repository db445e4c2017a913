// The NFC feature switch: the eight features (NfcProtocol.h), the masks of
// those in force, allowed and wanted, and the switching of each feature's
// operations through the operation-type registry (nfc_bridge/OpTypeActions.h).
// The other handler families ask it whether a feature is usable
// (IsNfcCapable, CheckCapabilityStatus), the secure-element families tell
// it of policy changes (EmulationChangeNotify), and routing withdraws
// features while the host emulates a card.
//
// A feature is in force when it is both wanted (by the JVM, request 323)
// and allowed (all at start; routing and the immunity test withdraw bits).
//
// Locks: one recursive feature lock guards every change of the masks and
// each switch, with the routing table (NfcFeatureLock). A switch holds it
// while the actions run, so an action may re-enter the switch on its own
// thread (routing does). Lock order: the feature lock, then the global lock
// (notifications), then a client's mutex. The masks are atomic words:
// IsNfcCapable and CheckCapabilityStatus read them without the lock, so a
// stack callback never waits for a switch that waits for the stack.
#pragma once

#include "nfc_bridge/Client.h"

#include <cstdint>

// allowed AND in force AND the bits: non-zero when the features can be used
// now. A value of 256 or more is fatal.
uint32_t IsNfcCapable(uint32_t features);
// 33 when a bit is not allowed, else 34 when a bit is not wanted, else 0;
// 256 or more is fatal.
int32_t CheckCapabilityStatus(uint32_t features);

// Switches the features to `want` AND allowed, in the feature table's
// order, and tells the service-change listeners when the features in force
// changed. Returns 0.
int32_t ApplyNfcFeatures(uint32_t want);
// Stores the allowed mask and, when it changed, switches to the wanted one.
void SetAllowedNfcFeatures(uint32_t mask);
uint32_t GetAllowedNfcFeatures();
// allowed AND wanted.
uint32_t GetEnabledNfcFeatures();
// Stores the wanted mask (request 323 does, under the feature lock, before
// it switches).
void SetWantedNfcFeatures(uint32_t want);
// The features in force.
uint32_t GetNfcFeaturesInForce();

// Enables or disables every operation of the type, of every client.
void SetOpsOfTypeEnabled(uint32_t type, bool on);
// One operation (see OpTypeActions.h): enabled at most once, disabled at
// most once, deregistered after its disable when its type does not keep
// operations. Returns the action's result (0 when none ran).
int OpSetEnabled(Client* client, ClientOperation* op, bool on);

// 334 to every emulation-change listener of the element.
void EmulationChangeNotify(int32_t element, int32_t oldVolatile, int32_t newVolatile, int32_t oldPersistent,
                           int32_t newPersistent);

// The enable and disable actions of OP_CARD_EMU: the emulation process
// table's start or stop for the operation's kind (0 when the kind has none;
// a kind of 3 or more is fatal).
int CardEmuStart(Client* client, ClientOperation* op);
int CardEmuStop(Client* client, ClientOperation* op);

// Installs this family's operation-type actions (OP_CARD_EMU's). Start-up
// calls it before its first switch.
void InitNfcFeatures();

// Holds the recursive feature lock while it lives.
class NfcFeatureLock {
public:
    NfcFeatureLock();
    ~NfcFeatureLock();
    NfcFeatureLock(const NfcFeatureLock&) = delete;
    NfcFeatureLock& operator=(const NfcFeatureLock&) = delete;
};

// Test support: the family as at start: the masks (every feature counted
// in force, every one allowed, none wanted), the listener counts and ids,
// the routing users and the REF_IOH state.
void nfcFeaturesReset();
void nfcFeatureListenersReset();
void routingReset();
void refIohReset();
