// The shared-memory Fifo of one bridge: a 56-byte control block at the start
// of the bridge's segment and two rings, native to JVM ("O2I") and JVM to
// native ("I2O"), each guarded by a named semaphore that both processes take
// only with a non-blocking try, so neither ever blocks on the other.
//
// Control block: magic, version, the O2I ring header, the I2O ring header;
// then the two data areas of (segment size - 56) / 2 bytes each. The native
// side creates the Fifo (m_id 0: writes O2I, reads I2O); the JVM joins it
// (m_id 1: the reverse).
//
// Operations never end the process: they return a result code and the
// callers decide.
#pragma once

#include "bridge/RingBuffer.h"

#include <cstdint>
#include <semaphore.h>

struct FifoControlBlock {
    uint32_t magic;
    uint32_t version;
    RingBufferHeader rings[2]; // index 0 O2I, 1 I2O
};
static_assert(sizeof(FifoControlBlock) == 56, "the control block is 56 bytes");

class Fifo {
public:
    static constexpr uint32_t kMagic = 0x5151f1f0;
    static constexpr uint32_t kVersion = 20;
    static constexpr uint32_t kControlBlockSize = sizeof(FifoControlBlock);
    // The ring suffix of index 0 (native to JVM) and 1 (JVM to native).
    static constexpr const char* kRingNames[2] = {"O2I", "I2O"};

    enum Result : int {
        kDone = 0,
        kNotInitialized = 1,
        kNotCreatedYet = 3,
        kNoMemory = 4,
        kBadMagic = 6,
        kBadVersion = 7,
        kSemaphoreOpenFailed = 8,
        kSemaphoreAcquireFailed = 9,
        kSemaphoreReleaseFailed = 10,
        kInvalidRingBuffer = 11,
    };

    Fifo() = default;
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    // Sets the object up over a segment and initialises it (creator: writes a
    // fresh control block; joiner: checks magic and version). `destroy`
    // unlinks the semaphores when the object goes.
    void configureFifo(bool creator, int32_t bridgeType, int32_t processId, uint8_t* segment, uint32_t segmentSize,
                       bool destroy);
    // True when usable; *errorCode receives the result code of the set-up.
    bool isFifoReady(int* errorCode) const;

    // Transfers on this side's write ring (write) or read ring (read, peek);
    // `offset` is into the caller's buffer. A ring the other side holds moves
    // 0 bytes with kDone: the caller retries.
    int write(const uint8_t* data, uint32_t offset, uint32_t length, uint32_t* written);
    int read(uint8_t* buffer, uint32_t offset, uint32_t length, uint32_t* readCount);
    int peek(uint8_t* buffer, uint32_t offset, uint32_t length, uint32_t* readCount);

    // Dumps the object, both ring headers and the control block.
    void log(uint32_t level) const;

    // Size of each ring's data area for a segment size.
    static uint32_t ringSize(uint32_t segmentSize) { return (segmentSize - kControlBlockSize) / 2; }

private:
    enum class Direction { kWrite, kRead, kPeek };

    int initializeFifo();
    int transfer(Direction direction, uint8_t* buffer, uint32_t length, uint32_t* moved);
    bool semaphoreName(sem_t* const* semaphoreWord, char* name, size_t size) const;
    bool openSemaphore(sem_t** semaphoreWord);
    void deleteSemaphore(sem_t** semaphoreWord);
    uint8_t* ringData(int ring) const;

    int m_id = 0;
    int m_remote_id = 1;
    int32_t m_bridgeType = 0;
    int32_t m_processId = 0;
    bool m_initialized = false;
    bool m_destroy = false;
    bool m_create = false;
    int m_error_code = kNotInitialized;
    uint8_t* m_memaddr = nullptr;
    uint32_t m_size = 0;
    sem_t* m_write_semaphore = nullptr;
    sem_t* m_read_semaphore = nullptr;
    FifoControlBlock* m_control_data = nullptr;
    RingBufferHeader* m_write_buffer = nullptr;
    RingBufferHeader* m_read_buffer = nullptr;
};
