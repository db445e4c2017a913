// The requests the NFC stack's user-mode half sends to its driver half behind
// "/dev/nfc" (through CUserIoctl), and the platform's own requests that the
// NFC service sends on the same descriptor. The stack and the simulated
// controller (tools/nfcdev) share this vocabulary.
//
// A driver request's ioctl result is the stack error code (W_SUCCESS or a
// W_ERROR value); a negative result means the device could not be reached.
// Fields are little-endian u32 unless said otherwise.
#pragma once

#include <cstdint>

enum NfcDriverRequest : int32_t {
    // in: the API version text in 8-bit characters ("4.2").
    kDriverOpen = 0x4E460001,
    // in: u32 block (1 waits until an event is due or a wake arrives, 0 answers at once).
    // out: one event record (below), or nothing when woken or none is due.
    kDriverWaitEvent = 0x4E460002,
    // Answers every waiting kDriverWaitEvent of the connection with nothing; a
    // wake that finds none waiting is kept for the next one.
    kDriverWake = 0x4E460003,
    // in: the authentication bytes.
    kDriverAuthenticate = 0x4E460004,
    // in: u32 property. out: u32 kind (kPropertyKind*), then a u32 value or
    // 8-bit text.
    kDriverGetProperty = 0x4E460005,
    // out: u32 mode.
    kDriverGetMode = 0x4E460006,
    // Asynchronous requests: in starts with u32 operation id (the stack's); the
    // result says whether the controller took it; the completion event follows.
    // in: id, u32 mode.
    kDriverReset = 0x4E460007,
    // in: id, u32 mode, the image bytes.
    kDriverFirmwareUpdate = 0x4E460008,
    // out: u32 bytes of the image loaded so far.
    kDriverFirmwareUpdateState = 0x4E460009,
    // in: id, u32 reply capacity, the command bytes. The completion carries the reply.
    kDriverProductionTest = 0x4E46000A,
    // in: id. The operation ends without a completion event.
    kDriverCancel = 0x4E46000B,
    // in: u32 event kind (kEvent*), u32 on. Events of a kind reach a
    // connection only while it monitors them.
    kDriverMonitor = 0x4E46000C,
    // in: u32 on.
    kDriverSwitchStandby = 0x4E46000D,
    // in: u32 storage. out: u32 reader locked, u32 card locked.
    kDriverGetRfLock = 0x4E46000E,
    // in: u32 storage, u32 reader locked, u32 card locked.
    kDriverSetRfLock = 0x4E46000F,
    // in: u32 period in ms.
    kDriverSetPulsePeriod = 0x4E460010,
    // out: u32 period in ms.
    kDriverGetPulsePeriod = 0x4E460011,
    kDriverActivateSwpLine = 0x4E460012,

    // Reader side. A card in the field reaches the reader listeners one at a
    // time, highest priority first (equal priorities in registration order):
    // each gets a card connection (kEventCardDetected) and keeps the card
    // until kDriverWorkPerformed ends its turn.
    // in: u32 listener id (the stack's), u32 priority, u32 type count, the
    // type bytes (connection properties; none listens for every card).
    kDriverListenCards = 0x4E460013,
    // in: u32 listener id. A card connection it holds stays open.
    kDriverStopListening = 0x4E460014,
    // in: u32 card connection, u32 pass on, u32 application matched. The
    // connection ends; with pass on the next listener gets the card.
    kDriverWorkPerformed = 0x4E460015,
    // in: u32 card connection. out: u32 1 when an earlier listener of the
    // card said its application matched.
    kDriverPreviousMatch = 0x4E460016,
    // in: u32 card connection. out: u32 count, the property bytes in order.
    kDriverCardProperties = 0x4E460017,
    // in: u32 card connection, u32 kind (kCardInfo*). out: the kind's record
    // (below); W_ERROR_CONNECTION_COMPATIBILITY when the card has no such part.
    kDriverCardInfo = 0x4E460018,
    // in: u32 card connection. Makes a blank Ultralight C show as one.
    kDriverForceUltralightC = 0x4E460019,
    // Asynchronous. in: id, u32 card connection, u32 byte offset, u32 length.
    // The completion carries the bytes read.
    kDriverMifareRead = 0x4E46001A,
    // Asynchronous. in: id, u32 card connection, u32 reply capacity, the
    // command APDU. The completion carries the response APDU.
    kDriverExchangeApdu = 0x4E46001B,

    // Secure elements. The embedded secure element (eSE) is slot 0; its
    // connections and logical channels are handles the device gives out
    // (kSeHandleBase and up), which the stack hands to its caller as they are.
    // in: u32 slot. out: u32 present, u32 supported protocols, u32
    // capabilities, u32 volatile policy, u32 persistent policy, u32
    // description length, the description in 8-bit characters.
    kDriverSeGetInfo = 0x4E460040,
    // in: u32 slot, u32 storage bits, u32 protocols.
    kDriverSeSetPolicy = 0x4E460041,
    // in: u32 slot, u32 force. out: u32 connection. Without force a second
    // connection is W_ERROR_EXCLUSIVE_REJECTED; with force it replaces the
    // open one.
    kDriverSeOpenConnection = 0x4E460042,
    // in: u32 connection or channel; a connection's channels close with it.
    kDriverSeClose = 0x4E460043,
    // in: u32 connection. out: u32 length, the ATR.
    kDriverSeGetAtr = 0x4E460044,
    // in: u32 connection, the AID. out: u32 channel.
    kDriverSeOpenChannel = 0x4E460045,
    // in: u32 connection or channel, u32 reply capacity, the command APDU.
    // out: u32 response length, the response (W_ERROR_BUFFER_TOO_SHORT, with
    // the length and no bytes, when it exceeds the capacity).
    kDriverSeExchangeApdu = 0x4E460046,
    // in: u32 connection or channel. out: u32 length, the last response.
    kDriverSeGetResponse = 0x4E460047,
    // in: u32 slot. out: u32 length, the AID bytes of the last transaction.
    kDriverSeTransactionAids = 0x4E460048,
    // out: u32 SWP link status of the UICC.
    kDriverUiccSlotInfo = 0x4E460049,
    // in: u32 storage bits, the kUiccPolicyBytes policy bytes.
    kDriverUiccSetAccessPolicy = 0x4E46004A,
    // in: u32 storage. out: the policy bytes.
    kDriverUiccGetAccessPolicy = 0x4E46004B,
    // out: u32 length, the AID bytes of the last UICC transaction.
    kDriverUiccTransactionAid = 0x4E46004C,
};

// Peer-to-peer (LLCP) requests. Sockets and links are the device's numbers;
// the controller plays one peer at a time (tools/nfcdev).
enum NfcP2PDriverRequest : int32_t {
    // out: u32 LTO, u32 MIU, u32 IM, u32 AM, u32 AP (WP2PConfiguration).
    kDriverP2PGetConfiguration = 0x4E460101,
    // in: the same five words.
    kDriverP2PSetConfiguration = 0x4E460102,
    // in: u32 type, u32 SAP, u32 URI length in 16-bit units, the URI units
    // (u16 each). out: u32 socket. W_ERROR_EXCLUSIVE_REJECTED for a second
    // server socket on the same URI or SAP.
    kDriverP2PCreateSocket = 0x4E460103,
    // in: u32 socket. A connection on it ends.
    kDriverP2PCloseSocket = 0x4E460104,
    // in: u32 socket, u32 parameter. out: u32 value.
    kDriverP2PGetSocketParameter = 0x4E460105,
    // in: u32 socket, u32 parameter, u32 value.
    kDriverP2PSetSocketParameter = 0x4E460106,
    // in: u32 establishment id (the stack's). Events follow: one
    // kEventP2PLinkEstablished (data: u32 link on success), then, after a
    // success, one kEventP2PLinkReleased when the link goes.
    kDriverP2PEstablishLink = 0x4E460107,
    // in: u32 establishment id. One not yet established is released with
    // W_ERROR_CANCEL; an established one is left as it is.
    kDriverP2PCancelEstablishment = 0x4E460108,
    // in: u32 link. The link is released (W_SUCCESS).
    kDriverP2PCloseLink = 0x4E460109,
    // in: u32 link. out: u32 LLCP version, u32 agreed version, u32 remote
    // well-known services, u32 remote MIU, u32 remote LTO, u32 baud rate, u32
    // initiator.
    kDriverP2PGetLinkProperties = 0x4E46010A,
    // Asynchronous. in: id, u32 socket, u32 link.
    kDriverP2PConnect = 0x4E46010B,
    // Asynchronous. in: id, u32 socket.
    kDriverP2PShutdown = 0x4E46010C,
    // Asynchronous. in: id, u32 socket, u32 capacity. The completion carries
    // one information unit.
    kDriverP2PRead = 0x4E46010D,
    // Asynchronous. in: id, u32 socket, the unit's bytes.
    kDriverP2PWrite = 0x4E46010E,
};

// ISO 14443 data exchanges with a card and host card emulation. Both
// exchanges are synchronous: the device answers once the card has.
enum NfcIso14443DriverRequest : int32_t {
    // in: u32 card connection, u32 reply capacity, the bytes to send (none
    // is a valid frame). out: u32 response length, the response
    // (W_ERROR_BUFFER_TOO_SHORT, with the length and no bytes, when it
    // exceeds the capacity). ISO 14443-4 needs a card with ISO 14443-4 A or
    // B, ISO 14443-3 one with ISO 14443-3; else W_ERROR_CONNECTION_COMPATIBILITY.
    kDriverExchangeIso14443Part4 = 0x4E460201,
    kDriverExchangeIso14443Part3 = 0x4E460202,
    // in: u32 emulation id (the stack's), u32 card type (NFC_PROP_ISO_14443_4_A
    // or _B), then the kind's record (kEmulationRecordA / B below).
    // W_ERROR_EXCLUSIVE_REJECTED while another emulation of the card type is
    // open. Events follow for the id (kEventEmulation, kEventEmulationCommand).
    kDriverEmulationOpen = 0x4E460203,
    // in: u32 emulation id. Nothing of it arrives afterwards.
    kDriverEmulationClose = 0x4E460204,
    // in: u32 emulation id, the answer to the reader's command.
    // W_ERROR_BAD_STATE when no command waits for one.
    kDriverEmulationAnswer = 0x4E460205,
    // in: u32 emulation id, u32 capacity. out: u32 length, the command that
    // waits for an answer (W_ERROR_BUFFER_TOO_SHORT, with the length and no
    // bytes, when it exceeds the capacity; W_ERROR_BAD_STATE for none).
    kDriverEmulationMessage = 0x4E460206,
};

// An exchange carries at most this many bytes each way.
inline constexpr uint32_t kMaxCardExchange = 65536;
// The emulation records after the card type, fields in order:
// A: u32 ATQA, u32 SAK, u32 ATS T0, 4 reserved bytes, u32 UID length, 10
// UID bytes, u32 application-data length, 252 data bytes.
// B: u32 AFI, u32 ATQB protocol information, 3 reserved bytes, u32 PUPI
// length, 10 PUPI bytes, u32 higher-layer response length, 253 bytes.
inline constexpr uint32_t kEmulationRecordA = 12 + 4 + 4 + 10 + 4 + 252;
inline constexpr uint32_t kEmulationRecordB = 8 + 3 + 4 + 10 + 4 + 253;
// The longest command an external reader sends and the longest answer an
// emulation gives.
inline constexpr uint32_t kMaxEmulationMessage = 65536;

inline constexpr uint32_t kSeHandleBase = 0x5E000000;
inline constexpr uint32_t kSeHandleMask = 0xFF000000;
// The longest response APDU of a secure element (65536 bytes and the status word).
inline constexpr uint32_t kMaxSeApduResponse = 65538;
inline constexpr uint32_t kMaxSeApduCommand = 65544;
inline constexpr uint32_t kMaxSeDescription = 64;
inline constexpr uint32_t kMaxSeAtr = 64;
// A transaction's AID buffer as the device keeps it.
inline constexpr uint32_t kMaxSeTransactionAids = 2048;
// The UICC access policy: reader A, reader B, card A, card B, card B', F.
inline constexpr uint32_t kUiccPolicyBytes = 6;

// The platform's own requests on "/dev/nfc"; their result is 0 on success.
enum NfcPlatformRequest : int32_t {
    // in/out: one byte, 1 keeps the SIM powered while the phone is off.
    kPlatformSimPowerInPowerOff = 0xFD,
    // in/out: one byte, the REF_IOH pin state.
    kPlatformRefIohPin = 0xFE,
    // out: one byte, the embedded secure element's lock bit.
    kPlatformReadEseLockBit = 0x0FFFFFF1,
    kPlatformClearEseLockBit = 0x0FFFFFF2,
};

inline constexpr uint32_t kPropertyKindText = 1;
inline constexpr uint32_t kPropertyKindInteger = 2;
inline constexpr uint32_t kPropertyKindBoolean = 3;

// Event record: u32 kind, u32 operation id (completions), u32 result or
// event code, u32 data length, the data (a production test's reply).
inline constexpr uint32_t kEventCompletion = 1;
inline constexpr uint32_t kEventException = 2;
inline constexpr uint32_t kEventField = 3;
// Reader events: a card for a listener (operation id: the listener id; data:
// u32 card connection), a held card leaving the field (operation id: the card
// connection), a reader error such as a collision (code: the error type).
inline constexpr uint32_t kEventCardDetected = 4;
inline constexpr uint32_t kEventCardRemoved = 5;
inline constexpr uint32_t kEventReaderError = 6;
// Peer-to-peer events: operation id is the establishment id; code the
// result; an establishment's data is u32 link.
inline constexpr uint32_t kEventP2PLinkEstablished = 0x20;
inline constexpr uint32_t kEventP2PLinkReleased = 0x21;

// Secure-element events: the end of an eSE transaction (code: the
// protocols it used) and a UICC transaction (code 0).
inline constexpr uint32_t kEventSeTransaction = 7;
inline constexpr uint32_t kEventUiccTransaction = 8;
// Host card emulation events (operation id: the emulation id): an event of
// the RF world (code: W_EMUL_EVENT_*), a reader's command waiting (code: its
// length).
inline constexpr uint32_t kEventEmulation = 9;
inline constexpr uint32_t kEventEmulationCommand = 10;
inline constexpr uint32_t kEventRecordHeader = 16;
// The longest reply a production test carries back.
inline constexpr uint32_t kMaxProductionTestReply = 1024;
// The longest response APDU and the most bytes one card read carries back.
inline constexpr uint32_t kMaxApduResponse = 258;
inline constexpr uint32_t kMaxCardRead = 256;
inline constexpr uint32_t kMaxCardProperties = 64;

// Card information records of kDriverCardInfo: u32 fields, then bytes.
// ISO 14443-3: u32 type (kCardTypeA / kCardTypeB), u32 protocol flags, u32
// UID length, the UID (for type B, the 4-byte PUPI).
inline constexpr uint32_t kCardInfoIso14443Part3 = 1;
// Type 1 chip: u32 HR0, u32 HR1, u32 block size, u32 block count, 7 UID bytes.
inline constexpr uint32_t kCardInfoType1 = 2;
// MIFARE: u32 sector size, u32 sector count, u32 UID length, the UID.
inline constexpr uint32_t kCardInfoMifare = 3;
// NDEF: u32 tag type (connection property), u32 locked, u32 lockable, u32
// free space, u32 serial length, the serial number.
inline constexpr uint32_t kCardInfoNdef = 4;
inline constexpr uint32_t kCardTypeA = 1;
inline constexpr uint32_t kCardTypeB = 2;
inline constexpr uint32_t kMaxCardUid = 10;

inline void putDriverU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t getDriverU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}
