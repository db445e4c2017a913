/*
 * Answers graphics driver commands from ordinary process memory, so code that issues device
 * control requests can run without the hardware. A request enters through control(), which logs
 * it, serves a scripted failure if one is queued, checks the sizes and hands a copy of the record
 * to handle(). That sorts it to the device, shared memory or surface handler, which reads and
 * writes record fields by name. One mutex guards the shared state, and control() holds it
 * throughout, so the handlers must not lock it again. The driver must be entered before a device
 * can start, and submissions need a started device.
 */
#include "platform/GraphicsDeviceSimulator.h"

#include "platform/PlatformErrors.h"

#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uint32_t kDeviceCount = 2;
constexpr uint32_t kDeviceInformationProperty = 1;
constexpr uint32_t kChipId = 0x00020000;
// GPU address of the first shared memory block; later blocks are placed above it.
constexpr uint32_t kGpuBase = 0x10000000;
constexpr uint32_t kGpuMemorySize = 0x40000;
constexpr uint32_t kRegisterSpace = 0x40000;
// 64 MiB, the largest size that a single SharedMemAlloc accepts.
constexpr uint32_t kMaxSharedMemory = 64u << 20;
constexpr uint32_t kPage = 4096;
// Surface handles count up from here. A handle must not be zero, because allocBuffers() takes zero
// as a request for a new surface.
constexpr uint32_t kFirstSurfaceHandle = 0x5100;
constexpr uint32_t kMaxSurfaceBuffers = 4;
constexpr uint32_t kMaxSurfaceSide = 4096;
constexpr uint32_t kDisplay = 1;

// Gives a rejected request its errno and its -1 in one step, so that handlers can write "return
// refuse()".
int refuse()
{
    setPlatformErrno(kPlatformErrorInvalid);
    return -1;
}

// Copies the descriptor out of the record instead of casting the field's pointer, because a field
// inside a byte buffer need not be aligned for the struct.
GraphicsMemoryDescriptor readDescriptor(const GraphicsRecordView& record)
{
    GraphicsMemoryDescriptor descriptor;
    std::memcpy(&descriptor, record.field("memdesc"), sizeof descriptor);
    return descriptor;
}

} // namespace

// State of one simulated device. Stopping the device clears only the started flag, so the
// timestamp, pending interrupts and registers survive a stop and a new start.
struct GraphicsDeviceSimulator::Device {
    bool started = false;
    uint32_t timestamp = 0;
    uint32_t pendingInterrupts = 0;
    // Sparse: only offsets that were written have an entry, and the others read as zero.
    std::map<uint32_t, uint32_t> registers;
};

// Owns one shared memory block together with the descriptor handed to the caller, which
// findAllocation() later compares with the one that comes back.
struct GraphicsDeviceSimulator::Allocation {
    std::unique_ptr<unsigned char[]> memory;
    GraphicsMemoryDescriptor descriptor;
};

struct GraphicsDeviceSimulator::Surface {
    struct Buffer {
        uint32_t id;
        // True while the buffer can be handed out by GetNextAvailableBufferId. It is independent
        // of the back and front roles: moving those does not change it.
        bool free;
        std::unique_ptr<unsigned char[]> pixels;
    };
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    std::vector<Buffer> buffers;
    // Back and front hold buffer ids, not indexes. Ids start at 1, so 0 matches no buffer and
    // means that none is set.
    uint32_t back = 0;
    uint32_t front = 0;
    uint32_t swapState = 0;
};

GraphicsDeviceSimulator::GraphicsDeviceSimulator()
{
    reset();
}

// Defaulted here, after the nested structs are defined, because destroying the containers that own
// them needs complete types.
GraphicsDeviceSimulator::~GraphicsDeviceSimulator() = default;

// Drops queued failures and the request log along with the device state. The memory of live
// allocations and surfaces is freed too, so host addresses handed out earlier must not be used
// afterwards.
void GraphicsDeviceSimulator::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
    m_failures.clear();
    m_traceWord = 0;
    m_entered = 0;
    m_nextHandleObject = 1;
    m_devices.assign(kDeviceCount, Device{});
    m_contexts.clear();
    // Context ids start at 1 because CmdstreamIssueIbCmds reads 0 as "no context".
    m_nextContext = 1;
    m_allocations.clear();
    m_nextAllocation = 1;
    m_nextGpuAddress = kGpuBase;
    m_surfaces.clear();
    m_nextSurface = kFirstSurfaceHandle;
    m_properties.clear();
    m_submissions = 0;
}

void GraphicsDeviceSimulator::setTraceWord(uint32_t word)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_traceWord = word;
}

uint32_t GraphicsDeviceSimulator::traceWord() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_traceWord;
}

// Appends to the command's queue, so calls add up in order: failNext(c, 5, 2) followed by
// failNext(c, 7, 1) makes the next three requests for c fail with 5, 5 and 7. Other commands are
// unaffected.
void GraphicsDeviceSimulator::failNext(GraphicsCommand command, int platformError, unsigned times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& list = m_failures[static_cast<uint32_t>(command)];
    list.insert(list.end(), times, platformError);
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on sending
// requests.
std::vector<GraphicsRequest> GraphicsDeviceSimulator::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void GraphicsDeviceSimulator::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

unsigned GraphicsDeviceSimulator::enteredDrivers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entered;
}

bool GraphicsDeviceSimulator::started(uint32_t deviceId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return deviceId < m_devices.size() && m_devices[deviceId].started;
}

uint32_t GraphicsDeviceSimulator::timestamp(uint32_t deviceId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return deviceId < m_devices.size() ? m_devices[deviceId].timestamp : 0;
}

// Reads the stored value without needing a started device, unlike DeviceRegRead. An unknown device
// and a register never written both give 0.
uint32_t GraphicsDeviceSimulator::registerValue(uint32_t deviceId, uint32_t offset) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (deviceId >= m_devices.size())
        return 0;
    auto found = m_devices[deviceId].registers.find(offset);
    return found != m_devices[deviceId].registers.end() ? found->second : 0;
}

size_t GraphicsDeviceSimulator::contexts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_contexts.size();
}

size_t GraphicsDeviceSimulator::sharedMemoryBlocks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_allocations.size();
}

size_t GraphicsDeviceSimulator::surfaces() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_surfaces.size();
}

// Returns 0 with the output filled, or -1 with the platform errno set. The request is logged
// before any check, so failed and malformed ones also show up in requests(); a null input is
// logged with no bytes.
int GraphicsDeviceSimulator::control(uint32_t command, const void* input, uint32_t inputSize, void* output,
                                     uint32_t* outputSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const GraphicsCommandLayout* layout = graphicsCommandLayout(command);
    GraphicsRequest request{command, {}};
    if (input != nullptr)
        request.bytes.assign(static_cast<const unsigned char*>(input),
                             static_cast<const unsigned char*>(input) + inputSize);
    m_requests.push_back(request);

    // Scripted failures come before validation, so even a malformed request or an unknown command
    // uses one up. Each failing request removes one entry from the front, and the handlers are not
    // run.
    auto failures = m_failures.find(command);
    if (failures != m_failures.end() && !failures->second.empty()) {
        setPlatformErrno(failures->second.front());
        failures->second.erase(failures->second.begin());
        return -1;
    }
    if (layout == nullptr || input == nullptr || output == nullptr || outputSize == nullptr)
        return refuse();
    // The input must match the record size exactly, while the output buffer may be larger. On
    // success outputSize is lowered to the number of bytes written.
    const uint32_t size = graphicsRecordSize(*layout);
    if (inputSize != size || *outputSize < size)
        return refuse();

    // The record is worked on in a copy: a refused request leaves the
    // caller's output as it was.
    std::vector<unsigned char> record = request.bytes;
    int answer = handle(*layout, GraphicsRecordView(record.data(), *layout));
    if (answer != 0)
        return answer;
    std::memcpy(output, record.data(), size);
    *outputSize = size;
    return 0;
}

GraphicsDeviceSimulator::Device* GraphicsDeviceSimulator::startedDevice(uint32_t deviceId)
{
    if (deviceId >= m_devices.size() || !m_devices[deviceId].started)
        return nullptr;
    return &m_devices[deviceId];
}

// Picks the handler family for a command. Commands not named here fall through to handleDevice(),
// which refuses those it does not know.
int GraphicsDeviceSimulator::handle(const GraphicsCommandLayout& layout, GraphicsRecordView record)
{
    switch (layout.command) {
    case GraphicsCommand::DriverEnter: {
        // The record must carry the kernel id of the thread making this call, so a record filled
        // in on one thread cannot be sent from another.
        if (record.word("threadId") != static_cast<uint32_t>(syscall(SYS_gettid)))
            return refuse();
        // Incremented before the answer is built, so the fourth word counts this entry too: the
        // first caller after a reset gets handle object 1 and an entry count of 1.
        ++m_entered;
        const uint32_t words[5] = {m_nextHandleObject++, record.word("callerId"), record.word("threadId"), m_entered,
                                   0};
        std::memcpy(record.field("handleObject"), words, sizeof words);
        return 0;
    }
    case GraphicsCommand::DriverExit:
        // Entries and exits must balance. Without this check the unsigned counter would wrap to a
        // huge value and DeviceStart would be allowed.
        if (m_entered == 0)
            return refuse();
        --m_entered;
        return 0;
    case GraphicsCommand::SharedMemAlloc:
    case GraphicsCommand::SharedMemFree:
    case GraphicsCommand::SharedMemRead:
    case GraphicsCommand::SharedMemWrite:
    case GraphicsCommand::SharedMemSet:
    case GraphicsCommand::SharedMemQueryStats:
    case GraphicsCommand::SharedMemCacheOperation:
    case GraphicsCommand::CmdstreamFreeMemOnTimestamp:
        return handleSharedMemory(layout.command, record);
    case GraphicsCommand::EglSetImageData:
    case GraphicsCommand::EglAllocBuffers:
    case GraphicsCommand::EglFreeBuffers:
    case GraphicsCommand::EglFreeSurface:
    case GraphicsCommand::EglInitSurface:
    case GraphicsCommand::EglInitDisplay:
    case GraphicsCommand::EglDeinitDisplay:
    case GraphicsCommand::GetNextAvailableBufferId:
    case GraphicsCommand::SetBackBuffer:
    case GraphicsCommand::GetBackBufferInfo:
    case GraphicsCommand::GetFrontBufferInfo:
    case GraphicsCommand::ReleaseBufferId:
    case GraphicsCommand::GetNumFreeBuffers:
    case GraphicsCommand::GetSwapState:
    case GraphicsCommand::SetSwapState:
    case GraphicsCommand::UpdateBuffers:
        return handleSurface(layout.command, record);
    default:
        return handleDevice(layout.command, record);
    }
}

// Handles commands addressed to one device. The device id is checked once up front, so the cases
// below can use the reference freely.
int GraphicsDeviceSimulator::handleDevice(GraphicsCommand command, GraphicsRecordView record)
{
    const uint32_t deviceId = record.word("deviceId");
    if (deviceId >= m_devices.size())
        return refuse();
    Device& device = m_devices[deviceId];
    switch (command) {
    case GraphicsCommand::DeviceStart:
        // A device can start only while some caller has entered the driver. Leaving the driver
        // later does not stop it.
        if (m_entered == 0)
            return refuse();
        device.started = true;
        return 0;
    case GraphicsCommand::DeviceStop:
        if (!device.started)
            return refuse();
        device.started = false;
        return 0;
    case GraphicsCommand::DeviceIdle:
        return device.started ? 0 : refuse();
    case GraphicsCommand::DeviceGetProperty: {
        const uint32_t size = record.word("size");
        // Bounds the copy into the record's value field, which is kMaxPropertyBytes long.
        if (size > kMaxPropertyBytes)
            return refuse();
        const uint32_t type = record.word("type");
        std::vector<unsigned char> value;
        if (type == kDeviceInformationProperty) {
            // This property is built on the spot because its first word depends on the device.
            // Other property types live in m_properties, which is keyed by type alone and so is
            // shared by both devices.
            const uint32_t words[5] = {deviceId, kChipId, 1, kGpuBase, kGpuMemorySize};
            value.assign(reinterpret_cast<const unsigned char*>(words),
                         reinterpret_cast<const unsigned char*>(words) + sizeof words);
        } else {
            auto found = m_properties.find(type);
            if (found == m_properties.end())
                return refuse();
            value = found->second;
        }
        // Clears the whole field first so that no input bytes come back to the caller. The copy is
        // then cut to the shorter of the requested and stored lengths: asking for 8 bytes of the
        // 20-byte device information yields its first two words and zeros after them.
        std::memset(record.field("value"), 0, kMaxPropertyBytes);
        std::memcpy(record.field("value"), value.data(), std::min<size_t>(size, value.size()));
        return 0;
    }
    case GraphicsCommand::DeviceSetProperty: {
        const uint32_t size = record.word("size");
        // The device information is computed on each read, so a stored value for that type would
        // never be seen; the write is refused instead.
        if (size > kMaxPropertyBytes || record.word("type") == kDeviceInformationProperty)
            return refuse();
        m_properties[record.word("type")].assign(record.field("value"), record.field("value") + size);
        return 0;
    }
    case GraphicsCommand::DeviceRegRead:
    case GraphicsCommand::DeviceRegWrite: {
        const uint32_t offset = record.word("offset");
        // Registers are 32-bit words, so offsets must be multiples of 4. With a space of 0x40000
        // bytes the last valid offset is 0x3FFFC.
        if (!device.started || offset % 4 != 0 || offset >= kRegisterSpace)
            return refuse();
        if (command == GraphicsCommand::DeviceRegWrite) {
            device.registers[offset] = record.word("value");
        } else {
            auto found = device.registers.find(offset);
            record.setWord("value", found != device.registers.end() ? found->second : 0);
        }
        return 0;
    }
    case GraphicsCommand::DeviceWaitIrq:
        if (!device.started)
            return refuse();
        // Does not block: it reports the interrupts gathered since the last call and clears them.
        // After three submissions the count is 3, and an immediate second call gives 0.
        record.setWord("count", device.pendingInterrupts);
        device.pendingInterrupts = 0;
        return 0;
    case GraphicsCommand::CmdstreamIssueIbCmds: {
        const uint32_t count = record.word("numibs");
        const uint32_t context = record.word("contextId");
        if (!device.started || count == 0 || count > kMaxIndirectBuffers ||
            (context != 0 && m_contexts.count(context) == 0))
            return refuse();
        // Nothing is executed, and a submission counts as finished at once. The device timestamp
        // moves on by one and is returned, so the first submission on a fresh device gets 1, and
        // waiting for 1 then succeeds.
        ++device.timestamp;
        ++device.pendingInterrupts;
        ++m_submissions;
        record.setWord("timestamp", device.timestamp);
        record.setWord("traceWord", m_traceWord);
        return 0;
    }
    case GraphicsCommand::CmdstreamReadTimestamp:
        if (!device.started)
            return refuse();
        record.setWord("timestamp", device.timestamp);
        return 0;
    case GraphicsCommand::CmdstreamWaitTimestampEvent:
        // Never sleeps. Timestamps only move when another command is handled, so one that has not
        // been reached is refused rather than waited for.
        return device.started && record.word("timestamp") <= device.timestamp ? 0 : refuse();
    case GraphicsCommand::CmdstreamWriteWindow:
    case GraphicsCommand::NotifyGraphicsTask:
        return device.started ? 0 : refuse();
    case GraphicsCommand::SetTimestamp:
        if (!device.started)
            return refuse();
        device.timestamp = record.word("timestamp");
        return 0;
    case GraphicsCommand::ContextCreate:
        if (!device.started)
            return refuse();
        // Remembers the owning device, because ContextDestroy accepts the id only together with
        // the device that created it.
        m_contexts[m_nextContext] = deviceId;
        record.setWord("contextId", m_nextContext++);
        return 0;
    case GraphicsCommand::ContextDestroy: {
        auto found = m_contexts.find(record.word("contextId"));
        if (found == m_contexts.end() || found->second != deviceId)
            return refuse();
        m_contexts.erase(found);
        return 0;
    }
    default:
        return refuse();
    }
}

// Looks up the block by id, then requires the host address, GPU address and size to match as well,
// which rejects stale or altered descriptors. Flags are not compared. A null result means the
// request must be refused.
GraphicsDeviceSimulator::Allocation* GraphicsDeviceSimulator::findAllocation(const GraphicsMemoryDescriptor& descriptor)
{
    auto found = m_allocations.find(descriptor.allocationId);
    if (found == m_allocations.end())
        return nullptr;
    const GraphicsMemoryDescriptor& live = found->second->descriptor;
    if (live.hostAddress != descriptor.hostAddress || live.gpuAddress != descriptor.gpuAddress ||
        live.size != descriptor.size)
        return nullptr;
    return found->second.get();
}

// Works in two stages: allocation and statistics need no existing block and are answered first,
// while the commands after them must present a descriptor that findAllocation() accepts.
int GraphicsDeviceSimulator::handleSharedMemory(GraphicsCommand command, GraphicsRecordView record)
{
    switch (command) {
    case GraphicsCommand::SharedMemAlloc: {
        const uint32_t size = record.word("size");
        if (record.word("deviceId") >= m_devices.size() || size == 0 || size > kMaxSharedMemory)
            return refuse();
        auto allocation = std::make_unique<Allocation>();
        // The trailing parentheses zero the block, so a read before any write gives zeros.
        allocation->memory.reset(new unsigned char[size]());
        // The host address is a real pointer into this process, valid until the block is freed or
        // the simulator is reset.
        allocation->descriptor = {reinterpret_cast<uintptr_t>(allocation->memory.get()), m_nextGpuAddress, size,
                                  record.word("flags"), m_nextAllocation};
        // Rounds up to whole pages so that each block starts on a page boundary: 5000 bytes give
        // (5000 + 4095) / 4096 = 2 pages, moving the next address by 8192. Freeing a block does
        // not give its range back.
        m_nextGpuAddress += (size + kPage - 1) / kPage * kPage;
        std::memcpy(record.field("memdesc"), &allocation->descriptor, sizeof(GraphicsMemoryDescriptor));
        m_allocations[m_nextAllocation++] = std::move(allocation);
        return 0;
    }
    case GraphicsCommand::SharedMemQueryStats: {
        uint32_t words[kStatisticsBytes / 4] = {};
        words[0] = static_cast<uint32_t>(m_allocations.size());
        // Sums the requested sizes, not the page-rounded ones: blocks of 5000 and 100 bytes report
        // 5100. Words after the third stay zero.
        for (const auto& [id, allocation] : m_allocations)
            words[1] += allocation->descriptor.size;
        words[2] = m_submissions;
        std::memcpy(record.field("stats"), words, sizeof words);
        return 0;
    }
    default:
        break;
    }
    const GraphicsMemoryDescriptor descriptor = readDescriptor(record);
    Allocation* allocation = findAllocation(descriptor);
    if (allocation == nullptr)
        return refuse();
    // Written with a subtraction because offset + size could wrap around in 32 bits. For a
    // 4096-byte block, offset 4000 with size 100 fails since only 96 bytes remain. An empty range
    // at the very end passes.
    auto inRange = [&](uint32_t offset, uint32_t size) {
        return offset <= descriptor.size && size <= descriptor.size - offset;
    };
    switch (command) {
    case GraphicsCommand::SharedMemFree:
    // Freed at once, whatever timestamp the request names, since submissions complete as they are
    // made.
    case GraphicsCommand::CmdstreamFreeMemOnTimestamp:
        m_allocations.erase(descriptor.allocationId);
        return 0;
    case GraphicsCommand::SharedMemRead: {
        const uint32_t offset = record.word("offset");
        const uint32_t size = record.word("size");
        // The address points into the caller's own memory, which must have room for size bytes;
        // only null can be detected here.
        auto* destination = reinterpret_cast<unsigned char*>(record.address("destination"));
        if (destination == nullptr || !inRange(offset, size))
            return refuse();
        std::memcpy(destination, allocation->memory.get() + offset, size);
        return 0;
    }
    case GraphicsCommand::SharedMemWrite: {
        const uint32_t offset = record.word("offset");
        const uint32_t size = record.word("size");
        const auto* source = reinterpret_cast<const unsigned char*>(record.address("source"));
        if (source == nullptr || !inRange(offset, size))
            return refuse();
        std::memcpy(allocation->memory.get() + offset, source, size);
        return 0;
    }
    case GraphicsCommand::SharedMemSet: {
        const uint32_t offset = record.word("offset");
        const uint32_t size = record.word("size");
        if (!inRange(offset, size))
            return refuse();
        // Fills with the low byte of the value: 0x1234 writes 0x34 throughout.
        std::memset(allocation->memory.get() + offset, static_cast<int>(record.word("value") & 0xFF), size);
        return 0;
    }
    case GraphicsCommand::SharedMemCacheOperation:
        return 0;
    default:
        return refuse();
    }
}

GraphicsDeviceSimulator::Surface* GraphicsDeviceSimulator::findSurface(uint32_t handle)
{
    auto found = m_surfaces.find(handle);
    return found != m_surfaces.end() ? found->second.get() : nullptr;
}

// Gives a surface its buffers. Handle 0 creates the surface as well, while any other handle must
// name a surface that has no buffers yet, so resizing means sending EglFreeBuffers first. All
// limits are checked before anything changes.
int GraphicsDeviceSimulator::allocBuffers(GraphicsRecordView record)
{
    GraphicsSurfaceDescription description;
    std::memcpy(&description, record.field("descriptionIn"), sizeof description);
    uint32_t handle = record.word("surfaceInfoIn");
    Surface* existing = handle != 0 ? findSurface(handle) : nullptr;
    if ((handle != 0 && existing == nullptr) || (existing != nullptr && !existing->buffers.empty()) ||
        description.width == 0 || description.width > kMaxSurfaceSide || description.height == 0 ||
        description.height > kMaxSurfaceSide || (description.bytesPerPixel != 2 && description.bytesPerPixel != 4) ||
        description.bufferCount == 0 || description.bufferCount > kMaxSurfaceBuffers)
        return refuse();
    if (existing == nullptr) {
        handle = m_nextSurface++;
        existing = (m_surfaces[handle] = std::make_unique<Surface>()).get();
    }
    existing->width = description.width;
    existing->height = description.height;
    // Rows are packed without padding, so 640 pixels at 4 bytes each give 2560. At the largest
    // side and depth, stride times height is 64 MiB and still fits in 32 bits.
    existing->stride = description.width * description.bytesPerPixel;
    for (uint32_t i = 0; i < description.bufferCount; ++i)
        existing->buffers.push_back(
            {i + 1, true, std::unique_ptr<unsigned char[]>(new unsigned char[existing->stride * existing->height]())});
    existing->back = 1;
    // With a single buffer, front and back are the same one.
    existing->front = description.bufferCount > 1 ? 2 : 1;
    // The answer reuses the description struct with other meanings: width carries the buffer count
    // and height the stride. The remaining fields are zero.
    GraphicsSurfaceDescription answer{};
    answer.width = description.bufferCount;
    answer.height = existing->stride;
    std::memcpy(record.field("descriptionOut"), &answer, sizeof answer);
    record.setWord("surfaceInfo", handle);
    return 0;
}

// Commands in the first switch do not look up "surfaceInfo"; those after it work on an existing
// surface and are refused if the handle is unknown.
int GraphicsDeviceSimulator::handleSurface(GraphicsCommand command, GraphicsRecordView record)
{
    switch (command) {
    case GraphicsCommand::EglInitDisplay:
        record.setWord("display", kDisplay);
        return 0;
    case GraphicsCommand::EglDeinitDisplay:
        return record.word("display") == kDisplay ? 0 : refuse();
    case GraphicsCommand::EglInitSurface:
        // Creates a surface without buffers, to be filled later by EglAllocBuffers with this
        // handle.
        m_surfaces[m_nextSurface] = std::make_unique<Surface>();
        record.setWord("surfaceInfo", m_nextSurface++);
        return 0;
    case GraphicsCommand::EglSetImageData:
        return record.address("surface") != 0 ? 0 : refuse();
    case GraphicsCommand::EglAllocBuffers:
        return allocBuffers(record);
    default:
        break;
    }
    Surface* surface = findSurface(record.word("surfaceInfo"));
    if (surface == nullptr)
        return refuse();
    auto buffer = [&](uint32_t id) -> Surface::Buffer* {
        for (Surface::Buffer& candidate : surface->buffers)
            if (candidate.id == id)
                return &candidate;
        return nullptr;
    };
    switch (command) {
    case GraphicsCommand::EglFreeBuffers:
        surface->buffers.clear();
        // Zero matches no buffer id, so asking for back or front buffer information is refused
        // until buffers are allocated again.
        surface->back = surface->front = 0;
        return 0;
    case GraphicsCommand::EglFreeSurface:
        m_surfaces.erase(record.word("surfaceInfo"));
        return 0;
    case GraphicsCommand::GetNextAvailableBufferId:
        // Hands out the first free buffer in id order and marks it taken. When none is left the
        // request is refused instead of waiting for ReleaseBufferId.
        for (Surface::Buffer& candidate : surface->buffers) {
            if (candidate.free) {
                candidate.free = false;
                record.setWord("bufferId", candidate.id);
                return 0;
            }
        }
        return refuse();
    case GraphicsCommand::SetBackBuffer:
        if (buffer(record.word("bufferId")) == nullptr)
            return refuse();
        surface->back = record.word("bufferId");
        return 0;
    case GraphicsCommand::GetBackBufferInfo:
    case GraphicsCommand::GetFrontBufferInfo: {
        Surface::Buffer* found = buffer(command == GraphicsCommand::GetBackBufferInfo ? surface->back : surface->front);
        if (found == nullptr)
            return refuse();
        // The pixel address stays valid until the surface's buffers are freed, the surface is
        // freed or the simulator is reset.
        const GraphicsBufferInfo info{reinterpret_cast<uintptr_t>(found->pixels.get()), found->id, surface->width,
                                      surface->height, surface->stride};
        std::memcpy(record.field("buffer"), &info, sizeof info);
        return 0;
    }
    case GraphicsCommand::ReleaseBufferId: {
        Surface::Buffer* found = buffer(record.word("bufferId"));
        // Releasing a buffer that is already free is refused, so a double release shows up as an
        // error.
        if (found == nullptr || found->free)
            return refuse();
        found->free = true;
        return 0;
    }
    case GraphicsCommand::GetNumFreeBuffers: {
        uint32_t count = 0;
        for (const Surface::Buffer& candidate : surface->buffers)
            count += candidate.free ? 1 : 0;
        record.setWord("count", count);
        return 0;
    }
    case GraphicsCommand::GetSwapState:
        record.setWord("swapState", surface->swapState);
        return 0;
    case GraphicsCommand::SetSwapState:
        surface->swapState = record.word("swapState");
        return 0;
    case GraphicsCommand::UpdateBuffers:
        if (surface->buffers.empty())
            return refuse();
        // Shows the back buffer by making it the front one. The back id stays as it is, so both
        // name the same buffer until SetBackBuffer picks another.
        surface->front = surface->back;
        return 0;
    default:
        return refuse();
    }
}

// One instance for the whole process, built on the first call. Its state carries over between
// users, so a caller that needs a fresh start must call reset().
GraphicsDeviceSimulator& graphicsDeviceSimulator()
{
    static GraphicsDeviceSimulator simulator;
    return simulator;
}
