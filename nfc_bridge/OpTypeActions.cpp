/*
 * Holds, per operation type, whether its operations stay registered on disable and which enable
 * and disable actions apply, plus a start and a stop action per emulation kind. The keep flags are
 * fixed at build time; the actions are null until a setter stores them and null again after the
 * reset. Lookups answer an index out of range with empty values, while the setters report it as an
 * unexpected failure.
 */
#include "nfc_bridge/OpTypeActions.h"

#include "utilities/Fatal.h"

#include <atomic>

namespace {

// Whether a type's operations stay registered when the switch disables them.
constexpr uint8_t kKeepOnDisable[OP_MAX] = {
    0, // OP_INVALID
    1, // OP_CARD_DETECT
    0, // OP_CARD_CONN
    1, // OP_CARD_EMU
    1, // OP_NDEF_MESSAGE
    1, // OP_VIRTUAL_NDEF_TAG
    1, // OP_NDEF_TAG_DETECT
    1, // OP_P2P_DETECT_SERVER
    1, // OP_P2P_DETECT_CLIENT
    0, // OP_P2P_CONN_SERVER
    0, // OP_P2P_CONN_CLIENT
    1, // OP_FIELD_DETECT
    1, // OP_SE_DETECT_EVENT
    1, // OP_UICC_DETECT_EVENT
    1, // OP_SE_CONN
    0, // OP_SE_LOGICAL_CHAN
    1, // OP_SVC_CHANGE_DETECT
    0, // OP_P2P_READ_SERVER
    0, // OP_P2P_WRITE_SERVER
    0, // OP_P2P_READ_CLIENT
    0, // OP_P2P_WRITE_CLIENT
    0, // OP_ERROR_DETECT
    1, // OP_CARD_EMU_SE_V
    1, // OP_CARD_EMU_SE_P
    1, // OP_CARD_EMU_UICC_V
    1, // OP_CARD_EMU_UICC_P
    0, // OP_EMU_CHANGE_LISTENER
    1, // OP_UNKNOWN_CARD_LISTENER
};

std::atomic<OpAction> g_enable[OP_MAX];
std::atomic<OpAction> g_disable[OP_MAX];
std::atomic<OpAction> g_emuStart[kEmuKindCount];
std::atomic<OpAction> g_emuStop[kEmuKindCount];

} // namespace

OpTypeActions opTypeActions(uint32_t type)
{
    if (!opTypeValid(type))
        return {0, nullptr, nullptr};
    // Callers have to expect null actions, since a valid type may have none set.
    return {kKeepOnDisable[type], g_enable[type].load(), g_disable[type].load()};
}

void opTypeSetActions(uint32_t type, OpAction enable, OpAction disable)
{
    if (!opTypeValid(type))
        NFC_UNEXPECTED_FAILURE("Op type %u invalid", type);
    // The pointers are atomic one by one, not as a pair, so a reader running at the same time may
    // get the new enable with the old disable.
    g_enable[type].store(enable);
    g_disable[type].store(disable);
}

EmuProcess emuProcess(uint32_t kind)
{
    if (kind >= kEmuKindCount)
        return {nullptr, nullptr};
    return {g_emuStart[kind].load(), g_emuStop[kind].load()};
}

void emuProcessSet(uint32_t kind, OpAction start, OpAction stop)
{
    if (kind >= kEmuKindCount)
        NFC_UNEXPECTED_FAILURE("Unknown emuType %u", kind);
    g_emuStart[kind].store(start);
    g_emuStop[kind].store(stop);
}

void opTypeActionsReset()
{
    for (uint32_t type = 0; type < OP_MAX; ++type) {
        g_enable[type].store(nullptr);
        g_disable[type].store(nullptr);
    }
    for (uint32_t kind = 0; kind < kEmuKindCount; ++kind) {
        g_emuStart[kind].store(nullptr);
        g_emuStop[kind].store(nullptr);
    }
}
