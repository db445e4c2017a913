// The graphics device behind "/dev/graphics/driver", simulated.
//
// The device-control call (kernel call 0x45, KernelCalls.h) hands every
// request on a descriptor of the node to the one simulator of the process.
// It decodes the record by the layout table (GraphicsDeviceCommands.h),
// answers the out fields and keeps what the device keeps: entered drivers,
// started devices (ids 0 and 1: the 3D core and the 2D core), registers,
// timestamps that count per submission, contexts, shared memory backed by
// memory of this process, window-surface buffers and a trace word that every
// submission reports back.
//
// The simulator's documented choices where the device's meaning is open:
// - driver_enter fills the handle object with five words: the handle id
//   (1 up), the caller's id, the thread id, the number of entered drivers and
//   0. The thread id must be the caller's Linux thread id.
// - Property type 1 is the device information: device id, chip id
//   0x00020000, 1 (memory manager on), the gpu base 0x10000000 and 0x40000
//   bytes; other types answer what device_setproperty last stored for them.
// - Registers read 0 until written; offsets are multiples of 4 below 0x40000.
// - cmdstream_issueibcmds needs a started device, a live context (or 0) and
//   1 to 10 descriptors; each submission adds 1 to the device's timestamp.
//   device_waitirq answers the submissions since the last wait.
// - Shared memory: sizes 1 to 64 MiB, gpu addresses from 0x10000000 in whole
//   pages; read, write and set stay inside the allocation the descriptor
//   names, or are refused.
// - egl_init_surface makes a surface-information handle (0x5100 up);
//   egl_alloc_buffers gives it 1 to 4 buffers of width x height (each 1 to
//   4096) x 2 or 4 bytes, ids 1 up, all free; get_next_available_buffer_id
//   takes the first free one, release_buffer_id frees it; set_back_buffer
//   names the back buffer and update_buffers makes it the front buffer.
// - egl_init_display answers display 1.
// A refused request answers -1 with platformErrno() kPlatformErrorInvalid
// and changes no state.
//
// The control API is thread-safe; reset() brings the device back to its state
// at load (tests call it between cases).
#pragma once

#include "platform/GraphicsDeviceCommands.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// A request as the device received it: its command and its record's bytes.
struct GraphicsRequest {
    uint32_t command;
    std::vector<unsigned char> bytes;
};

class GraphicsDeviceSimulator {
public:
    GraphicsDeviceSimulator();
    ~GraphicsDeviceSimulator();
    GraphicsDeviceSimulator(const GraphicsDeviceSimulator&) = delete;
    GraphicsDeviceSimulator& operator=(const GraphicsDeviceSimulator&) = delete;

    // The device-control entry: see KernelCallTable::deviceControl.
    int control(uint32_t command, const void* input, uint32_t inputSize, void* output, uint32_t* outputSize);

    // Control API.
    void reset();
    // The word every later submission answers at its trace field.
    void setTraceWord(uint32_t word);
    uint32_t traceWord() const;
    // The next `times` requests of the command answer -1 with the platform
    // error, without looking at the record (they are still logged).
    void failNext(GraphicsCommand command, int platformError, unsigned times = 1);
    // Every request received, in order.
    std::vector<GraphicsRequest> requests() const;
    void clearRequests();

    // State.
    unsigned enteredDrivers() const;
    bool started(uint32_t deviceId) const;
    uint32_t timestamp(uint32_t deviceId) const;
    uint32_t registerValue(uint32_t deviceId, uint32_t offset) const;
    size_t contexts() const;
    size_t sharedMemoryBlocks() const;
    size_t surfaces() const;

private:
    struct Surface;
    struct Allocation;
    struct Device;

    int handle(const GraphicsCommandLayout& layout, GraphicsRecordView record);
    int handleDevice(GraphicsCommand command, GraphicsRecordView record);
    int handleSharedMemory(GraphicsCommand command, GraphicsRecordView record);
    int handleSurface(GraphicsCommand command, GraphicsRecordView record);
    int allocBuffers(GraphicsRecordView record);
    Allocation* findAllocation(const GraphicsMemoryDescriptor& descriptor);
    Surface* findSurface(uint32_t handle);
    Device* startedDevice(uint32_t deviceId);

    mutable std::mutex m_mutex;
    std::vector<GraphicsRequest> m_requests;
    std::map<uint32_t, std::vector<int>> m_failures;
    uint32_t m_traceWord = 0;
    unsigned m_entered = 0;
    uint32_t m_nextHandleObject = 1;
    std::vector<Device> m_devices;
    std::map<uint32_t, uint32_t> m_contexts; // id -> device
    uint32_t m_nextContext = 1;
    std::map<uint32_t, std::unique_ptr<Allocation>> m_allocations; // by id
    uint32_t m_nextAllocation = 1;
    uint32_t m_nextGpuAddress;
    std::map<uint32_t, std::unique_ptr<Surface>> m_surfaces;
    uint32_t m_nextSurface;
    std::map<uint32_t, std::vector<unsigned char>> m_properties;
    uint32_t m_submissions = 0;
};

// The process's simulator.
GraphicsDeviceSimulator& graphicsDeviceSimulator();
