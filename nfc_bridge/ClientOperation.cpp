/*
 * Creates the record that fits an operation type, checks the fields of a filled-in record, and
 * frees what a record owns when it goes. newOperationRecord picks the structure from the type, and
 * opTypeFieldsValid later picks the cast from the type stored in the record, so the two switches
 * have to agree. A failed check logs its condition text and returns false, except for an unknown
 * emuType, which is reported as an unexpected failure.
 */
#include "nfc_bridge/ClientOperation.h"

#include "nfc_bridge/Client.h"
#include "utilities/Fatal.h"
#include "utilities/NfcLog.h"

#include <cstdlib>
#include <new>

// A failed check names its condition as written here.
#define OP_REQUIRE(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            NFC_ERROR("%s FAILED", #condition);                                                                        \
            return false;                                                                                              \
        }                                                                                                              \
    } while (0)

ClientOperation::~ClientOperation()
{
    // Handle 0 means the record has no id to give back. The mask strips the type bits, since the
    // id set holds bare ids.
    if (handle != 0)
        clientReleaseId(handle & kOpIdMask);
}

CardEmuOp::~CardEmuOp()
{
    // free accepts null, so unset buffers need no test; a buffer stored here must come from malloc
    // or its relatives and belong to this record alone.
    std::free(emuA.applicationData);
    std::free(emuB.higherLayerResponse);
}

NdefTagDetectOp::~NdefTagDetectOp()
{
    std::free(typeString);
}

P2PDetectOp::~P2PDetectOp()
{
    std::free(serviceName);
}

P2PTransferOp::~P2PTransferOp()
{
    std::free(buffer);
}

namespace {

template <typename Record>
OpRef makeRecord()
{
    // An exhausted heap gives null here instead of an exception, and opAlloc logs that and passes
    // it on.
    Record* record = new (std::nothrow) Record();
    if (record == nullptr)
        return nullptr;
    try {
        return OpRef(record);
    } catch (const std::bad_alloc&) {
        delete record;
        return nullptr;
    }
}

bool validCardDetect(const ClientOperation* ptrOp)
{
    // typesToDetect_size counts bytes, as it is compared with the sizeof of the whole field and
    // not with a number of elements.
    const auto* op = static_cast<const CardDetectOp*>(ptrOp);
    // The condition is logged as written: its spacing is part of the text.
    // clang-format off
    OP_REQUIRE((int32_t)sizeof( op->typesToDetect ) >= op->typesToDetect_size);
    // clang-format on
    return true;
}

bool validEmuA(const CardEmuOp* op)
{
    OP_REQUIRE(EMU_14443_A == op->emuType);
    const CardEmuAData* subOp = &op->emuA;
    // Type A identifiers are 4, 7 or 10 bytes long in ISO 14443-3; 0 is accepted as well, while 5,
    // say, fails.
    OP_REQUIRE(0 == subOp->identifier_size || 4 == subOp->identifier_size || 7 == subOp->identifier_size ||
               10 == subOp->identifier_size);
    OP_REQUIRE(DRIVER_CAP_MAX_CARD_EMU_A_APP_LENGTH >= subOp->applicationData_size);
    return true;
}

bool validEmuB(const CardEmuOp* op)
{
    OP_REQUIRE(EMU_14443_B == op->emuType);
    const CardEmuBData* subOp = &op->emuB;
    OP_REQUIRE(0 == subOp->identifier_size || 4 == subOp->identifier_size);
    OP_REQUIRE(DRIVER_CAP_MAX_CARD_EMU_B_RESPONSE_LENGTH >= subOp->higherLayerResponse_size);
    return true;
}

bool validCardEmu(const ClientOperation* ptrOp)
{
    const auto* op = static_cast<const CardEmuOp*>(ptrOp);
    // emuType tells which of emuA and emuB is looked at; for a virtual tag neither is checked.
    switch (op->emuType) {
    case EMU_14443_A:
        return validEmuA(op);
    case EMU_14443_B:
        return validEmuB(op);
    case EMU_VIRTUAL_TAG:
        return true;
    default:
        NFC_UNEXPECTED_FAILURE("Unknown emuType %u", op->emuType);
    }
}

bool validNdefTagDetect(const ClientOperation* ptrOp)
{
    const auto* op = static_cast<const NdefTagDetectOp*>(ptrOp);
    OP_REQUIRE(kMaxNdefTypeLength >= op->typeLength);
    // An empty type may come without a string, but a length of 5 with a null string fails.
    OP_REQUIRE(0 == op->typeLength || nullptr != op->typeString);
    return true;
}

bool validP2PDetect(const ClientOperation* ptrOp)
{
    // sap passes as 0 or 2 to 63, so 1 and 64 are refused; connectionType passes as 1, 2 or 5.
    const auto* op = static_cast<const P2PDetectOp*>(ptrOp);
    // The conditions are logged as written: their spacing is part of the text.
    // clang-format off
    OP_REQUIRE(( 0 == op->sap ) || ( ( 2 <= op->sap ) && ( 63 >= op->sap ) ));
    OP_REQUIRE(( 1 == op->connectionType ) || ( 2 == op->connectionType ) || ( 5 == op->connectionType ));
    // clang-format on
    return true;
}

} // namespace

// The type is not stored here; opInit writes it and must be given the same one, because later
// casts rely on it. Types without a structure of their own get the base record.
OpRef newOperationRecord(uint32_t type)
{
    switch (type) {
    case OP_CARD_DETECT:
    case OP_UNKNOWN_CARD_LISTENER:
        return makeRecord<CardDetectOp>();
    case OP_CARD_CONN:
        return makeRecord<CardConnOp>();
    case OP_CARD_EMU:
        return makeRecord<CardEmuOp>();
    case OP_NDEF_TAG_DETECT:
        return makeRecord<NdefTagDetectOp>();
    case OP_NDEF_MESSAGE:
        return makeRecord<NdefMessageOp>();
    case OP_VIRTUAL_NDEF_TAG:
        return makeRecord<VirtualTagOp>();
    case OP_P2P_DETECT_SERVER:
    case OP_P2P_DETECT_CLIENT:
        return makeRecord<P2PDetectOp>();
    case OP_P2P_CONN_SERVER:
    case OP_P2P_CONN_CLIENT:
        return makeRecord<P2PConnOp>();
    case OP_P2P_READ_SERVER:
    case OP_P2P_WRITE_SERVER:
    case OP_P2P_READ_CLIENT:
    case OP_P2P_WRITE_CLIENT:
        return makeRecord<P2PTransferOp>();
    case OP_SVC_CHANGE_DETECT:
        return makeRecord<SvcChangeOp>();
    case OP_EMU_CHANGE_LISTENER:
        return makeRecord<EmuChangeListenerOp>();
    case OP_CARD_EMU_SE_V:
    case OP_CARD_EMU_SE_P:
    case OP_CARD_EMU_UICC_V:
    case OP_CARD_EMU_UICC_P:
        return makeRecord<CardEmuPolicyOp>();
    default:
        return makeRecord<ClientOperation>();
    }
}

bool opTypeFieldsValid(const ClientOperation* ptrOp)
{
    switch (ptrOp->type) {
    case OP_CARD_DETECT:
        return validCardDetect(ptrOp);
    case OP_CARD_EMU:
        return validCardEmu(ptrOp);
    case OP_P2P_DETECT_SERVER:
    case OP_P2P_DETECT_CLIENT:
        return validP2PDetect(ptrOp);
    case OP_NDEF_TAG_DETECT:
        return validNdefTagDetect(ptrOp);
    default:
        return true;
    }
}
