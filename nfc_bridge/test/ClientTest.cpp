/*
 * Exercises the client registry through its public calls: registration, handle lookup,
 * enumeration, deregistration, id allocation, record validation and fatal misuse. The fixture
 * rebuilds the registry for each test and registers two clients, which take the ids 1 and 2.
 * Operations draw from the same ids, so the first one gets 3, and many expected handles and log
 * texts depend on that. Log output is part of the contract tested here: captures compare exact
 * texts and levels, and the death tests match what the child process prints before it aborts.
 */
#include "nfc_bridge/Client.h"

#include "platform/LogCapture.h"
#include "utilities/NameTables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::KilledBySignal;

// Formats a pointer as the registry's log lines do: upper-case hex without prefix or padding, cut
// to 32 bits. On a 64-bit build 0x7F0012345678 becomes "12345678", so expected texts must be built
// with this and not with %p.
std::string hex(const void* pointer)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

// Gives each test an empty registry with client 1 (m_jvm) and client 2 (m_internal). The registry
// is shared by the whole process, so it is reset before and after a test. A test that registers
// anything more before its first operation shifts the ids the expected handles are built from.
class ClientRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        clientRegistryReset();
        clientListInit();
        setDeviceLogEcho(false);
        ASSERT_EQ(clientRegister(), 1u);
        ASSERT_EQ(clientRegister(), 2u);
        m_jvm = clientFind(1);
        m_internal = clientFind(2);
        ASSERT_NE(m_jvm, nullptr);
        ASSERT_NE(m_internal, nullptr);
    }
    void TearDown() override
    {
        clientRegistryReset();
        setDeviceLogEcho(true);
    }

    // Returns the handles in enumeration order, not sorted, because callers also check that lists
    // run newest first.
    std::vector<uint32_t> handlesOf(Client* client, uint32_t type)
    {
        std::vector<uint32_t> out;
        Enumerator enumerator;
        clientEnumerateOps(client, &enumerator, type);
        for (; EnumHasMore(&enumerator); EnumNext(&enumerator))
            out.push_back(static_cast<ClientOperation*>(EnumCurrent(&enumerator))->handle);
        return out;
    }

    Client* m_jvm = nullptr;
    Client* m_internal = nullptr;
};

TEST_F(ClientRegistry, ClientsAreOneAndTwoNewestFirstAndTheFirstOperationIsThree)
{
    LogCapture capture(false);
    OpRef op = ClientRegOp(m_jvm, OP_CARD_CONN);
    ASSERT_NE(op, nullptr);
    // Type 2 goes in the top byte and id 3 in the low 24 bits, giving 0x02000003, which the log
    // prints as 2000003 without the leading zero.
    EXPECT_EQ(op->handle, (2u << 24) | 3u);
    EXPECT_EQ(op->clientId, 1u);
    EXPECT_EQ(op->active.load(), 1u);
    EXPECT_EQ(capture.texts().back(), "Reg OP 2000003, type OP_CARD_CONN, client 1");

    std::vector<uint32_t> ids;
    Enumerator enumerator;
    clientEnumerate(&enumerator);
    EXPECT_EQ(enumerator.count, 2);
    for (; EnumHasMore(&enumerator); EnumNext(&enumerator))
        ids.push_back(static_cast<Client*>(EnumCurrent(&enumerator))->id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 1}));

    LogCapture missing(false);
    // An unknown client id is an ordinary failure: null and one level 2 line, with no abort.
    EXPECT_EQ(clientFind(9), nullptr);
    EXPECT_EQ(missing.lines(), (std::vector<LogLine>{{2, "Client 9 does not exist"}}));
}

TEST_F(ClientRegistry, RegisteringLogsItsClientInstance)
{
    // SetUp registered its clients before a capture existed, so the registry is started afresh to
    // log the registration under the capture. This leaves m_jvm and m_internal stale, and the test
    // looks the client up again.
    clientRegistryReset();
    clientListInit();
    LogCapture capture(false);
    ASSERT_EQ(clientRegister(), 1u);
    EXPECT_EQ(capture.lines(),
              (std::vector<LogLine>{{3, "Registering client instance " + hex(clientFind(1)) + " with ID 1"}}));
}

TEST_F(ClientRegistry, EveryTypeIsTheHandlesTopByteAndListsRunNewestFirst)
{
    for (uint32_t type = OP_CARD_DETECT; type < OP_MAX; ++type) {
        OpRef older = ClientRegOp(m_jvm, type);
        OpRef newer = ClientRegOp(m_jvm, type);
        ASSERT_NE(older, nullptr);
        ASSERT_NE(newer, nullptr);
        EXPECT_EQ(older->handle >> 24, type);
        // Nothing else registers between the two calls, so the ids are consecutive. For type 1 the
        // pair is 0x01000003 and 0x01000004.
        EXPECT_EQ(newer->handle, opHandle(type, (older->handle & 0xFFFFFF) + 1));
        EXPECT_EQ(clientFindOp(m_jvm, newer->handle), newer);
        // Records of the earlier types are still registered at this point, so an exact match also
        // shows that the enumeration filters by type.
        EXPECT_EQ(handlesOf(m_jvm, type), (std::vector<uint32_t>{newer->handle, older->handle}));
        EXPECT_EQ(opTypeCount(type), 2);
    }
}

TEST_F(ClientRegistry, HandlesWithTypeZeroOrAbove27AreRefusedBeforeAnyLookup)
{
    OpRef op = ClientRegOp(m_jvm, OP_CARD_DETECT);
    // A live id is borrowed so that only the type byte is wrong. With id 3, type 28 gives the
    // handle 1C000003 and type 0 gives plain 3.
    uint32_t id = op->handle & 0xFFFFFF;
    for (uint32_t type : {0u, 28u, 0x7Fu, 0xFFu}) {
        LogCapture capture(false);
        uint32_t handle = type << 24 | id;
        EXPECT_EQ(clientFindOp(m_jvm, handle), nullptr);
        char expected[32];
        // The text differs from the "invalid for client" line of a failed search, which shows that
        // the handle was refused by its type alone.
        std::snprintf(expected, sizeof expected, "Invalid handle %X", handle);
        EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, expected}})) << type;
    }
}

// Handles are resolved per client. The handle here is well formed (type 11, id 3, logged as
// B000003) and registered, yet client 1 gets null, while its owner still finds it afterwards.
TEST_F(ClientRegistry, AnotherClientsHandleIsInvalidForThisClient)
{
    OpRef op = ClientRegOp(m_internal, OP_FIELD_DETECT);
    LogCapture capture(false);
    EXPECT_EQ(clientFindOp(m_jvm, op->handle), nullptr);
    char expected[64];
    std::snprintf(expected, sizeof expected, "handle %X invalid for client 1 (%s)", op->handle, hex(m_jvm).c_str());
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, expected}}));
    EXPECT_EQ(clientFindOp(m_internal, op->handle), op);
}

TEST_F(ClientRegistry, ADeregisteredOperationIsNotFoundButStaysAliveForItsHolder)
{
    OpRef op = ClientRegOp(m_jvm, OP_CARD_EMU);
    auto* emu = static_cast<CardEmuOp*>(op.get());
    // The record owns this buffer, so it must come from malloc, and the test does not free it.
    emu->emuA.applicationData = static_cast<uint8_t*>(std::malloc(16));
    uint32_t handle = op->handle;
    LogCapture capture(false);
    ClientDeregOp(m_jvm, op.get());
    // The entry line prints its pointers with %p, unlike the hex form of the other messages, so it
    // is formatted separately.
    char entry[96];
    std::snprintf(entry, sizeof entry, "-> ClientDeregOp(%p, %p)", static_cast<void*>(m_jvm),
                  static_cast<void*>(op.get()));
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{
                                   {1, entry},
                                   {3, "Dereg OP 3000003, type OP_CARD_EMU, client 1"},
                                   {1, "<- ClientDeregOp"},
                               }));
    EXPECT_EQ(opTypeCount(OP_CARD_EMU), 0);
    EXPECT_EQ(clientFindOp(m_jvm, handle), nullptr);
    EXPECT_TRUE(handlesOf(m_jvm, OP_CARD_EMU).empty());
    // Reading the record after its deregistration is valid only because `op` still holds a
    // reference; the client's list has dropped its own.
    EXPECT_EQ(op->magic, kOpMagic);
    EXPECT_FALSE(op->registered.load());
}

TEST_F(ClientRegistry, AVisitorMayDeregisterWhatItVisits)
{
    std::vector<uint32_t> registered;
    // Inserting at the front builds the expected order, newest first, to match the enumeration.
    for (int i = 0; i < 5; ++i)
        registered.insert(registered.begin(), ClientRegOp(m_jvm, OP_P2P_CONN_CLIENT)->handle);
    std::vector<uint32_t> visited;
    Enumerator enumerator;
    clientEnumerateOps(m_jvm, &enumerator, OP_P2P_CONN_CLIENT);
    for (; EnumHasMore(&enumerator); EnumNext(&enumerator)) {
        auto* op = static_cast<ClientOperation*>(EnumCurrent(&enumerator));
        visited.push_back(op->handle);
        // The current record leaves the list in the middle of the walk, and EnumNext must still
        // reach the one after it. The handle is saved first because this loop holds no reference
        // of its own.
        ClientDeregOp(m_jvm, op);
    }
    EXPECT_EQ(visited, registered);
    EXPECT_EQ(opTypeCount(OP_P2P_CONN_CLIENT), 0);

    // An operation ended while an enumeration is under way is skipped.
    OpRef a = ClientRegOp(m_jvm, OP_SE_CONN);
    OpRef b = ClientRegOp(m_jvm, OP_SE_CONN);
    // The order is b, then a, so the walk has begun but has not reached a when a is deregistered.
    clientEnumerateOps(m_jvm, &enumerator, OP_SE_CONN);
    ClientDeregOp(m_jvm, a.get());
    std::vector<uint32_t> seen;
    for (; EnumHasMore(&enumerator); EnumNext(&enumerator))
        seen.push_back(static_cast<ClientOperation*>(EnumCurrent(&enumerator))->handle);
    EXPECT_EQ(seen, std::vector<uint32_t>{b->handle});
}

// The third record is the newest but carries no matching stack handle, so the search must pass
// over it. The second and the first both hold 77, and the second wins as the newer. One is set
// directly and the other through opSetNfcHandle, and the predicate must see both.
TEST_F(ClientRegistry, FindWithTakesTheNewestMatch)
{
    OpRef first = ClientRegOp(m_jvm, OP_CARD_CONN);
    first->nfcHandle = 77;
    OpRef second = ClientRegOp(m_jvm, OP_CARD_CONN);
    opSetNfcHandle(second.get(), 77);
    OpRef third = ClientRegOp(m_jvm, OP_CARD_CONN);
    uint32_t wanted = 77;
    auto byNfcHandle = [](const ClientOperation* op, const void* value) {
        return op->nfcHandle == *static_cast<const uint32_t*>(value);
    };
    EXPECT_EQ(clientFindOpWith(m_jvm, OP_CARD_CONN, byNfcHandle, &wanted), second);
    wanted = 5;
    EXPECT_EQ(clientFindOpWith(m_jvm, OP_CARD_CONN, byNfcHandle, &wanted), nullptr);
}

// Three registrations leave two marks: the second OP_FIELD_DETECT adds none, even though another
// client makes it. The first number of a mark is the operation type, 11 and then 21.
TEST_F(ClientRegistry, AllocationIsRecordedOncePerType)
{
    LogCapture capture(false);
    ClientRegOp(m_jvm, OP_FIELD_DETECT);
    ClientRegOp(m_internal, OP_FIELD_DETECT);
    ClientRegOp(m_jvm, OP_ERROR_DETECT);
    std::vector<std::string> marks;
    // rfind with position 0 can match only at the start, so this is a prefix test. It drops the
    // ordinary registration lines.
    for (const std::string& text : capture.texts())
        if (text.rfind("logworthy: ", 0) == 0)
            marks.push_back(text);
    EXPECT_EQ(marks, (std::vector<std::string>{"logworthy: 11 - try to DriverMalloc() 33 1",
                                               "logworthy: 21 - try to DriverMalloc() 33 1"}));
}

// Ids are 24 bits wide and get reused. If a wrapped id matched one still in use, two live records
// of the same type would share a handle and a lookup could return the wrong one.
TEST_F(ClientRegistry, IdsAfterTheWrapSkipZeroAndIdsInUse)
{
    OpRef three = ClientRegOp(m_jvm, OP_CARD_CONN);
    ASSERT_EQ(three->handle & 0xFFFFFF, 3u);
    OpRef gone = ClientRegOp(m_jvm, OP_CARD_CONN);
    ASSERT_EQ(gone->handle & 0xFFFFFF, 4u);
    ClientDeregOp(m_jvm, gone.get());
    gone.reset();
    // Jumps to the largest id that kOpIdMask allows, so the next registration takes 0xFFFFFF and
    // the one after it has to wrap.
    clientRegistrySetNextId(0xFFFFFF);
    OpRef last = ClientRegOp(m_jvm, OP_CARD_CONN);
    OpRef wrapped = ClientRegOp(m_jvm, OP_CARD_CONN);
    EXPECT_EQ(last->handle, opHandle(OP_CARD_CONN, 0xFFFFFF));
    // 0 and the clients 1 and 2 and operation 3 are skipped; 4 is free again.
    EXPECT_EQ(wrapped->handle, opHandle(OP_CARD_CONN, 4));
}

// One row of the validation table. `set` casts the record to a concrete type without checking, so
// it must suit the record that `type` creates.
struct ValidationCase {
    const char* what;
    uint32_t type;
    std::function<void(ClientOperation*)> set;
    // Empty when valid, else the condition text logged.
    std::string failed;
};

TEST_F(ClientRegistry, ValidationTable)
{
    // Sets only the count and leaves the array alone, so a count of 5 can be tested without
    // writing past its four entries.
    auto detect = [](int32_t size) {
        return [size](ClientOperation* op) { static_cast<CardDetectOp*>(op)->typesToDetect_size = size; };
    };
    // Only the sizes are set and the data pointers stay null, so a row with 252 bytes passes on
    // its size alone.
    auto emuA = [](uint32_t identifier, uint32_t data) {
        return [=](ClientOperation* op) {
            auto* emu = static_cast<CardEmuOp*>(op);
            emu->emuType = EMU_14443_A;
            emu->emuA.identifier_size = identifier;
            emu->emuA.applicationData_size = data;
        };
    };
    auto emuB = [](uint32_t identifier, uint32_t response) {
        return [=](ClientOperation* op) {
            auto* emu = static_cast<CardEmuOp*>(op);
            emu->emuType = EMU_14443_B;
            emu->emuB.identifier_size = identifier;
            emu->emuB.higherLayerResponse_size = response;
        };
    };
    // Serves server and client rows alike, since both types use P2PDetectOp.
    auto p2p = [](uint32_t sap, uint32_t connectionType) {
        return [=](ClientOperation* op) {
            auto* server = static_cast<P2PDetectOp*>(op);
            server->sap = sap;
            server->connectionType = connectionType;
        };
    };
    // The expected texts repeat the logged conditions character for character, spacing included.
    // Rewording a condition in the validation code means changing it here too.
    const std::string detectFailed = "(int32_t)sizeof( op->typesToDetect ) >= op->typesToDetect_size FAILED";
    const std::string aIdFailed = "0 == subOp->identifier_size || 4 == subOp->identifier_size || 7 == "
                                  "subOp->identifier_size || 10 == subOp->identifier_size FAILED";
    const std::string aDataFailed = "DRIVER_CAP_MAX_CARD_EMU_A_APP_LENGTH >= subOp->applicationData_size FAILED";
    const std::string bIdFailed = "0 == subOp->identifier_size || 4 == subOp->identifier_size FAILED";
    const std::string bDataFailed =
        "DRIVER_CAP_MAX_CARD_EMU_B_RESPONSE_LENGTH >= subOp->higherLayerResponse_size FAILED";
    const std::string sapFailed = "( 0 == op->sap ) || ( ( 2 <= op->sap ) && ( 63 >= op->sap ) ) FAILED";
    const std::string connectionFailed =
        "( 1 == op->connectionType ) || ( 2 == op->connectionType ) || ( 5 == op->connectionType ) FAILED";
    // The rows sit on both sides of the limits: 4 and 5 detection types, 252 and 253 bytes for
    // kind A, 253 and 254 for kind B. SAP 1 lies in the gap between the accepted 0 and the range 2
    // to 63. The last two rows damage the type itself, which is checked for every record.
    const ValidationCase cases[] = {
        {"card detection of 4 types", OP_CARD_DETECT, detect(4), ""},
        {"card detection of 5 types", OP_CARD_DETECT, detect(5), detectFailed},
        {"A, no identifier", OP_CARD_EMU, emuA(0, 0), ""},
        {"A, 4-byte identifier", OP_CARD_EMU, emuA(4, 10), ""},
        {"A, 7-byte identifier", OP_CARD_EMU, emuA(7, 10), ""},
        {"A, 10-byte identifier", OP_CARD_EMU, emuA(10, 10), ""},
        {"A, 5-byte identifier", OP_CARD_EMU, emuA(5, 10), aIdFailed},
        {"A, 252 bytes of data", OP_CARD_EMU, emuA(4, 252), ""},
        {"A, 253 bytes of data", OP_CARD_EMU, emuA(4, 253), aDataFailed},
        {"B, no identifier", OP_CARD_EMU, emuB(0, 0), ""},
        {"B, 4-byte identifier", OP_CARD_EMU, emuB(4, 0), ""},
        {"B, 7-byte identifier", OP_CARD_EMU, emuB(7, 0), bIdFailed},
        {"B, 253 bytes of response", OP_CARD_EMU, emuB(4, 253), ""},
        {"B, 254 bytes of response", OP_CARD_EMU, emuB(4, 254), bDataFailed},
        {"virtual tag", OP_CARD_EMU,
         [](ClientOperation* op) { static_cast<CardEmuOp*>(op)->emuType = EMU_VIRTUAL_TAG; }, ""},
        {"server, SAP 0", OP_P2P_DETECT_SERVER, p2p(0, 1), ""},
        {"server, SAP 1", OP_P2P_DETECT_SERVER, p2p(1, 1), sapFailed},
        {"server, SAP 2", OP_P2P_DETECT_SERVER, p2p(2, 2), ""},
        {"client, SAP 63", OP_P2P_DETECT_CLIENT, p2p(63, 5), ""},
        {"client, SAP 64", OP_P2P_DETECT_CLIENT, p2p(64, 5), sapFailed},
        {"client, connection type 3", OP_P2P_DETECT_CLIENT, p2p(2, 3), connectionFailed},
        {"server, connection type 0", OP_P2P_DETECT_SERVER, p2p(2, 0), connectionFailed},
        {"a type without checks", OP_CARD_CONN, [](ClientOperation*) {}, ""},
        {"a record of no type", OP_CARD_CONN, [](ClientOperation* op) { op->type = OP_INVALID; },
         "(OP_INVALID != ptrOp->type) && (OP_MAX > ptrOp->type) FAILED"},
        {"a record of type 28", OP_CARD_CONN, [](ClientOperation* op) { op->type = OP_MAX; },
         "(OP_INVALID != ptrOp->type) && (OP_MAX > ptrOp->type) FAILED"},
    };
    for (const ValidationCase& c : cases) {
        OpRef op = ClientRegOp(m_jvm, c.type);
        ASSERT_NE(op, nullptr);
        c.set(op.get());
        // Opened after the registration, so that the registration's own log line does not count
        // against a valid row.
        LogCapture capture(false);
        EXPECT_EQ(opValid(op.get()), c.failed.empty()) << c.what;
        std::vector<LogLine> lines = capture.lines();
        if (c.failed.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
        } else {
            // A failed check logs two lines: the source position at level 1, then the condition at
            // level 2. The size is asserted first because both are indexed below.
            ASSERT_EQ(lines.size(), 2u) << c.what;
            EXPECT_EQ(lines[0].level, 1u) << c.what;
            EXPECT_THAT(lines[0].text, HasSubstr("File: nfc_bridge/")) << c.what;
            EXPECT_EQ(lines[1], (LogLine{2, c.failed})) << c.what;
        }
        // The last two rows overwrote the type. The record is still in the client's list, so it
        // gets back the type it was registered under.
        op->type = c.type;
    }
}

// Null and corrupt records are reported with false and a log line, not with an abort, so callers
// can test a pointer they doubt. One capture spans all five calls, so the indexes below depend on
// their order.
TEST_F(ClientRegistry, OperationChecksNameNullAndCorruptRecords)
{
    LogCapture capture(false);
    EXPECT_FALSE(opValid(nullptr));
    EXPECT_FALSE(opCheck(nullptr));
    // A default record has magic 0 instead of kOpMagic, which is what makes it count as corrupt.
    ClientOperation stray;
    EXPECT_FALSE(opInstanceValid(&stray));
    EXPECT_FALSE(opCheck(&stray));
    EXPECT_FALSE(clientValid(nullptr));
    std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], (LogLine{2, "NULL op instance"}));
    EXPECT_EQ(lines[2], (LogLine{2, "opValid( ptrOp ) FAILED"}));
    EXPECT_EQ(lines[3], (LogLine{2, "NULL op instance"}));
    EXPECT_THAT(lines[4].text, HasSubstr(") corrupt"));
    EXPECT_EQ(lines[5], (LogLine{2, "Op instance (" + hex(&stray) + ") corrupt"}));
    EXPECT_EQ(lines[6], (LogLine{2, "NULL client instance"}));
}

// The child's log goes to standard error, where the death test reads it.
class ClientRegistryDeathTest : public ClientRegistry {
protected:
    void SetUp() override
    {
        // The base set-up turns the echo off, so it has to run before the echo is turned on.
        ClientRegistry::SetUp();
        setDeviceLogEcho(true);
    }
};

// Each statement runs in a child process, so an abort there leaves this process and its registry
// intact for the next check.
TEST_F(ClientRegistryDeathTest, MisuseEndsTheProcess)
{
    EXPECT_EXIT(ClientRegOp(m_jvm, OP_MAX), KilledBySignal(SIGABRT),
                HasSubstr("UNEXPECTED FAILURE Op type 28 invalid"));
    EXPECT_EXIT(ClientRegOp(nullptr, OP_CARD_CONN), KilledBySignal(SIGABRT),
                HasSubstr("UNEXPECTED FAILURE Client (0) invalid"));
    // This record belongs to client 2, and client 1 is asked to end it. Being the first operation,
    // it has id 3, hence 2000003 in the message.
    OpRef op = ClientRegOp(m_internal, OP_CARD_CONN);
    EXPECT_EXIT(ClientDeregOp(m_jvm, op.get()), KilledBySignal(SIGABRT),
                HasSubstr("UNEXPECTED FAILURE Client 1 (" + hex(m_jvm) + ") does not have operation 2000003 (" +
                          hex(op.get()) + ")"));
    OpRef emu = ClientRegOp(m_jvm, OP_CARD_EMU);
    // 3 is one past EMU_VIRTUAL_TAG. An unknown kind aborts inside opValid, whereas a bad size in
    // the table above only makes it return false.
    static_cast<CardEmuOp*>(emu.get())->emuType = 3;
    EXPECT_EXIT(opValid(emu.get()), KilledBySignal(SIGABRT), HasSubstr("UNEXPECTED FAILURE Unknown emuType 3"));
    Enumerator* none = nullptr;
    EXPECT_EXIT(clientEnumerateOps(m_jvm, none, OP_CARD_CONN), KilledBySignal(SIGABRT),
                HasSubstr("UNEXPECTED FAILURE NULL enun"));
}

} // namespace
