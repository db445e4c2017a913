// Operation types of the client registry: what kind of registration,
// connection, listener or emulation an operation record stands for. The
// type is the top byte of the operation handle the JVM holds.
#pragma once

#include <cstdint>

enum OpType : uint32_t {
    OP_INVALID = 0,
    OP_CARD_DETECT = 1,
    OP_CARD_CONN = 2,
    OP_CARD_EMU = 3,
    OP_NDEF_MESSAGE = 4,
    OP_VIRTUAL_NDEF_TAG = 5,
    OP_NDEF_TAG_DETECT = 6,
    OP_P2P_DETECT_SERVER = 7,
    OP_P2P_DETECT_CLIENT = 8,
    OP_P2P_CONN_SERVER = 9,
    OP_P2P_CONN_CLIENT = 10,
    OP_FIELD_DETECT = 11,
    OP_SE_DETECT_EVENT = 12,
    OP_UICC_DETECT_EVENT = 13,
    OP_SE_CONN = 14,
    OP_SE_LOGICAL_CHAN = 15,
    OP_SVC_CHANGE_DETECT = 16,
    OP_P2P_READ_SERVER = 17,
    OP_P2P_WRITE_SERVER = 18,
    OP_P2P_READ_CLIENT = 19,
    OP_P2P_WRITE_CLIENT = 20,
    OP_ERROR_DETECT = 21,
    OP_CARD_EMU_SE_V = 22,
    OP_CARD_EMU_SE_P = 23,
    OP_CARD_EMU_UICC_V = 24,
    OP_CARD_EMU_UICC_P = 25,
    OP_EMU_CHANGE_LISTENER = 26,
    OP_UNKNOWN_CARD_LISTENER = 27,
    OP_MAX = 28,
};

// A type an operation may have: 1 to 27.
inline bool opTypeValid(uint32_t type)
{
    return type > OP_INVALID && type < OP_MAX;
}
