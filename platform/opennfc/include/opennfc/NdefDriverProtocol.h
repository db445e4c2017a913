// The driver requests of the stack's NDEF calls (Ndef.h) on "/dev/nfc": the
// NDEF contents of cards and virtual tags, virtual-tag emulation and the
// Ultralight C access rights; the same conventions as DriverProtocol.h.
#pragma once

#include <cstdint>

enum NfcNdefDriverRequest : int32_t {
    // in: u32 target kind (kNdefTarget*), u32 target (card connection or
    // virtual tag). out: u32 message count, then per message u32 length and
    // its bytes. W_ERROR_CONNECTION_COMPATIBILITY for a card that is not
    // NDEF formatted.
    kDriverNdefRead = 0x4E460301,
    // in: u32 target kind, u32 target, u32 action bits (W_NDEF_ACTION_BIT_*),
    // u32 message length (0: no message), the message bytes.
    kDriverNdefWrite = 0x4E460302,
    // in: u32 tag type (NFC_PROP_NFC_TAG_TYPE_4_A or _4_B), u32 maximum
    // message length, u32 identifier length, the identifier. out: u32 tag.
    kDriverVirtualTagCreate = 0x4E460303,
    // in: u32 tag, u32 event id (the stack's: kEventVirtualTag carries it),
    // u32 read only.
    kDriverVirtualTagStart = 0x4E460304,
    // in: u32 tag.
    kDriverVirtualTagStop = 0x4E460305,
    // in: u32 tag. An emulation of it stops.
    kDriverVirtualTagClose = 0x4E460306,
    // in: u32 card connection.
    kDriverMifareUlAccessRights = 0x4E460307,
};

inline constexpr uint32_t kNdefTargetCard = 1;
inline constexpr uint32_t kNdefTargetVirtualTag = 2;

// The most bytes one NDEF read answers or one write carries (the messages
// with their length words), within the device channel's payload.
inline constexpr uint32_t kMaxNdefTransfer = 61440;

// An emulation's event: operation id is the event id of the start, code the
// event (W_VIRTUAL_TAG_EVENT_*).
inline constexpr uint32_t kEventVirtualTag = 0x30;
