// The NDEF family: NDEF messages held for the JVM (NdefMsg), the detection
// that reads every NDEF tag and hands its messages to the JVM's listeners,
// the requests on messages and tags, and virtual tags with their emulation.
//
// An NdefMsg lives while references remain: one per OP_NDEF_MESSAGE
// operation that holds it, one per match entry, one from its predecessor in
// a tag's chain. Reference counts change under the global lock.
#pragma once

#include "nfc_bridge/Client.h"
#include "opennfc/Ndef.h"
#include "utilities/List.h"

#include <cstdint>

inline constexpr uint32_t kNdefMsgMagic = 0xDEADBEEF;
// The most bytes of an NDEF message the service holds.
inline constexpr uint32_t kMaxNdefMessageBytes = 40960;

struct NdefMsg {
    uint32_t magic;
    // The stack's message, closed when the record dies.
    WHandle message;
    uint32_t references;
    // The next message of the same tag; this record holds one reference on it.
    NdefMsg* next;
    // Match entries: nodes whose data is the OP_NDEF_TAG_DETECT operation's
    // record (NdefMatch); each stands for one reference on this record.
    List opList;
};

// One listener a record's message goes to.
struct NdefMatch {
    ListNode node;
    OpRef detect;
};

bool NdefMsgValid(const NdefMsg* msg);
// A new record with no reference, no message and no next; null without memory.
NdefMsg* NdefMsgNew();
void NdefMsgRef(NdefMsg* msg);
// The record's reference count, read under the global lock.
uint32_t NdefMsgReferences(const NdefMsg* msg);
// Drops one reference; a record left with none dies and drops its hold on
// its next. Returns the first record of the chain that stays alive, or null.
NdefMsg* NdefMsgDeref(NdefMsg* msg);
// A copy of the stack's message (null when it cannot be had).
WHandle NdefDuplicateMessage(WHandle message);
// Gives the caller its own copy of the record: the copy (one reference,
// the same next) replaces the caller's reference on the source. Null, with
// the source untouched, when no copy could be had.
NdefMsg* NdefMsgClone(NdefMsg* msg);
// The chain of records for the stack's message and the tag's later ones;
// the given message and those after it are closed. Null without memory.
NdefMsg* NdefMsgListBuild(WHandle message);
// Frees every match entry of every record of the chain (each with its
// reference), then drops the chain.
void NdefDropList(NdefMsg* chain);

// Set by the write and erase requests on the main thread, cleared by the
// pre-read listener on the event loop: while set, the current card's
// messages are not handed out.
void NdefMarkTagWritten();

// The enable and disable actions of OP_NDEF_TAG_DETECT.
int NdefDetectEnable(Client* client, ClientOperation* op);
int NdefDetectDisable(Client* client, ClientOperation* op);

// The start and stop of an OP_CARD_EMU of kind EMU_VIRTUAL_TAG.
int VirtualTagEmuStart(Client* client, ClientOperation* op);
int VirtualTagEmuStop(Client* client, ClientOperation* op);
// The client's emulation of the virtual tag with that handle, or null.
OpRef virtualTagEmulation(Client* client, uint32_t tagHandle);
