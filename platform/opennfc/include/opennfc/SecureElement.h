// The NFC stack's secure-element calls: the embedded secure element (WSE),
// ISO 7816-4 exchanges and logical channels with it (W7816), the UICC
// reached over the SWP line (WUICC), and a close that reports on the event
// loop (WBasicCloseHandleSafe).
//
// The same thread rules as OpenNfc.h: the Sync calls and getters run on the
// calling thread; WSESetPolicy and WBasicCloseHandleSafe call back once on
// the event-loop thread; the transaction monitors call back there for every
// transaction until their handle is closed. Each monitor is exclusive: a
// second one while the first is open is W_ERROR_EXCLUSIVE_REJECTED.
#pragma once

#include "opennfc/OpenNfc.h"

#include <cstdint>

// Open NFC protocol bits of the card emulation policies.
inline constexpr uint32_t W_NFCC_PROTOCOL_CARD_ISO_14443_4_A = 0x0001;
inline constexpr uint32_t W_NFCC_PROTOCOL_CARD_ISO_14443_4_B = 0x0002;
inline constexpr uint32_t W_NFCC_PROTOCOL_CARD_ISO_14443_3_A = 0x0020;
inline constexpr uint32_t W_NFCC_PROTOCOL_CARD_ISO_15693_3 = 0x0040;
inline constexpr uint32_t W_NFCC_PROTOCOL_CARD_FELICA = 0x0200;
inline constexpr uint32_t W_NFCC_PROTOCOL_CARD_BPRIME = 0x0400;

// Capability bits of a secure element.
inline constexpr uint32_t W_SE_FLAG_COMMUNICATION = 0x1;
inline constexpr uint32_t W_SE_FLAG_REMOVABLE = 0x2;
inline constexpr uint32_t W_SE_FLAG_HOT_PLUG = 0x4;
inline constexpr uint32_t W_SE_FLAG_END_OF_TRANSACTION_NOTIFICATION = 0x8;

inline constexpr uint32_t W_SE_DESCRIPTION_LENGTH = 64;

struct WSEInfo {
    uint32_t slotIdentifier = 0;
    // Zero-terminated 16-bit text.
    char16_t description[W_SE_DESCRIPTION_LENGTH + 1] = {};
    uint32_t supportedProtocols = 0;
    uint32_t capabilities = 0;
    uint32_t volatilePolicy = 0;
    uint32_t persistentPolicy = 0;
    bool present = false;
};

// W_ERROR_BAD_PARAMETER for a slot that does not exist.
W_ERROR WSEGetInfo(uint32_t slot, WSEInfo* info);
// Sets the card-emulation policy of the storages (W_STORAGE_* bits).
void WSESetPolicy(uint32_t slot, uint32_t storage, uint32_t protocols, WCompletionCallback callback, void* parameter);
W_ERROR WSEOpenConnectionSync(uint32_t slot, bool force, WHandle* connection);

// (parameter, slot, protocols of the transaction)
using WSETransactionCallback = void (*)(void* parameter, uint32_t slot, uint32_t protocols);
W_ERROR WSEMonitorEndOfTransaction(uint32_t slot, WSETransactionCallback callback, void* parameter, WHandle* monitor);
// The AIDs of the last transaction (length-prefixed entries) into the
// buffer; the number of bytes, 0 when none or the buffer is too short.
uint32_t WSEGetTransactionAID(uint32_t slot, uint8_t* buffer, uint32_t bufferLength);

W_ERROR W7816GetATRSize(WHandle connection, uint32_t* size);
W_ERROR W7816GetATR(WHandle connection, uint8_t* buffer, uint32_t bufferLength, uint32_t* length);
W_ERROR W7816OpenLogicalChannelSync(WHandle connection, const uint8_t* aid, uint32_t aidLength, WHandle* channel);
W_ERROR W7816CloseLogicalChannelSync(WHandle channel);
// The response (status word included) into `response`; a response longer
// than the buffer is W_ERROR_BUFFER_TOO_SHORT with its length in *received,
// and W7816GetResponseAPDUData then reads it whole.
W_ERROR W7816ExchangeAPDUSync(WHandle connectionOrChannel, const uint8_t* command, uint32_t commandLength,
                              uint8_t* response, uint32_t responseBufferLength, uint32_t* received);
W_ERROR W7816GetResponseAPDUData(WHandle connectionOrChannel, uint8_t* buffer, uint32_t bufferLength, uint32_t* length);

W_ERROR WUICCGetSlotInfoSync(uint32_t* swpLinkStatus);
using WUICCTransactionCallback = void (*)(void* parameter);
W_ERROR WUICCMonitorTransactionEvent(WUICCTransactionCallback callback, void* parameter, WHandle* monitor);
// The AID of the last UICC transaction; its length, 0 when none or the
// buffer is too short.
uint32_t WUICCGetTransactionEventAID(uint8_t* buffer, uint32_t bufferLength);
inline constexpr uint32_t W_UICC_POLICY_LENGTH = 6;
W_ERROR WUICCSetAccessPolicySync(uint32_t storage, const uint8_t* policy);
W_ERROR WUICCGetAccessPolicy(uint32_t storage, uint8_t* policy);

// Closes the handle; the callback gets the close's result on the event loop.
void WBasicCloseHandleSafe(WHandle handle, WCompletionCallback callback, void* parameter);
// Closes the handle once no callback runs on another thread: after it
// returns, none of the handle's callbacks is running or runs later. From
// inside a callback it closes at once.
W_ERROR WBasicCloseHandleSafeSync(WHandle handle);
