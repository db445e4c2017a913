// A small bridge service for the end-to-end tests: a Bridge subclass whose
// requests exercise payload sizes, back-pressure, native requests, local
// callbacks and the system datagrams. Exit status 0 after CLOSE, 3 when the
// bridge cannot connect, 4 when the JVM hangs up.
#include "TestServiceProtocol.h"

#include "bridge/Bridge.h"
#include "bridge/DataList.h"
#include "util/IOMultiplexer.h"
#include "util/Log.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace testservice;

namespace {

// The main function connects the bridge, registers it with the multiplexer and handles messages
// until a CLOSE or a hang-up sets one of two flags, which then decides the exit status. Requests
// are answered through the writer they are given, apart from one that sends its own reply.
// Sequence messages update a count and an order flag that a later request reports. The tests
// compare log texts and exit codes literally, so both are part of the contract.
constexpr uint32_t kConnectTimeoutMs = 20000;

class TestBridge : public Bridge {
public:
    TestBridge() : Bridge(kBridgeType) { }

    bool closed() const { return m_closed; }
    bool hungUp() const { return m_hungUp; }

    uint64_t getBridgeVersion() override { return kBridgeVersion; }

    void onDisconnect() override
    {
        // isConnected() is logged to show that this runs while the channel is still open.
        logPrint(0, "test service: onDisconnect while connected: %d", isConnected() ? 1 : 0);
        m_closed = true;
    }

    void onPeerHangUp() override
    {
        logPrint(0, "test service: peer hung up after %d sequence messages, connected: %d", m_sequenceCount,
                 isConnected() ? 1 : 0);
        m_hungUp = true;
    }

    void handleAsyncMessage(int type, DataListReader& reader) override
    {
        if (type == kSequence) {
            int32_t sequence = reader.readInt();
            // The count before the increment is the number expected next, starting at 0. After 0,
            // a 2 is compared with 1 and clears the flag for good.
            if (sequence != m_sequenceCount)
                m_sequenceInOrder = false;
            ++m_sequenceCount;
        } else if (type == kAbortTag) {
            // Can reach a request that is still waiting only if that request was made nested,
            // since otherwise no message is dispatched meanwhile.
            abortPendingRequests(reader.readInt());
        }
    }

    void handleSyncRequest(int type, DataListReader& reader, DataListWriter& writer) override
    {
        switch (type) {
        case kEcho: {
            int32_t n = reader.readInt();
            // A negative length gives an empty buffer, while the int itself is still echoed as
            // received.
            std::vector<uint8_t> bytes(n > 0 ? static_cast<size_t>(n) : 0);
            // The extra 4 bytes are for the length written in front.
            writer.reserve(bytes.size() + 4);
            writer.writeInt(n);
            if (!bytes.empty()) {
                reader.memoryCopy(bytes.data(), bytes.size());
                writer.writeBytes(bytes.data(), bytes.size());
            }
            break;
        }
        case kPostSized: {
            DataListWriter message;
            writePattern(message, reader.readInt());
            // The request is answered in either case: 0 tells the JVM that the message was
            // refused.
            writer.writeInt(postDatagram(kSizedMessage, &message) ? 1 : 0);
            break;
        }
        case kReplySized:
            writePattern(writer, reader.readInt());
            break;
        case kStallForQueue: {
            size_t target = static_cast<size_t>(reader.readInt());
            // Sleeping here keeps the main thread from taking datagrams, so the queue can only
            // grow.
            while (getIncomingQueueSize() < target)
                usleep(1000);
            // Time for a reader thread that does not wait to show it.
            usleep(50000);
            // Reads the size again instead of returning the target, so that any growth during the
            // pause is seen.
            writer.writeInt(static_cast<int32_t>(getIncomingQueueSize()));
            break;
        }
        case kAskJvm: {
            int32_t askType = reader.readInt();
            bool nested = reader.readInt() != 0;
            int32_t tag = reader.readInt();
            DataListWriter question;
            question.writeInt(kAskPayload);
            DataListReader answer;
            // With nested set, messages are still dispatched during the wait, which lets an abort
            // with the same tag end it.
            bool ok = sendRequest(askType, &question, &answer, tag, nested);
            if (!ok)
                logPrint(0, "test service: native request of type %d failed", askType);
            writer.writeInt(ok ? 1 : 0);
            // The answer is read only after success; a failed request reports 0 in its place.
            writer.writeInt(ok ? answer.readInt() : 0);
            break;
        }
        case kLogLevel:
            writer.writeInt(static_cast<int32_t>(getLogLevel()));
            break;
        case kWriteNothing:
            break;
        case kReplyItself: {
            DataListWriter reply;
            reply.writeInt(7);
            // Answers from inside the handler and leaves the writer untouched; the JVM must not
            // get a second reply when the handler returns.
            replySyncDatagram(getCurrentReplyContext(), &reply);
            break;
        }
        case kPostCallback:
            // The callback runs later with this plain pointer, so the bridge has to outlive the
            // queue; it lives in main until the loop is over.
            postLocalCallbackWithArg(&TestBridge::callbackRan, this);
            break;
        case kCountSequence:
            writer.writeInt(m_sequenceCount);
            writer.writeInt(m_sequenceInOrder ? 1 : 0);
            break;
        default:
            break;
        }
    }

private:
    static void writePattern(DataListWriter& writer, int32_t n)
    {
        std::vector<uint8_t> bytes(n > 0 ? static_cast<size_t>(n) : 0);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = patternByte(static_cast<uint32_t>(i));
        // Zero or a negative n writes nothing at all.
        if (bytes.empty())
            return;
        writer.reserve(bytes.size());
        writer.writeBytes(bytes.data(), bytes.size());
    }

    static void callbackRan(void* argument)
    {
        // The argument is the pointer handed over in kPostCallback, so the cast must name the same
        // type.
        auto* self = static_cast<TestBridge*>(argument);
        DataListWriter message;
        message.writeInt(1);
        self->postDatagram(kCallbackRan, &message);
    }

    bool m_closed = false;
    bool m_hungUp = false;
    int32_t m_sequenceCount = 0;
    bool m_sequenceInOrder = true;
};

} // namespace

int main()
{
    TestBridge bridge;
    if (!bridge.connect(kConnectTimeoutMs)) {
        logPrint(0, "test service: connect failed");
        return 3;
    }
    IOMultiplexer* multiplexer = IOMultiplexer::getInstance();
    multiplexer->registerMuxed(&bridge);
    // The flags are looked at between messages, so the handler that sets one always finishes
    // first.
    while (!bridge.closed() && !bridge.hungUp())
        multiplexer->processNextMessage();
    // The multiplexer holds a pointer to this local bridge, so it must let go before main returns.
    multiplexer->deregisterMuxed(&bridge);
    if (bridge.hungUp()) {
        logPrint(0, "test service: hung up");
        return 4;
    }
    logPrint(0, "test service: closed");
    return 0;
}
