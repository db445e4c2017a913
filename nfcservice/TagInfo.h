// Tag information for the card-detected notification, and the Type 4 check.
//
// When a card listener accepts a card, the match table's row function reads
// details from the card (NDEF state, memory size, serial number) and appends
// them to the tag information sent to the JVM, or tells the matcher to try
// the next row or to ignore the card. The Type 4 check listener (priority
// 10) runs the NFC Forum Type 4 detection procedure on cards the stack
// reports as ISO 14443-4 only, so that such a Type 4 tag is not handed to
// the JVM as a plain ISO 14443-4 card.
//
// Everything here runs on the stack's event-loop thread, inside a reader
// callback: the Ultralight read and the APDU exchanges wait by pumping the
// stack's events on that thread.
#pragma once

#include "nfcservice/NfcProtocol.h"
#include "opennfc/OpenNfc.h"

#include <atomic>
#include <cstdint>

// Tag information keys: TagInfoKey (NfcProtocol.h).
// The tag information of one card: entries {key byte, length u16
// little-endian, value}. Four-byte values (free space, tag size) are
// little-endian too. An entry that does not fit is left out (and logged).
struct TagInfoBuffer {
    static constexpr uint32_t kCapacity = 256;
    uint8_t bytes[kCapacity] = {};
    uint32_t length = 0;

    bool append(uint8_t key, const uint8_t* value, uint16_t valueLength);
    bool appendByte(uint8_t key, uint8_t value) { return append(key, &value, 1); }
    bool appendWord(uint8_t key, uint32_t value);
    void clear() { length = 0; }
};

// Results of the information functions and of the Type 4 check.
enum TagInfoResult : int {
    kTagInfoMatch = 0,
    kTagInfoTryNext = 1,
    kTagInfoIgnore = 2,
};

// The row functions of the card match table: each appends its entries at
// the end of `info` and answers a TagInfoResult.
int ndefInformation(WHandle connection, TagInfoBuffer* info);
int type1Information(WHandle connection, TagInfoBuffer* info);
int ultralightInformation(WHandle connection, TagInfoBuffer* info);
int serialNumberInformation(WHandle connection, TagInfoBuffer* info);
int peerToPeerCheck(WHandle connection, TagInfoBuffer* info);
int type4FlagCheck(WHandle connection, TagInfoBuffer* info);

// Completion of the Ultralight read: `parameter` is the read state.
void CCCheckCB(void* parameter, W_ERROR error);

// The callback of the shared Type 4 check listener.
void Type4CheckCB(void* parameter, WHandle connection, W_ERROR error);
// The Type 4 detection procedure: kTagInfoTryNext when the card is no Type
// 4 tag, kTagInfoIgnore when it is one or cannot be told.
int type4Check(WHandle connection);
// Pumps the stack's events until `done`; another answer of the pump (the
// event loop stopping, the stack gone) gives up with it.
W_ERROR pumpEventsUntil(const std::atomic<bool>& done);
// One APDU exchange, waited for by pumping events. *responseLength is the
// response buffer's size on entry and the response's length on return.
W_ERROR exchangeApdu(WHandle connection, const uint8_t* command, uint32_t commandLength, uint8_t* response,
                     uint32_t* responseLength);
// Whether the last card the Type 4 check listener saw was a proper Type 4 tag.
bool type4FlagSet();
