// ISO 14443-4 A and B target emulation through the real tapwell, the
// simulated JVM and the RF world's external reader: the parameters the
// device receives (312, 313), the reader's commands as 314 and the JVM's
// answers (316) back at the reader, the reader's events as 317, the stop
// (318), the error maps, and the RF routing that keeps the eSE's and the
// UICC's volatile emulation away while the host emulates.
#include "TapwellRequests.h"

#include "nfcdev/ExternalReader.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "utilities/OpType.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using jvmpeer::Bytes;
using jvmpeer::PeerEncoder;
using nfcdev::ExternalReader;
using nfcdev::HostEmulation;
using nfcdev::ReaderTarget;
using nfcdev::TapwellHarness;
using tapwell_test::i32;

namespace {

// Host card emulation has to be in the mask for a start to be accepted. The other two are the
// features that give way while the host emulates.
constexpr int32_t kWanted =
    kNfcFeatureSeVolatileEmulation | kNfcFeatureUiccVolatileEmulation | kNfcFeatureHostCardEmulation;
// The part of kWanted that leaves the enabled mask during a host emulation, so that kWanted &
// ~kRouted is host card emulation alone.
constexpr int32_t kRouted = kNfcFeatureSeVolatileEmulation | kNfcFeatureUiccVolatileEmulation;

// A byte array as the JVM sends it: null when absent.
void putArray(PeerEncoder& encoder, const std::optional<Bytes>& bytes)
{
    // An absent array and an empty one are different on the wire: nullopt is sent as null, Bytes{}
    // as an array of length 0.
    if (bytes)
        encoder.byteArray(*bytes);
    else
        encoder.nullArray();
}

// Counts up from first, so a shifted or cut copy shows in a comparison. filled(4, 0x08) is 08 09
// 0A 0B. The values wrap after 0xFF: with the default start, index 255 holds 0x00.
Bytes filled(size_t length, uint8_t first = 0x01)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// The helpers encode the JVM's requests and decode its notifications, and the tests compare those
// with what the simulated device and the external reader saw.
class TapwellIso14443Emulation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness);
        // Start-up leaves every feature off, and a start without host card emulation in force is
        // refused, so each test begins with the mask set.
        ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kWanted), kNfcStatusSuccess);
    }
    void TearDown() override
    {
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    // The service reads the fields in the order they are written: first the identifier, then the
    // data.
    tapwell_test::Reply startA(const std::optional<Bytes>& identifier, const std::optional<Bytes>& data)
    {
        PeerEncoder encoder;
        putArray(encoder, identifier);
        putArray(encoder, data);
        return tapwell_test::callValue(m_harness, NfcRequest::StartIso14443ATargetEmulation, encoder.bytes());
    }
    // The two flag bytes stand between the arrays. The device test below finds flag1 in afi and
    // flag2 in the upper byte of atqbProtocolInfo.
    tapwell_test::Reply startB(const std::optional<Bytes>& identifier, uint8_t flag1, uint8_t flag2,
                               const std::optional<Bytes>& response)
    {
        PeerEncoder encoder;
        putArray(encoder, identifier);
        encoder.byte(flag1).byte(flag2);
        putArray(encoder, response);
        return tapwell_test::callValue(m_harness, NfcRequest::StartIso14443BTargetEmulation, encoder.bytes());
    }
    int32_t stop(int32_t handle)
    {
        return tapwell_test::call(m_harness, NfcRequest::StopIso14443TargetEmulation, i32(handle)).status;
    }
    int32_t respond(int32_t handle, const std::optional<Bytes>& answer)
    {
        PeerEncoder encoder;
        encoder.int32(handle);
        putArray(encoder, answer);
        return tapwell_test::call(m_harness, NfcRequest::SendIso14443Response, encoder.bytes()).status;
    }
    // Returns the mask in force, which differs from the mask last set while an emulation holds the
    // routing.
    int32_t enabled() { return tapwell_test::callValue(m_harness, NfcRequest::GetEnabledNfcServices).value; }

    // The next 314: the emulation's handle and the command.
    std::optional<std::pair<int32_t, Bytes>> nextCommand()
    {
        std::optional<jvmpeer::PeerDatagram> datagram =
            tapwell_test::receiveOf(m_harness, NfcNotification::ReceiveIso14443Command);
        // An empty optional never equals a pair, so a missing command fails the caller's
        // comparison without anything being decoded.
        if (!datagram)
            return std::nullopt;
        jvmpeer::PeerDecoder decoder = datagram->decoder();
        // The handle is read in a statement of its own because C++ does not fix the order in which
        // arguments are evaluated. With both reads inside make_pair, the command could be decoded
        // first.
        int32_t handle = decoder.int32();
        // A null array is reported as an empty command.
        return std::make_pair(handle, decoder.byteArray().value_or(Bytes{}));
    }
    // The next 317: the emulation's handle and the event.
    std::optional<std::pair<int32_t, int32_t>> nextEvent()
    {
        std::optional<jvmpeer::PeerDatagram> datagram =
            tapwell_test::receiveOf(m_harness, NfcNotification::VirtualIso14443TargetEventDetected);
        if (!datagram)
            return std::nullopt;
        jvmpeer::PeerDecoder decoder = datagram->decoder();
        // Read before the pair is built, for the same reason as in nextCommand: the handle comes
        // first in the datagram.
        int32_t handle = decoder.int32();
        return std::make_pair(handle, decoder.int32());
    }

    TapwellHarness m_harness;
};

// The first two values go into the start request, and the last two are what the device must then
// hold.
struct RecordCase {
    const char* name;
    std::optional<Bytes> identifier;
    std::optional<Bytes> data;
    uint16_t atqa;
    uint8_t uidLength;
};

TEST_F(TapwellIso14443Emulation, AnAEmulationReachesTheDeviceWithItsParameterRecord)
{
    // The expected ATQA rises by 0x40 with each identifier size: 0x0010 for 4 bytes, 0x0050 for 7
    // and 0x0090 for 10. Without an identifier it is 0 and the length is 1, with the identifier
    // bytes all zero. Data of 252 bytes is the longest accepted, as 253 is refused further down.
    const RecordCase cases[] = {
        {"no identifier", std::nullopt, std::nullopt, 0x0000, 1},
        {"a 4-byte identifier", filled(4, 0x08), filled(3), 0x0010, 4},
        {"a 7-byte identifier", filled(7, 0x04), filled(12), 0x0050, 7},
        {"a 10-byte identifier", filled(10, 0x04), filled(252), 0x0090, 10},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        tapwell_test::Reply started = startA(c.identifier, c.data);
        ASSERT_EQ(started.status, kNfcStatusSuccess) << tapwell_test::serviceLog(m_harness);
        EXPECT_EQ(static_cast<uint32_t>(started.value) >> 24, static_cast<uint32_t>(OP_CARD_EMU));
        std::vector<HostEmulation> open = m_harness.device().hostEmulations();
        // Every round stops its own emulation, so exactly one is open here. The assertion also
        // guards the access to open[0].
        ASSERT_EQ(open.size(), 1u);
        const WEmulConnectionInfo& info = open[0].info;
        EXPECT_EQ(info.cardType, NFC_PROP_ISO_14443_4_A);
        EXPECT_EQ(info.a.atqa, c.atqa);
        EXPECT_EQ(info.a.sak, 0x20);
        EXPECT_EQ(info.a.atsT0, 0x70);
        EXPECT_EQ(info.a.uidLength, c.uidLength);
        // The whole field is compared, not just uidLength bytes, so anything left behind the
        // identifier shows up. A 4-byte identifier must be followed by zeros up to W_EMUL_MAX_UID.
        Bytes uid(info.a.uid, info.a.uid + W_EMUL_MAX_UID);
        Bytes expectedUid = c.identifier.value_or(Bytes{});
        expectedUid.resize(W_EMUL_MAX_UID, 0);
        EXPECT_EQ(uid, expectedUid);
        Bytes data = c.data.value_or(Bytes{});
        // Has to hold before the next line, which reads data.size() bytes out of the record.
        ASSERT_EQ(info.a.applicationDataLength, data.size());
        EXPECT_EQ(Bytes(info.a.applicationData, info.a.applicationData + data.size()), data);
        EXPECT_EQ(stop(started.value), kNfcStatusSuccess);
        EXPECT_TRUE(m_harness.device().hostEmulations().empty());
    }
}

TEST_F(TapwellIso14443Emulation, ABEmulationCarriesItsFlagsIdentifierAndResponse)
{
    const Bytes pupi = {0x11, 0x22, 0x33, 0x44};
    // The longest response accepted, one byte below the 254 that the next test sees refused.
    const Bytes response = filled(253);
    tapwell_test::Reply started = startB(pupi, 0x05, 0x81, response);
    ASSERT_EQ(started.status, kNfcStatusSuccess) << tapwell_test::serviceLog(m_harness);
    std::vector<HostEmulation> open = m_harness.device().hostEmulations();
    ASSERT_EQ(open.size(), 1u);
    const WEmul14BInfo& info = open[0].info.b;
    EXPECT_EQ(open[0].info.cardType, NFC_PROP_ISO_14443_4_B);
    EXPECT_EQ(info.afi, 0x05);
    // The upper byte is flag2, 0x81. The lower byte, 0x74, is not taken from the request.
    EXPECT_EQ(info.atqbProtocolInfo, 0x8174u);
    EXPECT_EQ(Bytes(info.pupi, info.pupi + info.pupiLength), pupi);
    ASSERT_EQ(info.higherLayerResponseLength, response.size());
    EXPECT_EQ(Bytes(info.higherLayerResponse, info.higherLayerResponse + response.size()), response);
    EXPECT_EQ(stop(started.value), kNfcStatusSuccess);
}

// Parameters are judged on the lengths the JVM sent: nothing is cut to fit,
// and a refused start opens nothing and keeps no operation.
TEST_F(TapwellIso14443Emulation, ParametersBeyondTheirLimitsAnswer17AndOpenNothing)
{
    // The flag kindB picks the start request, and data then serves as the A data or the B
    // response.
    struct Refused {
        const char* name;
        bool kindB;
        std::optional<Bytes> identifier;
        std::optional<Bytes> data;
    };
    // The sizes lie just outside what is accepted: 253 bytes of A data against 252, and 254 bytes
    // of B response against 253. An A identifier of 5 bytes is refused although 7 and 10 are
    // accepted, so the length must be one of the known sizes and not merely below a maximum.
    const Refused cases[] = {
        {"A identifier of 11 bytes", false, filled(11), std::nullopt},
        {"A identifier of 5 bytes", false, filled(5), std::nullopt},
        {"A data of 253 bytes", false, filled(4), filled(253)},
        {"B identifier of 5 bytes", true, filled(5), std::nullopt},
        {"B response of 254 bytes", true, filled(4), filled(254)},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        tapwell_test::Reply reply = c.kindB ? startB(c.identifier, 0, 0, c.data) : startA(c.identifier, c.data);
        EXPECT_EQ(reply.status, kNfcStatusInvalidArgument);
        EXPECT_EQ(reply.value, 0);
    }
    // The refusal comes before the device is asked: not one open request reached it.
    EXPECT_EQ(m_harness.device().countOf(kDriverEmulationOpen), 0u);
    // A refused start must not take the routing either, so the mask is still complete.
    EXPECT_EQ(enabled(), kWanted);
    // An identifier array whose length word is no length at all.
    PeerEncoder encoder;
    // Written by hand, because putArray can only produce a null array or one with a true length.
    encoder.int32(-3);
    encoder.nullArray();
    tapwell_test::Reply reply =
        tapwell_test::callValue(m_harness, NfcRequest::StartIso14443ATargetEmulation, encoder.bytes());
    EXPECT_EQ(reply.status, kNfcStatusInvalidArgument);
    EXPECT_TRUE(m_harness.service().waitForLog("Invalid parameter"));
    // What was refused left no operation behind: the handles given out next
    // are the only ones a stop knows.
    tapwell_test::Reply started = startA(filled(4), filled(252));
    ASSERT_EQ(started.status, kNfcStatusSuccess);
    EXPECT_EQ(stop(started.value), kNfcStatusSuccess);
    // The first stop removed the operation, so the same handle is now unknown.
    EXPECT_EQ(stop(started.value), kNfcStatusBadHandle);
}

// One emulation is kept through the whole test, and each exchange has to be finished before the
// next. An answer left unread or a command left unanswered would upset the steps after it.
TEST_F(TapwellIso14443Emulation, TheReadersCommandsReachTheJvmAndItsAnswersReachTheReader)
{
    tapwell_test::Reply started = startA(filled(7, 0x04), std::nullopt);
    ASSERT_EQ(started.status, kNfcStatusSuccess) << tapwell_test::serviceLog(m_harness);
    ExternalReader reader(m_harness.device());
    ASSERT_TRUE(reader.select(ReaderTarget::kIso14443A));
    // Selection is reported to the JVM before any command is sent.
    EXPECT_EQ(nextEvent(), std::make_pair(started.value, kNfcEmulationEventSelected));

    const Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const Bytes selected = {0x6F, 0x10, 0x90, 0x00};
    ASSERT_TRUE(reader.send(select));
    // The command arrives byte for byte, under the handle the start returned.
    EXPECT_EQ(nextCommand(), std::make_pair(started.value, select));
    EXPECT_EQ(respond(started.value, selected), kNfcStatusSuccess);
    EXPECT_EQ(reader.answer(), selected);

    // A command longer than the command buffer is not forwarded; the next one is.
    ASSERT_TRUE(reader.send(filled(300)));
    // 300 bytes do not fit into 256. The JVM is told nothing, so no answer is given, and the next
    // command it receives must be the 5-byte read below.
    EXPECT_TRUE(m_harness.service().waitForLog("command size (300 bytes) exceeds capacity of buffer (256 bytes)"));
    const Bytes read = {0x00, 0xB0, 0x00, 0x00, 0x10};
    ASSERT_TRUE(reader.send(read));
    EXPECT_EQ(nextCommand(), std::make_pair(started.value, read));
    // A null answer is accepted and reaches the reader as an empty one, which also settles the
    // waiting command.
    EXPECT_EQ(respond(started.value, std::nullopt), kNfcStatusSuccess);
    EXPECT_EQ(reader.answer(), Bytes{});
    // A command announced with another length goes on with the bytes there are.
    const Bytes shorter = {0x00, 0x84, 0x00};
    // Three bytes are sent but five announced. The JVM must get the three real bytes, with nothing
    // added to fill up the length.
    ASSERT_TRUE(reader.sendAnnouncing(shorter, 5));
    EXPECT_EQ(nextCommand(), std::make_pair(started.value, shorter));
    EXPECT_TRUE(m_harness.service().waitForLog("Only 3 bytes retrieved of 5 byte command"));
    EXPECT_EQ(respond(started.value, selected), kNfcStatusSuccess);
    EXPECT_EQ(reader.answer(), selected);
    // No command waits now: the stack refuses the answer.
    EXPECT_EQ(respond(started.value, selected), kNfcStatusFailed);

    // Events other than selection and deactivation stay with the service.
    reader.event(7);
    EXPECT_TRUE(m_harness.service().waitForLog("Invalid event code: 7"));
    reader.leave();
    EXPECT_EQ(nextEvent(), std::make_pair(started.value, kNfcEmulationEventDeactivated));
    EXPECT_EQ(stop(started.value), kNfcStatusSuccess);
}

TEST_F(TapwellIso14443Emulation, ASecondEmulationOfAKindAnswers18AndTheFirstKeepsItsRouting)
{
    EXPECT_EQ(enabled(), kWanted);
    tapwell_test::Reply first = startA(filled(4), std::nullopt);
    ASSERT_EQ(first.status, kNfcStatusSuccess) << tapwell_test::serviceLog(m_harness);
    // The first start takes both volatile emulations out of the mask, and only host card emulation
    // is left.
    EXPECT_EQ(enabled(), kWanted & ~kRouted);
    tapwell_test::Reply second = startA(filled(7), std::nullopt);
    EXPECT_EQ(second.status, kNfcStatusEmulationOpen);
    EXPECT_TRUE(m_harness.service().waitForLog("Card emulation is already opened on the same protocol"));
    // The refused start must not undo the routing that the first emulation still relies on.
    EXPECT_EQ(enabled(), kWanted & ~kRouted);
    ASSERT_EQ(m_harness.device().hostEmulations().size(), 1u);
    // Another kind runs beside it.
    tapwell_test::Reply b = startB(std::nullopt, 0, 0, std::nullopt);
    ASSERT_EQ(b.status, kNfcStatusSuccess);
    EXPECT_EQ(stop(first.value), kNfcStatusSuccess);
    // One of two emulations is gone, but B is still open, so the routing stays as it is.
    EXPECT_EQ(enabled(), kWanted & ~kRouted);
    EXPECT_EQ(stop(b.value), kNfcStatusSuccess);
    // With the last emulation stopped, the full mask returns without a new request from the JVM.
    EXPECT_EQ(enabled(), kWanted);
}

TEST_F(TapwellIso14443Emulation, TheOpensErrorsMapToStatusesAndGiveTheRoutingBack)
{
    struct OpenCase {
        W_ERROR error;
        int32_t status;
    };
    // Two different device errors share the invalid-argument status. The last row stands for an
    // error without a status of its own, which ends as a plain failure.
    const OpenCase cases[] = {
        {W_ERROR_BAD_PARAMETER, kNfcStatusInvalidArgument},
        {W_ERROR_BUFFER_TOO_LARGE, kNfcStatusInvalidArgument},
        {W_ERROR_RF_PROTOCOL_NOT_SUPPORTED, kNfcStatusNotSupported},
        {W_ERROR_EXCLUSIVE_REJECTED, kNfcStatusEmulationOpen},
        {W_ERROR_RF_COMMUNICATION, kNfcStatusFailed},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.error);
        m_harness.device().failNext(kDriverEmulationOpen, 1, static_cast<int32_t>(c.error));
        // The parameters are within their limits, so the status can only come from the error set
        // for the device.
        EXPECT_EQ(startB(filled(4), 0, 0, std::nullopt).status, c.status);
        // The routing must be back after each failure. Otherwise the mask would stay reduced with
        // no emulation open to restore it.
        EXPECT_EQ(enabled(), kWanted);
    }
    EXPECT_TRUE(m_harness.device().hostEmulations().empty());
    EXPECT_TRUE(m_harness.service().waitForLog("Internal error starting emulation"));
}

TEST_F(TapwellIso14443Emulation, StoppingFollowsTheOperationAndTheCloseErrorMap)
{
    // This handle was never given out. The log prints it in decimal: 0x03000999 is 50334105.
    EXPECT_EQ(stop(0x03000999), kNfcStatusBadHandle);
    EXPECT_TRUE(m_harness.service().waitForLog("Card emulation handle 50334105 does not exist"));

    // An emulation the feature switch took down stops with 0 and is gone.
    tapwell_test::Reply started = startA(filled(4), std::nullopt);
    ASSERT_EQ(started.status, kNfcStatusSuccess);
    // kRouted lacks host card emulation, so setting it closes the running emulation at the device
    // while its operation stays known to the service.
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kRouted), kNfcStatusSuccess);
    EXPECT_TRUE(m_harness.device().hostEmulations().empty());
    EXPECT_EQ(enabled(), kRouted);
    // The operation is still there to be removed, so the first stop succeeds without a second
    // close, and the next one finds nothing.
    EXPECT_EQ(stop(started.value), kNfcStatusSuccess);
    EXPECT_TRUE(m_harness.service().waitForLog("Emulation operation already disabled - not disabling again"));
    EXPECT_EQ(stop(started.value), kNfcStatusBadHandle);
    // Host emulation out of force: a start answers the feature's status.
    EXPECT_EQ(startA(filled(4), std::nullopt).status, kNfcStatusFeatureNotWanted);
    // The starts that follow need host card emulation in force again.
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kWanted), kNfcStatusSuccess);

    // An answer the stack refuses for its handle answers 11.
    started = startA(filled(4), std::nullopt);
    ASSERT_EQ(started.status, kNfcStatusSuccess);
    // Two ways lead to the same status: here the handle is known and the device reports the error,
    // while the call with 0x03000999 names a handle that does not exist.
    m_harness.device().failNext(kDriverEmulationAnswer, 1, W_ERROR_BAD_HANDLE);
    EXPECT_EQ(respond(started.value, Bytes{0x90, 0x00}), kNfcStatusBadHandle);
    EXPECT_EQ(respond(0x03000999, Bytes{0x90, 0x00}), kNfcStatusBadHandle);

    // The close's errors; the operation goes in every case.
    m_harness.device().failNext(kDriverEmulationClose, 1, W_ERROR_BAD_STATE);
    // The failed answer above did not end the emulation, so this stop reaches the device and
    // reports its close error. The operation is removed all the same, which the second stop shows.
    EXPECT_EQ(stop(started.value), kNfcStatusUnexpectedResult);
    EXPECT_EQ(stop(started.value), kNfcStatusBadHandle);
    tapwell_test::Reply b = startB(std::nullopt, 0, 0, std::nullopt);
    ASSERT_EQ(b.status, kNfcStatusSuccess);
    m_harness.device().failNext(kDriverEmulationClose, 1, W_ERROR_BAD_HANDLE);
    // The handle was valid until now, so the status is the mapped close error and not a failed
    // lookup. The log line below tells the two apart.
    EXPECT_EQ(stop(b.value), kNfcStatusBadHandle);
    EXPECT_TRUE(m_harness.service().waitForLog("Internal error on stopping card emulation"));
}

} // namespace
