/*
 * Runs one thread's event loop over a small set of registered objects. A pass collects the events
 * they want, polls without blocking, and then takes the first that applies: ready descriptors, due
 * timers, idle work, or a blocking poll bounded by the next timer. Objects and multiplexer point
 * at each other, so whichever is destroyed first clears the link. The poll arrays live on the
 * stack, which lets a handler start a nested pass without disturbing the outer one.
 */
#include "util/IOMultiplexer.h"

#include "util/KavroTimer.h"
#include "util/Log.h"

#include <cerrno>

namespace {

// Created before main runs, as every service expects to find it.
IOMultiplexer* const g_processMultiplexer = IOMultiplexer::createInstance();

} // namespace

MuxedObject::~MuxedObject()
{
    if (m_multiplexer != nullptr)
        m_multiplexer->deregisterMuxed(this);
}

IOMultiplexer::~IOMultiplexer()
{
    // Clears the back pointers so that objects outliving the multiplexer do not try to deregister
    // from it.
    for (auto& entry : m_objects)
        entry.second->m_multiplexer = nullptr;
}

IOMultiplexer* IOMultiplexer::createInstance()
{
    // The instance is made on first use, so static initialisers in other files may call this in
    // any order. It is never deleted and therefore stays valid during static destruction.
    static IOMultiplexer* instance = new IOMultiplexer();
    (void)g_processMultiplexer;
    return instance;
}

void IOMultiplexer::registerMuxed(MuxedObject* object)
{
    int descriptor = object->m_descriptor;
    // The descriptor is the key, so it must be set before registering. Objects registered with -1
    // share that key too, and a second one is a fatal error.
    if (m_objects.count(descriptor) != 0)
        KAVRO_FATAL("registerMuxed", "fd %d already registered", descriptor);
    if (m_objects.size() >= kMaxMuxedObjects)
        KAVRO_FATAL("registerMuxed", "max number of muxed objects registered");
    object->m_multiplexer = this;
    object->m_registeredDescriptor = descriptor;
    m_objects[descriptor] = object;
}

void IOMultiplexer::deregisterMuxed(MuxedObject* object)
{
    // The lookup uses the descriptor saved at registration, because m_descriptor may have changed
    // since. Comparing the stored pointer makes sure that no other object's entry is erased.
    auto it = m_objects.find(object->m_registeredDescriptor);
    if (object->m_multiplexer != this || it == m_objects.end() || it->second != object)
        KAVRO_FATAL("deregisterMuxed", "fd %d is not registered", object->m_descriptor);
    m_objects.erase(it);
    object->m_multiplexer = nullptr;
    object->m_registeredDescriptor = -1;
}

int IOMultiplexer::pollDescriptors(pollfd* entries, nfds_t count, int timeoutMs)
{
    return poll(entries, count, timeoutMs);
}

int IOMultiplexer::waitTimeout(bool timersAllowed)
{
    TimerQueue* timers = TimerQueue::instance();
    // A time-out of -1 makes poll wait without limit. hasTimers must be asked first, since
    // msUntilNextTimer returns 0 both for an empty queue and for an overdue timer.
    if (!timersAllowed || !timers->hasTimers())
        return -1;
    uint64_t wait = timers->msUntilNextTimer();
    // The cap keeps the value within int. A timer 70000000 ms away gives a wait of 64800000 ms;
    // that pass fires nothing and a later one waits for the rest.
    if (wait > kMaxPollWaitMs)
        wait = kMaxPollWaitMs;
    return static_cast<int>(wait);
}

void IOMultiplexer::processNextMessage()
{
    bool idleAllowed = true;
    bool timersAllowed = true;
    bool busy = false;
    if (m_idleHandler != nullptr)
        m_idleHandler->beginPass();

    pollfd entries[kMaxMuxedObjects];
    // The key each entry's object is registered under: a handler may make an
    // object leave the loop before the next one's events are handed over.
    int keys[kMaxMuxedObjects];
    nfds_t count = 0;
    for (auto& entry : m_objects) {
        MuxedObject* object = entry.second;
        // The flags are shared by all objects in the pass, so a single object clearing one holds
        // back timers or idle work for the whole pass.
        int events = object->prepareForPoll(&idleAllowed, &timersAllowed, &busy);
        if (object->m_descriptor >= 0 && events != 0 && count < kMaxMuxedObjects) {
            entries[count] = pollfd{object->m_descriptor, static_cast<short>(events), 0};
            keys[count] = entry.first;
            ++count;
        }
    }
    if (busy)
        return;

    int ready = 0;
    if (count != 0) {
        ready = pollDescriptors(entries, count, 0);
        if (ready < 0 && errno != EAGAIN && errno != EINTR)
            KAVRO_FATAL("processNextMessage", "poll() error: %d", errno);
        if (ready < 0)
            ready = 0;
    }
    if (ready == 0) {
        // Returning after timers or idle work, instead of going on to block, lets the objects be
        // asked again: a callback may have changed what they want.
        if (timersAllowed && TimerQueue::instance()->fireExpiredTimers())
            return;
        if (idleAllowed && m_idleHandler != nullptr && m_idleHandler->hasIdleWork()) {
            m_idleHandler->doIdleWork();
            return;
        }
        if (count == 0) {
            logPrint(3, "No fds interested in read or write events...");
            return;
        }
        for (;;) {
            // The time-out is worked out anew after an interrupted poll, so signals do not push
            // back the next timer.
            ready = pollDescriptors(entries, count, waitTimeout(timersAllowed));
            if (ready >= 0)
                break;
            if (errno != EAGAIN && errno != EINTR)
                KAVRO_FATAL("processNextMessage", "poll() error: %d", errno);
        }
        if (ready == 0) {
            if (timersAllowed)
                TimerQueue::instance()->fireExpiredTimers();
            return;
        }
    }

    for (nfds_t i = 0; i < count; ++i) {
        // poll also reports errors and hang-ups nobody asked for, so handleEvents can receive bits
        // its object did not request.
        if (entries[i].revents == 0)
            continue;
        auto it = m_objects.find(keys[i]);
        if (it != m_objects.end())
            it->second->handleEvents(entries[i].revents);
    }
}
