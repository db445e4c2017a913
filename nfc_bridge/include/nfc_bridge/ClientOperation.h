// Operation records: every registration, connection, listener and emulation
// a request creates, owned by an API client (Client.h).
//
// A record starts with the common head {magic, active, type, client id,
// handle} and the operation's Open NFC handle; the record types below add the
// fields their checks need, and the handler families add theirs.
//
// Ownership: records are shared. The client's list holds one reference while
// the operation is registered; a request or callback that found it holds
// another, so a record outlives its deregistration until the last user lets
// go, and type-owned buffers are freed with the record. A deregistered
// record is never found again.
#pragma once

#include "utilities/OpType.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

inline constexpr uint32_t kOpMagic = 0xABCDEFAB;
// The handle is type << 24 | id & kOpIdMask.
inline constexpr uint32_t kOpIdMask = 0xFFFFFF;
inline constexpr int kOpTypeShift = 24;

inline uint32_t opHandle(uint32_t type, uint32_t id)
{
    return type << kOpTypeShift | (id & kOpIdMask);
}

inline uint32_t opHandleType(uint32_t handle)
{
    return handle >> kOpTypeShift;
}

struct ClientOperation {
    virtual ~ClientOperation();

    uint32_t magic = 0;
    // 1 once registered with an id; cleared while the feature switch keeps
    // the operation disabled.
    std::atomic<uint32_t> active{0};
    uint32_t type = OP_INVALID;
    uint32_t clientId = 0;
    uint32_t handle = 0;
    uint32_t nfcHandle = 0;
    // True while the operation is in its client's list.
    std::atomic<bool> registered{false};
};

using OpRef = std::shared_ptr<ClientOperation>;

// OP_CARD_DETECT: the connection kinds the registration listens for (1
// ISO 14443-3, 2 ISO 14443-4, 3 NDEF) and their mask (kCardKind* bits).
// OP_UNKNOWN_CARD_LISTENER uses the same record with every kind.
inline constexpr int32_t kMaxTypesToDetect = 4;
inline constexpr uint8_t kCardKindIso14443_3 = 0x1;
inline constexpr uint8_t kCardKindIso14443_4 = 0x2;
inline constexpr uint8_t kCardKindNdef = 0x4;
inline constexpr uint8_t kCardKindsAll = 0x7;
struct CardDetectOp : ClientOperation {
    uint8_t typesToDetect[kMaxTypesToDetect] = {};
    int32_t typesToDetect_size = 0;
    // Set on the main thread, read by the card callback on the event loop.
    std::atomic<uint8_t> kindsMask{0};
};

// OP_CARD_CONN: a connection to a detected card. The stack's connection
// handle (nfcHandle) and the removal registration are read and cleared
// under `connectionLock`: the JVM's close (main thread), the card's removal
// (event-loop thread) and the feature switch may all close the connection,
// and only the first of them reaches the stack.
struct CardConnOp : ClientOperation {
    // What the connection's close tells the stack: 1 when an application
    // took the card (the feature switch sets it before it closes one).
    std::atomic<uint8_t> applicationMatched{0};
    // The match table's connection-kind mask (1 NDEF tag, 2 NDEF-capable
    // tag, 4 ISO 14443-3, 8 ISO 14443-4).
    uint8_t kindMask = 0;
    // The card came through the unknown-card listener.
    std::atomic<bool> fromUnknownListener{false};
    uint32_t removalHandle = 0;
    std::mutex connectionLock;
};

// OP_CARD_EMU: an emulation of kind A, B or a virtual tag.
enum EmuType : uint32_t {
    EMU_14443_A = 0,
    EMU_14443_B = 1,
    EMU_VIRTUAL_TAG = 2,
};
inline constexpr uint32_t DRIVER_CAP_MAX_CARD_EMU_A_APP_LENGTH = 252;
inline constexpr uint32_t DRIVER_CAP_MAX_CARD_EMU_B_RESPONSE_LENGTH = 253;
inline constexpr uint32_t kMaxEmuIdentifier = 10;

struct CardEmuAData {
    uint8_t identifier[kMaxEmuIdentifier] = {};
    uint32_t identifier_size = 0;
    // Owned (malloc): freed with the record.
    uint8_t* applicationData = nullptr;
    uint32_t applicationData_size = 0;
};

struct CardEmuBData {
    // The two flags of the start request (AFI, and the protocol byte of the
    // ATQB's protocol information).
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    uint8_t identifier[kMaxEmuIdentifier] = {};
    uint32_t identifier_size = 0;
    // Owned (malloc): freed with the record.
    uint8_t* higherLayerResponse = nullptr;
    uint32_t higherLayerResponse_size = 0;
};

struct CardEmuOp : ClientOperation {
    ~CardEmuOp() override;
    uint32_t emuType = EMU_14443_A;
    CardEmuAData emuA;
    CardEmuBData emuB;
    // EMU_VIRTUAL_TAG: the handle of the client's OP_VIRTUAL_NDEF_TAG it
    // emulates, and the start flag of the request.
    uint32_t tagHandle = 0;
    uint8_t startFlag = 0;
};

// OP_NDEF_MESSAGE: one reference on an NDEF message of the NDEF family
// (released by the message's close, not by the record's end). Only a
// message read from a tag (fromTag 1) may follow its chain.
struct NdefMsg;
struct NdefMessageOp : ClientOperation {
    NdefMsg* message = nullptr;
    int32_t fromTag = 0;
};

// OP_VIRTUAL_NDEF_TAG: the stack's virtual tag (nfcHandle) and the tag
// type the JVM asked for (4 or 5).
struct VirtualTagOp : ClientOperation {
    int32_t tagType = 0;
};

// OP_NDEF_TAG_DETECT: the NDEF type the detection matches (TNF 8: any).
inline constexpr int32_t kMaxNdefTypeLength = 255;
struct NdefTagDetectOp : ClientOperation {
    ~NdefTagDetectOp() override;
    int32_t tnf = 0;
    // Owned (malloc), zero-terminated: freed with the record. Null for no type.
    uint16_t* typeString = nullptr;
    int32_t typeLength = 0;
};

// OP_P2P_DETECT_SERVER / OP_P2P_DETECT_CLIENT: a peer-to-peer service.
struct P2PDetectOp : ClientOperation {
    ~P2PDetectOp() override;
    uint32_t sap = 0;
    uint32_t connectionType = 0;
    // Owned (malloc): freed with the record.
    uint16_t* serviceName = nullptr;
    // The peer-to-peer service it created (its own handle), 0 for none.
    int32_t serviceIndex = 0;
};

// OP_P2P_CONN_SERVER / OP_P2P_CONN_CLIENT: a connection of a service.
struct P2PConnOp : ClientOperation {
    int32_t serviceIndex = 0;
};

// OP_P2P_READ_* / OP_P2P_WRITE_*: one read or write on a connection.
struct P2PTransferOp : ClientOperation {
    ~P2PTransferOp() override;
    // The stack's operation: written by the stack before the operation can
    // complete, so the completion always finds it.
    uint32_t transferHandle = 0;
    // Owned (malloc): the bytes read or to write, freed with the record.
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    int32_t serviceIndex = 0;
};

// OP_SVC_CHANGE_DETECT: a listener of the NFC features in force.
struct SvcChangeOp : ClientOperation {
    int32_t listenerId = 0;
};

// OP_EMU_CHANGE_LISTENER: a listener of one secure element's emulation
// policies (1 eSE, 2 UICC).
struct EmuChangeListenerOp : ClientOperation {
    int32_t element = 0;
};

// OP_CARD_EMU_SE_V, OP_CARD_EMU_SE_P, OP_CARD_EMU_UICC_V, OP_CARD_EMU_UICC_P:
// the protocol bits the storage's card emulation wants.
struct CardEmuPolicyOp : ClientOperation {
    int32_t protocols = 0;
};

// A fresh record of the type's kind, inactive; null when memory is short.
OpRef newOperationRecord(uint32_t type);

// The type's validation entry: true when the record's fields are acceptable.
// Each failed check logs "File: %s, Line: %u" and the condition text followed
// by " FAILED".
bool opTypeFieldsValid(const ClientOperation* ptrOp);
