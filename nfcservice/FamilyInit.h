// What start-up and the signal path ask of the handler families. Start-up
// calls them in this order; each family's own file fills its part, and a
// family not yet served leaves its part empty.
#pragma once

#include <cstdint>

// Card-property to tag-name map of the detection family (createApiClients).
void fillTagNameMap();
// The feature family's operation-type actions (before the first switch).
void InitNfcFeatures();
// The detection family's operation-type actions: card listeners, card
// connections, field and unknown-card listeners (before the first switch).
void InitDetection();
// The ISO 14443 family's emulation starts and stops (kinds A and B of the
// emulation process table).
void InitIso14443();
// The peer-to-peer lists, the coarse timers among them.
void P2PInit();
void InitSE();
void InitUICC();
// Switches the NFC features to the wanted mask; returns the service status.
int32_t ApplyNfcFeatures(uint32_t wantedFeatures);
// The internal client's RF-field listener and the link-status notifier.
void registerInternalFieldListener();
// Starts the OS test and query threads on "/services/nfc".
void osTestStart();
// Reads the embedded secure element's lock bit and wipes it when set.
void checkSecureElementLock();
// The wipe that signal 30 requests; runs on the signal thread and queues
// the wipe to the main thread.
void wipeSecureElementOnSignal();
class NFCBridge;
// Start-up created the bridge: a wipe the signal requested before it
// existed is queued now. Call after setNfcBridgeInstance.
void secureElementWipeBridgeReady(NFCBridge* bridge);
