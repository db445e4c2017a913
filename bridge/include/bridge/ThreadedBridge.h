// A Bridge whose requests and messages run on a fixed pool of worker threads,
// so a service answers several JVM requests at once while the main thread
// keeps polling. Each reply is posted from the worker that ran the request.
// A worker that has just run one watches for the next a little while before
// it goes idle; a datagram queued meanwhile is handed to it without a signal.
//
// The pool only serves the JVM: it never sends native requests, so a reply to
// one arriving here is fatal. Workers run from construction on; the services
// never delete their bridge, and a deleted one joins its workers first.
#pragma once

#include "bridge/Bridge.h"
#include "util/KavroThreading.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <pthread.h>

class ThreadedBridge : public Bridge {
public:
    // Stack of each worker thread. SQLite's code generator recurses once per
    // level of an expression, and the deepest expression it accepts (a chain
    // of about 950 terms) needs about 380 KiB on this machine in a debug build
    // (the phone's 64 KiB cannot hold it); the sanitizer builds need room for
    // their redzones on top. Untouched stack costs no memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr size_t kWorkerStackSize = 0x400000;
#else
    static constexpr size_t kWorkerStackSize = 0x100000;
#endif

    ThreadedBridge(int type, int workerCount);
    ~ThreadedBridge() override;

    void handleNonSystemDatagram(BridgeDatagram& datagram) override;

    // Lets each worker finish its datagram and joins them all. Subclasses
    // whose handlers use their own members call it first in their
    // destructor; datagrams still queued are dropped.
    void stopWorkers();

    int getWorkerCount() const
    {
        return m_workerCount;
    }

    // Deepest stack use seen by any worker so far, in bytes (measured against
    // a pattern painted on each worker's stack when it starts).
    size_t getWorkerStackHighWater() const;

    struct Worker {
        pthread_t thread{};
        pthread_attr_t attributes{};
        ConditionVariable condition;
        bool idle = false;
        // Set by the worker while it spins for the next datagram after one
        // it ran; cleared by whoever hands it work. Written under the work
        // mutex only; the spinning worker reads it without.
        std::atomic<bool> watching{false};
        // Painted stack range of this worker, for the high-water mark.
        const unsigned char* stackLow = nullptr;
        const unsigned char* stackPaintedTop = nullptr;
    };

private:
    static void start(Worker* worker, ThreadedBridge* bridge);
    static void* workerThreadMain(void* startRecord);
    void runWorker(Worker* worker);
    void wakeIdleWorker();
    void runDatagram(BridgeDatagram& datagram);

    pthread_mutex_t m_workMutex;
    std::deque<BridgeDatagram> m_workQueue;
    // Set by the destructor; guarded by m_workMutex.
    bool m_stopping = false;
    Worker* m_workers = nullptr;
    int m_workerCount = 0;
};
