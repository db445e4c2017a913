// The stack's NDEF calls: messages and records in the NFC Forum NDEF byte
// format, the NDEF contents of tags and of virtual tags, virtual-tag
// emulation, and the access rights of an Ultralight C.
//
// A message is held as its bytes, always well formed: building checks them,
// appending a record re-serialises the message. Records are copies: changing
// one never changes a message it came from or went into. Message, record and
// virtual-tag handles are closed with WBasicCloseHandle.
//
// A tag's messages form a chain: a message read from a tag knows the tag's
// later messages (WNDEFGetNextMessage). Reads and writes are one driver
// request each on the calling thread; WNDEFReadMessage hands its result to
// the event loop.
#pragma once

#include "opennfc/OpenNfc.h"

#include <cstdint>

// Type name formats of a record.
inline constexpr uint8_t W_NDEF_TNF_EMPTY = 0;
inline constexpr uint8_t W_NDEF_TNF_WELL_KNOWN = 1;
inline constexpr uint8_t W_NDEF_TNF_MEDIA = 2;
inline constexpr uint8_t W_NDEF_TNF_ABSOLUTE_URI = 3;
inline constexpr uint8_t W_NDEF_TNF_EXTERNAL = 4;
inline constexpr uint8_t W_NDEF_TNF_UNKNOWN = 5;
inline constexpr uint8_t W_NDEF_TNF_UNCHANGED = 6;
// Matches every record in a read.
inline constexpr uint8_t W_NDEF_TNF_ANY_TYPE = 8;

// Record information kinds (WNDEFGetRecordInfo, WNDEFGetRecordInfoBuffer,
// WNDEFSetRecordInfo): the TNF, the type, the identifier, the payload and
// the whole record as it stands alone (MB and ME set).
inline constexpr uint32_t W_NDEF_INFO_TNF = 0;
inline constexpr uint32_t W_NDEF_INFO_TYPE = 1;
inline constexpr uint32_t W_NDEF_INFO_IDENTIFIER = 3;
inline constexpr uint32_t W_NDEF_INFO_PAYLOAD = 5;
inline constexpr uint32_t W_NDEF_INFO_BUFFER = 6;

// Action bits of WNDEFWriteMessageSync. A write replaces the tag's first
// message (with ERASE, every message goes first); ERASE without a message
// leaves the tag empty; a tag not yet NDEF formatted is formatted only with
// FORMAT_NON_NDEF (or FORMAT_ALL, which formats any tag afresh); LOCK locks
// the tag after the rest; CHECK_WRITE reads the written bytes back.
inline constexpr uint32_t W_NDEF_ACTION_BIT_FORMAT_ALL = 0x01;
inline constexpr uint32_t W_NDEF_ACTION_BIT_CHECK_WRITE = 0x02;
inline constexpr uint32_t W_NDEF_ACTION_BIT_ERASE = 0x04;
inline constexpr uint32_t W_NDEF_ACTION_BIT_FORMAT_NON_NDEF = 0x08;
inline constexpr uint32_t W_NDEF_ACTION_BIT_LOCK = 0x10;

// Messages.
W_ERROR WNDEFCreateNewMessage(WHandle* message);
// W_ERROR_BAD_NDEF_FORMAT for bytes that are not one well-formed message
// (chunked records are not taken).
W_ERROR WNDEFBuildMessage(const uint8_t* bytes, uint32_t length, WHandle* message);
// 0 for a handle that is no message.
uint32_t WNDEFGetMessageLength(WHandle message);
// W_ERROR_BUFFER_TOO_SHORT (with the length in *actualLength) when the
// message does not fit.
W_ERROR WNDEFGetMessageContent(WHandle message, uint8_t* buffer, uint32_t bufferLength, uint32_t* actualLength);
uint32_t WNDEFGetRecordNumber(WHandle message);
// A copy of the index-th record; W_NULL_HANDLE when there is none.
WHandle WNDEFGetRecord(WHandle message, uint32_t index);
// The tag's message after this one (a new handle), W_NULL_HANDLE at the end
// of the chain or for a message that came from no tag.
WHandle WNDEFGetNextMessage(WHandle message);
// W_ERROR_BAD_NDEF_FORMAT when a record of the message already has the
// record's identifier.
W_ERROR WNDEFAppendRecord(WHandle message, WHandle record);

// Records. Types are zero-terminated 16-bit text of printable ASCII, at most
// 255 characters.
W_ERROR WNDEFCreateRecord(uint8_t tnf, const char16_t* type, const uint8_t* payload, uint32_t payloadLength,
                          WHandle* record);
// True when the record has the TNF and, unless `type` is null, the type
// (media and external types compare without regard to case).
bool WNDEFCompareRecordType(WHandle record, uint8_t tnf, const char16_t* type);
// The TNF, or the length in bytes of the type, identifier, payload or record.
W_ERROR WNDEFGetRecordInfo(WHandle record, uint32_t kind, uint32_t* value);
W_ERROR WNDEFGetRecordInfoBuffer(WHandle record, uint32_t kind, uint8_t* buffer, uint32_t bufferLength,
                                 uint32_t* actualLength);
// Only the identifier (at most 255 bytes; none for an empty record) is set.
W_ERROR WNDEFSetRecordInfo(WHandle record, uint32_t kind, const uint8_t* buffer, uint32_t length);

// Tags. `connection` is a card connection or a virtual tag. The read gives
// the first message of the tag that has a record of the TNF (and type, when
// not null), chained to the later such messages: W_ERROR_ITEM_NOT_FOUND when
// there is none, W_ERROR_CONNECTION_COMPATIBILITY for a card that is not NDEF
// formatted.
W_ERROR WNDEFReadMessageSync(WHandle connection, uint8_t tnf, const char16_t* type, WHandle* message);
// (parameter, message or W_NULL_HANDLE, error), once, on the event loop.
using WNDEFReadMessageCompleted = void (*)(void* parameter, WHandle message, W_ERROR error);
void WNDEFReadMessage(WHandle connection, WNDEFReadMessageCompleted callback, void* parameter, uint8_t tnf,
                      const char16_t* type, WHandle* operation = nullptr);
// `message` may be W_NULL_HANDLE for an erase, format or lock. Errors of the
// tag: W_ERROR_LOCKED_TAG, W_ERROR_TAG_FULL, W_ERROR_TAG_WRITE (the check
// failed), W_ERROR_TAG_NOT_LOCKABLE, W_ERROR_TIMEOUT (the card has gone).
W_ERROR WNDEFWriteMessageSync(WHandle connection, WHandle message, uint32_t actionMask);

// W_ERROR_CONNECTION_COMPATIBILITY for a card that is no Ultralight C.
W_ERROR WMifareULRetrieveAccessRightsSync(WHandle connection);

// Virtual tags: an NDEF tag the controller emulates for an external reader.
// Tag types NFC_PROP_NFC_TAG_TYPE_4_A (identifier of 0, 4, 7 or 10 bytes)
// and NFC_PROP_NFC_TAG_TYPE_4_B (0 or 4 bytes); W_ERROR_BAD_PARAMETER for
// others or a maximum message length of 0 or over kMaxNdefTransfer.
W_ERROR WVirtualTagCreate(uint8_t tagType, const uint8_t* identifier, uint32_t identifierLength,
                          uint32_t maximumMessageLength, WHandle* tag);
// Events of an emulation, in the order a reader causes them.
inline constexpr uint32_t W_VIRTUAL_TAG_EVENT_SELECTION = 0;
inline constexpr uint32_t W_VIRTUAL_TAG_EVENT_READER_LEFT = 1;
inline constexpr uint32_t W_VIRTUAL_TAG_EVENT_READER_READ_ONLY = 2;
inline constexpr uint32_t W_VIRTUAL_TAG_EVENT_READER_WRITE = 3;
// Starts the emulation; its events go to the callback on the event loop
// until it stops. With `readOnly` the reader's writes are refused.
// W_ERROR_BAD_STATE when this tag is emulated already, W_ERROR_EXCLUSIVE_REJECTED
// when another virtual tag of the same RF technology is.
W_ERROR WVirtualTagStartSync(WHandle tag, WEventCallback callback, void* parameter, bool readOnly);
// W_ERROR_BAD_STATE when it is not emulated.
W_ERROR WVirtualTagStopSync(WHandle tag);
