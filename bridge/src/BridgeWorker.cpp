#include "bridge/BridgeWorker.h"

#include "bridge/Bridge.h"
#include "bridge/BridgeConnection.h"
#include "util/Log.h"
#include "util/SpinWait.h"

#include <cerrno>
#include <poll.h>
#include <sched.h>

namespace {

// The bridge type whose reader thread runs with scheduling policy 1.
constexpr int32_t kRealTimeBridgeType = 5;

} // namespace

void BridgeWorker::setChannel(int channel, Bridge* bridge)
{
    m_channel = channel;
    m_bridge = bridge;
}

void BridgeWorker::setFilter(Filter filter, void* argument)
{
    m_filter = filter;
    m_filterArgument = argument;
}

void BridgeWorker::start()
{
    m_stop.store(false, std::memory_order_release);
    m_started = true;
    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc != 0)
        KAVRO_FATAL("start", "pthread_attr_init returned an error: %d", rc);
    rc = pthread_attr_setstacksize(&attributes, kStackSize);
    if (rc != 0)
        KAVRO_FATAL("start", "pthread_attr_setstack returned an error: %d", rc);
    if (m_bridge->getType() == kRealTimeBridgeType) {
        rc = pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
        if (rc != 0)
            KAVRO_FATAL("start", "pthread_attr_setschedpolicy returned an error: %d", rc);
    }
    rc = pthread_create(&m_thread, &attributes, &BridgeWorker::startThread, this);
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        KAVRO_FATAL("start", "pthread_create returned an error: %d", rc);
}

void BridgeWorker::stop()
{
    if (!m_started)
        return;
    m_stop.store(true, std::memory_order_release);
    m_bridge->releaseReaderThread();
    pthread_join(m_thread, nullptr);
    m_started = false;
}

void* BridgeWorker::startThread(void* worker)
{
    static_cast<BridgeWorker*>(worker)->run();
    return nullptr;
}

void BridgeWorker::run()
{
    bool hadWork = false;
    while (!isStopping()) {
        pollfd entry{m_channel, POLLIN, 0};
        int ready = 0;
        // After a datagram the next one often follows within a round trip:
        // look for it a little while before sleeping in poll.
        if (hadWork)
            spinUntil([&] {
                ready = poll(&entry, 1, 0);
                return ready != 0 || isStopping();
            });
        if (ready == 0)
            ready = poll(&entry, 1, -1);
        hadWork = false;
        if (ready < 0) {
            if (errno != EAGAIN && errno != EINTR)
                logPrint(0, "poll failed: %d", errno);
            continue;
        }
        bool active = false;
        bool payloadLost = false;
        if ((entry.revents & POLLIN) != 0)
            active = drainChannel(&payloadLost);
        hadWork = active;
        // A channel that hung up and has nothing left to read brings nothing
        // more: polling it again would only spin. A stop shuts the channel
        // down too; only a hang-up the peer made is reported.
        bool hungUp = (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && !active;
        if (hungUp || payloadLost) {
            if (!isStopping()) {
                logPrint(0, "bridge channel closed by jvm");
                m_bridge->notePeerHangUp();
            }
            break;
        }
    }
}

bool BridgeWorker::drainChannel(bool* payloadLost)
{
    bool active = false;
    bool queued = false;
    while (!isStopping()) {
        BridgeDatagram datagram;
        size_t got = BridgeConnection::readNonBlocking(m_channel, datagram.getBytes(), BridgeDatagram::kHeaderSize);
        if (got != 0)
            active = true;
        if (got != BridgeDatagram::kHeaderSize)
            break;
        if (!BridgeConnection::readFifoForDatagram(m_channel, m_bridge->getFifo(), &datagram)) {
            *payloadLost = true;
            break;
        }
        if (m_filter != nullptr && m_filter(&datagram, m_filterArgument))
            continue;
        ConditionVariable& queueLock = m_bridge->getQueueLock();
        lockMutex(queueLock.mutex());
        bool added = m_bridge->enqueueDatagram(datagram, true);
        // A dispatching thread that watches the queue finds the datagram
        // without a wake byte: it tests the queue under this lock when its
        // watch ends. A thread waiting for a reply always gets its byte.
        bool watched = m_bridge->m_dispatcherWatching && !m_bridge->m_awaitingReply;
        unlockMutex(queueLock.mutex());
        queued = queued || (added && !watched);
    }
    if (queued)
        m_bridge->wakeMainLoop();
    return active;
}
