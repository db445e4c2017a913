#include "bridge/ThreadedBridge.h"

#include "bridge/DataList.h"
#include "util/Log.h"
#include "util/SpinWait.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct StartRecord {
    ThreadedBridge* bridge;
    ThreadedBridge::Worker* worker;
};

constexpr unsigned char kStackPaint = 0xA5;
// Left unpainted below the live frame when painting, and above the guard.
constexpr size_t kPaintMargin = 1024;

// The painting writes below the live stack pointer: keep it out of the
// sanitizers' sight (that memory belongs to no frame yet).
__attribute__((no_sanitize("address", "thread"))) __attribute__((noinline)) void paintBelow(unsigned char* low,
                                                                                            unsigned char* top)
{
    for (volatile unsigned char* p = low; p < top; ++p)
        *p = kStackPaint;
}

__attribute__((no_sanitize("address", "thread"))) size_t untouchedBytes(const unsigned char* low,
                                                                        const unsigned char* top)
{
    const volatile unsigned char* p = low;
    while (p < top && *p == kStackPaint)
        ++p;
    return static_cast<size_t>(p - low);
}

} // namespace

ThreadedBridge::ThreadedBridge(int type, int workerCount) : Bridge(type), m_workerCount(workerCount)
{
    initializeMutex(&m_workMutex);
    m_workers = static_cast<Worker*>(std::malloc(sizeof(Worker) * static_cast<size_t>(workerCount)));
    if (m_workers == nullptr)
        KAVRO_FATAL("ThreadedBridge", "Out of memory");
    for (int i = 0; i < workerCount; ++i)
        new (&m_workers[i]) Worker();
    for (int i = 0; i < workerCount; ++i)
        start(&m_workers[i], this);
}

ThreadedBridge::~ThreadedBridge()
{
    stopWorkers();
    for (BridgeDatagram& datagram : m_workQueue) {
        DataListReader discard;
        prepDatagramReturnValues(datagram, &discard);
    }
    for (int i = 0; i < m_workerCount; ++i)
        m_workers[i].~Worker();
    std::free(m_workers);
    destroyMutex(&m_workMutex);
}

void ThreadedBridge::stopWorkers()
{
    lockMutex(&m_workMutex);
    bool stopped = m_stopping;
    m_stopping = true;
    for (int i = 0; i < m_workerCount; ++i)
        m_workers[i].watching.store(false, std::memory_order_relaxed);
    unlockMutex(&m_workMutex);
    if (stopped)
        return;
    for (int i = 0; i < m_workerCount; ++i) {
        Worker& worker = m_workers[i];
        lockMutex(worker.condition.mutex());
        worker.idle = false;
        worker.condition.signal();
        unlockMutex(worker.condition.mutex());
    }
    for (int i = 0; i < m_workerCount; ++i) {
        pthread_join(m_workers[i].thread, nullptr);
        pthread_attr_destroy(&m_workers[i].attributes);
    }
}

void ThreadedBridge::start(Worker* worker, ThreadedBridge* bridge)
{
    auto* record = static_cast<StartRecord*>(std::malloc(sizeof(StartRecord)));
    if (record == nullptr)
        KAVRO_FATAL("start", "Out of memory");
    record->bridge = bridge;
    record->worker = worker;

    int rc = pthread_attr_init(&worker->attributes);
    if (rc != 0)
        KAVRO_FATAL("start", "pthread_attr_init returned an error: %d", rc);
    rc = pthread_attr_setstacksize(&worker->attributes, kWorkerStackSize);
    if (rc != 0)
        KAVRO_FATAL("start", "pthread_attr_setstack returned an error: %d", rc);
    rc = pthread_create(&worker->thread, &worker->attributes, &ThreadedBridge::workerThreadMain, record);
    if (rc != 0)
        KAVRO_FATAL("start", "pthread_create returned an error: %d", rc);
}

void* ThreadedBridge::workerThreadMain(void* startRecord)
{
    auto* record = static_cast<StartRecord*>(startRecord);
    ThreadedBridge* bridge = record->bridge;
    Worker* worker = record->worker;
    std::free(record);

    // Paint the unused part of this thread's stack so the deepest use can be
    // read back later.
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* base = nullptr;
        size_t size = 0;
        size_t guard = 0;
        pthread_attr_getstack(&attributes, &base, &size);
        pthread_attr_getguardsize(&attributes, &guard);
        pthread_attr_destroy(&attributes);
        // Addresses as numbers: the range lies outside every object.
        uintptr_t low = reinterpret_cast<uintptr_t>(base) + guard + kPaintMargin;
        uintptr_t top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - kPaintMargin;
        if (low < top) {
            paintBelow(reinterpret_cast<unsigned char*>(low), reinterpret_cast<unsigned char*>(top));
            // Published under the worker's mutex: the main thread may read
            // the range before this worker ever ran a request.
            ScopedMutexLock lock(worker->condition.mutex());
            worker->stackLow = reinterpret_cast<unsigned char*>(low);
            worker->stackPaintedTop = reinterpret_cast<unsigned char*>(top);
        }
    }

    bridge->runWorker(worker);
    return nullptr;
}

size_t ThreadedBridge::getWorkerStackHighWater() const
{
    size_t deepest = 0;
    for (int i = 0; i < m_workerCount; ++i) {
        Worker& worker = m_workers[i];
        const unsigned char* low;
        const unsigned char* top;
        {
            ScopedMutexLock lock(worker.condition.mutex());
            low = worker.stackLow;
            top = worker.stackPaintedTop;
        }
        if (low == nullptr)
            continue;
        size_t painted = static_cast<size_t>(top - low);
        size_t used = painted - untouchedBytes(low, top);
        // The frames above the painted range were in use too.
        size_t total = used + static_cast<size_t>(kPaintMargin);
        if (total > deepest)
            deepest = total;
    }
    return deepest;
}

void ThreadedBridge::runWorker(Worker* worker)
{
    bool hadWork = false;
    for (;;) {
        lockMutex(&m_workMutex);
        if (m_stopping) {
            unlockMutex(&m_workMutex);
            return;
        }
        if (m_workQueue.empty() && hadWork) {
            // Watch a little while before going idle. A datagram queued
            // meanwhile clears the flag under the work mutex instead of
            // signalling; whether it did or the watch ran out, the queue is
            // tested again below under the same mutex.
            hadWork = false;
            worker->watching.store(true, std::memory_order_relaxed);
            unlockMutex(&m_workMutex);
            spinUntil([worker] { return !worker->watching.load(std::memory_order_relaxed); });
            lockMutex(&m_workMutex);
            worker->watching.store(false, std::memory_order_relaxed);
            unlockMutex(&m_workMutex);
            continue;
        }
        if (m_workQueue.empty()) {
            unlockMutex(&m_workMutex);
            // Go idle first, then test the queue once more before sleeping: a
            // datagram queued between the first test and the idle flag would
            // otherwise wait for the next one to wake anybody. A wake-up
            // that finds the worker not yet asleep clears the flag, so the
            // wait below is skipped.
            lockMutex(worker->condition.mutex());
            worker->idle = true;
            unlockMutex(worker->condition.mutex());

            lockMutex(&m_workMutex);
            bool empty = m_workQueue.empty();
            bool stopping = m_stopping;
            unlockMutex(&m_workMutex);

            lockMutex(worker->condition.mutex());
            if (!empty || stopping)
                worker->idle = false;
            while (worker->idle)
                worker->condition.wait();
            unlockMutex(worker->condition.mutex());
            continue;
        }
        BridgeDatagram datagram = m_workQueue.front();
        m_workQueue.pop_front();
        unlockMutex(&m_workMutex);
        runDatagram(datagram);
        hadWork = true;
    }
}

void ThreadedBridge::runDatagram(BridgeDatagram& datagram)
{
    DataListReader reader;
    prepDatagramReturnValues(datagram, &reader);
    if (datagram.isSync()) {
        DataListWriter writer;
        handleSyncRequest(datagram.getDatagramType(), reader, writer);
        postDatagramInternal(datagram.getDatagramType(), &writer, datagram.getSyncId(), true);
    } else {
        handleAsyncMessage(datagram.getDatagramType(), reader);
    }
}

void ThreadedBridge::handleNonSystemDatagram(BridgeDatagram& datagram)
{
    if (datagram.isSync() && !datagram.isRequest())
        KAVRO_FATAL("handleNonSystemDatagram", "Threaded Bridge was not designed to handle ump-->jvm sync messaging");
    lockMutex(&m_workMutex);
    m_workQueue.push_back(datagram);
    bool handed = false;
    for (int i = 0; i < m_workerCount && !handed; ++i) {
        Worker& worker = m_workers[i];
        if (worker.watching.load(std::memory_order_relaxed)) {
            worker.watching.store(false, std::memory_order_relaxed);
            handed = true;
        }
    }
    unlockMutex(&m_workMutex);
    if (!handed)
        wakeIdleWorker();
}

void ThreadedBridge::wakeIdleWorker()
{
    for (int i = 0; i < m_workerCount; ++i) {
        Worker& worker = m_workers[i];
        lockMutex(worker.condition.mutex());
        if (worker.idle) {
            worker.idle = false;
            worker.condition.signal();
            unlockMutex(worker.condition.mutex());
            return;
        }
        unlockMutex(worker.condition.mutex());
    }
}
