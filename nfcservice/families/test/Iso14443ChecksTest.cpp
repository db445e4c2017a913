// The checks the ISO 14443 exchanges make before the stack hears of them,
// in process: arguments the JVM's wire cannot carry (a null buffer with a
// length of its own) reach the handlers from inside the service.
#include "NfcHandlers.h"
#include "nfc_bridge/Client.h"
#include "nfcservice/NfcProtocol.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Bits of a connection's kindMask. Each exchange below requires its own bit and answers
// kNfcStatusNotSupported when the connection has just the other.
constexpr uint8_t kConnIso14443_3 = 4;
constexpr uint8_t kConnIso14443_4 = 8;

class Iso14443Checks : public ::testing::Test {
protected:
    // The registry is emptied first so that the client registered here gets number 1, which the
    // exchanges below pass as a fixed value.
    void SetUp() override
    {
        clientRegistryReset();
        clientListInit();
        ASSERT_EQ(clientRegister(), 1u);
        m_connection = ClientRegOp(clientFind(1), OP_CARD_CONN);
        ASSERT_NE(m_connection, nullptr);
    }
    // Runs before the fixture's members are destroyed, so m_connection still holds its reference
    // while the registry is cleared.
    void TearDown() override { clientRegistryReset(); }

    LogCapture m_log{false};
    OpRef m_connection;
};

using Exchange = NfcBytesResult* (*)(uint32_t, int32_t, const uint8_t*, int32_t, int32_t);

// The two handlers check in a different order. Given handle 0 and a null buffer of length 3, the
// ISO 14443-4 exchange complains about the array, while the plain one complains about the handle.
// A length of -1 is as invalid as a missing buffer.
TEST_F(Iso14443Checks, ANullBufferWithALengthAnswers17AndAWrongKindAnswers12)
{
    struct Case {
        const char* what;
        Exchange exchange;
        uint8_t kindMask;
        bool ownHandle;
        const uint8_t* data;
        int32_t length;
        int32_t status;
        const char* logged;
    };
    static const uint8_t kCommand[] = {0x00, 0xA4};
    const Case cases[] = {
        {"ISO 14443-4: the array before the handle", exchangeISO14443DataHandlerImpl, kConnIso14443_4, false, nullptr,
         3, kNfcStatusInvalidArgument, "Array 'buffer' invalid"},
        {"ISO 14443-4: a buffer without its length", exchangeISO14443DataHandlerImpl, kConnIso14443_4, true, kCommand,
         -1, kNfcStatusInvalidArgument, "Array 'buffer' invalid"},
        {"plain: the handle before the array", exchangePlainDataHandlerImpl, kConnIso14443_3, false, nullptr, 3,
         kNfcStatusBadHandle, "Client 1 does not own handle 0"},
        {"plain: the array on a connection of its own", exchangePlainDataHandlerImpl, kConnIso14443_3, true, nullptr, 3,
         kNfcStatusInvalidArgument, "Array 'buffer' invalid"},
        {"ISO 14443-4 on an ISO 14443-3 connection", exchangeISO14443DataHandlerImpl, kConnIso14443_3, true, kCommand,
         2, kNfcStatusNotSupported, "Tag does not support ISO 14443-4"},
        {"plain on an ISO 14443-4 connection", exchangePlainDataHandlerImpl, kConnIso14443_4, true, kCommand, 2,
         kNfcStatusNotSupported, "Tag does not support ISO 14443-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One connection serves all the cases; its kind is overwritten before each exchange.
        static_cast<CardConnOp*>(m_connection.get())->kindMask = c.kindMask;
        // No operation of client 1 has handle 0, so it stands for a handle the client does not
        // own.
        int32_t handle = c.ownHandle ? static_cast<int32_t>(m_connection->handle) : 0;
        NfcBytesResult* result = c.exchange(1, handle, c.data, c.length, 16);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->status, c.status);
        // A refused exchange still returns an allocated result, but one without bytes, so freeing
        // the result alone is enough.
        EXPECT_EQ(result->bytes.data, nullptr);
        EXPECT_TRUE(m_log.contains(c.logged));
        std::free(result);
        // Several cases expect the same message, so one left over from an earlier case would let a
        // later one pass wrongly.
        m_log.clear();
    }
}

} // namespace
