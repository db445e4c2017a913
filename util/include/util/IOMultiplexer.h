// The process-wide event loop of a native service.
//
// The main thread calls processNextMessage in a loop. Each pass asks every
// registered MuxedObject (the bridges) which events it wants, polls their
// descriptors, fires the calling thread's due timers or runs the idle
// handler, and hands ready events back. A bridge waiting for the reply to a
// nested native request calls processNextMessage re-entrantly on the same
// thread. The multiplexer takes no locks: it belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <poll.h>

class IOMultiplexer;

// Something the loop polls: a descriptor (-1 = none) and the events it wants.
class MuxedObject {
public:
    MuxedObject() = default;
    // Leaves the multiplexer, so the loop never calls a destroyed object.
    virtual ~MuxedObject();
    MuxedObject(const MuxedObject&) = delete;
    MuxedObject& operator=(const MuxedObject&) = delete;

    // Returns the poll events wanted this pass (0: none). An object that did
    // work sets *busy; one that must not let timers or idle work run clears
    // the matching flag.
    virtual int prepareForPoll(bool* idleAllowed, bool* timersAllowed, bool* busy) = 0;
    virtual void handleEvents(int returnedEvents) = 0;

    int getDescriptor() const { return m_descriptor; }
    IOMultiplexer* getMultiplexer() const { return m_multiplexer; }

protected:
    int m_descriptor = -1;

private:
    friend class IOMultiplexer;
    IOMultiplexer* m_multiplexer = nullptr;
    // The descriptor the object was registered under; the object may close
    // its own descriptor before it leaves the loop.
    int m_registeredDescriptor = -1;
};

// Work a process runs when a pass finds nothing else to do.
class IdleHandler {
public:
    virtual ~IdleHandler() = default;
    virtual void beginPass() = 0;
    virtual bool hasIdleWork() = 0;
    virtual void doIdleWork() = 0;
};

class IOMultiplexer {
public:
    static constexpr size_t kMaxMuxedObjects = 4;
    // The longest single poll wait, even when the next timer is further off.
    static constexpr uint64_t kMaxPollWaitMs = 64800000;

    IOMultiplexer() = default;
    virtual ~IOMultiplexer();
    IOMultiplexer(const IOMultiplexer&) = delete;
    IOMultiplexer& operator=(const IOMultiplexer&) = delete;

    // The process-wide instance, created by static initialisation before main.
    static IOMultiplexer* createInstance();
    static IOMultiplexer* getInstance() { return createInstance(); }

    void registerMuxed(MuxedObject* object);
    void deregisterMuxed(MuxedObject* object);
    void setIdleHandler(IdleHandler* handler) { m_idleHandler = handler; }
    size_t getCount() const { return m_objects.size(); }

    // One pass of the loop on the calling thread, with that thread's timers.
    void processNextMessage();

protected:
    // The poll call itself; a test may stand in to see the time-outs asked for.
    virtual int pollDescriptors(pollfd* entries, nfds_t count, int timeoutMs);

private:
    int waitTimeout(bool timersAllowed);

    IdleHandler* m_idleHandler = nullptr;
    std::map<int, MuxedObject*> m_objects;
};
