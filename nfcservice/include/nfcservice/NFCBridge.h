// NFCBridge: the NFC service's bridge to the JVM (type 10, version 0).
//
// handleSyncRequest turns each request of the protocol into one forwarder
// call and writes the handler's result as the reply, reserved at exactly its
// size; an id the protocol does not list reads and writes nothing (an empty
// reply). handleAsyncMessage serves 261 (close a connection, answered with
// 262) and takes 315 without acting on it. A close from the JVM is not acted
// on: onDisconnect stays the bridge's empty one, and the process goes on.
//
// The notification senders run on the stack's event-loop thread, on the
// main thread (feature changes a request makes) and on the signal thread
// (timer events); each reserves exactly its payload and returns what
// postDatagram returns.
#pragma once

#include "bridge/Bridge.h"
#include "nfcservice/NfcProtocol.h"

#include <cstdint>

class NFCBridge : public Bridge {
public:
    NFCBridge() : Bridge(kNfcBridgeType) { }

    void handleAsyncMessage(int type, DataListReader& reader) override;
    void handleSyncRequest(int type, DataListReader& reader, DataListWriter& writer) override;
    uint64_t getBridgeVersion() override { return kNfcBridgeVersion; }

    bool jvmNDEFMessageDetected(int32_t listener, int32_t message, int32_t recordCount, int32_t messageLength);
    bool jvmVirtualTagEventDetected(int32_t tag, int32_t event);
    bool jvmP2PConnectionComplete(int32_t listener, int32_t connection, uint8_t isServer);
    bool jvmUICCEventDetected(int32_t listener, const uint8_t* aid, int32_t aidLength);
    // values: `count` AID lengths, written raw; null: no list (count -1).
    bool jvmSEEventDetected(int32_t listener, int32_t protocols, const int32_t* values, int32_t count,
                            const uint8_t* aids, int32_t aidsLength);
    bool jvmCardDetected(int32_t listener, int32_t connection, const uint8_t* kinds, int32_t kindsLength,
                         uint8_t tagName, const uint8_t* information, int32_t informationLength);
    bool jvmReceiveISO14443Command(int32_t emulation, const uint8_t* command, int32_t length);
    bool jvmVirtualISO14443TargetEventDetected(int32_t emulation, int32_t event);
    bool jvmFieldEventDetected(int32_t listener, int32_t event);
    bool jvmNFCServiceChange(int32_t listener, int32_t wantedFeatures);
    bool jvmP2PWriteComplete(int32_t status, int32_t write);
    bool jvmP2PReadComplete(int32_t status, int32_t read, const uint8_t* data, int32_t length);
    bool jvmDetectionErrorOccurred(int32_t listener);
    bool jvmEmulationChangeOccurred(int32_t listener, int32_t element, int32_t oldVolatile, int32_t newVolatile,
                                    int32_t oldPersistent, int32_t newPersistent);
    bool jvmUnknownCardDetected(int32_t listener, int32_t connection, const uint8_t* kinds, int32_t kindsLength,
                                uint8_t tagName, const uint8_t* information, int32_t informationLength);

protected:
    // Every notification leaves through here.
    virtual bool postNotification(NfcNotification id, const DataListWriter& writer);

private:
    bool sendCardDetected(NfcNotification id, int32_t listener, int32_t connection, const uint8_t* kinds,
                          int32_t kindsLength, uint8_t tagName, const uint8_t* information, int32_t informationLength);
};

// The process's bridge once start-up created it (null before).
NFCBridge* nfcBridgeInstance();
void setNfcBridgeInstance(NFCBridge* bridge);
