// The control commands of the graphics device "/dev/graphics/driver".
//
// One vocabulary and one layout table for the three parties: the kernel
// interface that packs requests, the device simulator that answers them and
// the tests that read the bytes. A request is one record, sent as both the
// input and the output of the device-control call: its fields follow each
// other in the table's order without gaps, each a little-endian word unless
// the table gives another width. Fields that hold an address of this process
// are as wide as a pointer; every other field keeps the device's width, so
// with 4-byte addresses every record has the device's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

enum class GraphicsCommand : uint32_t {
    DriverEnter = 1,
    DriverExit = 2,
    DeviceStart = 3,
    DeviceStop = 4,
    DeviceIdle = 5,
    DeviceGetProperty = 6,
    DeviceSetProperty = 7,
    DeviceRegRead = 8,
    DeviceRegWrite = 9,
    DeviceWaitIrq = 10,
    CmdstreamIssueIbCmds = 11,
    CmdstreamReadTimestamp = 12,
    CmdstreamFreeMemOnTimestamp = 13,
    CmdstreamWaitTimestampEvent = 14,
    CmdstreamWriteWindow = 15,
    ContextCreate = 16,
    ContextDestroy = 17,
    SharedMemAlloc = 18,
    SharedMemFree = 19,
    SharedMemRead = 20,
    SharedMemWrite = 21,
    SharedMemSet = 22,
    SharedMemQueryStats = 23,
    NotifyGraphicsTask = 25,
    SetTimestamp = 26,
    EglSetImageData = 28,
    EglAllocBuffers = 29,
    EglFreeBuffers = 30,
    EglFreeSurface = 31,
    EglInitSurface = 32,
    EglInitDisplay = 33,
    EglDeinitDisplay = 34,
    SharedMemCacheOperation = 36,
    GetNextAvailableBufferId = 37,
    SetBackBuffer = 38,
    GetBackBufferInfo = 39,
    GetFrontBufferInfo = 40,
    ReleaseBufferId = 41,
    GetNumFreeBuffers = 42,
    GetSwapState = 43,
    SetSwapState = 44,
    UpdateBuffers = 45,
};

inline constexpr size_t kGraphicsCommandCount = 42;

// Limits of the records.
inline constexpr uint32_t kMaxPropertyBytes = 480;
inline constexpr uint32_t kMaxIndirectBuffers = 10;
inline constexpr uint32_t kIndirectBufferBytes = 12;
inline constexpr uint32_t kHandleObjectBytes = 20;
inline constexpr uint32_t kStatisticsBytes = 212;
inline constexpr uint32_t kSurfaceDescriptionBytes = 60;
inline constexpr uint32_t kImageRecordBytes = 60;

// The kit's memory descriptor, copied in and out of requests unchanged.
struct GraphicsMemoryDescriptor {
    uintptr_t hostAddress;
    uint32_t gpuAddress;
    uint32_t size;
    uint32_t flags;
    uint32_t allocationId;
};

// A surface buffer as commands 39 and 40 describe it.
struct GraphicsBufferInfo {
    uintptr_t pixels;
    uint32_t bufferId;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
};

// The 60-byte surface description of command 29 (in): words 0 to 3; the rest
// is reserved and 0. The description out has the buffer count in word 0 and
// the stride in bytes in word 1.
struct GraphicsSurfaceDescription {
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerPixel;
    uint32_t bufferCount;
    uint32_t reserved[11];
};
static_assert(sizeof(GraphicsSurfaceDescription) == kSurfaceDescriptionBytes);

// Width kinds of a field; kAddress and kMemoryDescriptor and kBufferInfo
// depend on the address width.
enum class FieldWidth : uint8_t { Word, Address, MemoryDescriptor, BufferInfo, Bytes };

enum class FieldDirection : uint8_t { In, Out, Result, Unused };

struct GraphicsRecordField {
    std::string_view name;
    FieldWidth width;
    FieldDirection direction;
    uint32_t bytes = 0; // for FieldWidth::Bytes
};

struct GraphicsCommandLayout {
    GraphicsCommand command;
    std::string_view name; // the kernel interface's function is ioctl_kgsl_<name>
    std::span<const GraphicsRecordField> fields;
};

// The 42 commands in ascending order.
std::span<const GraphicsCommandLayout> graphicsCommandLayouts();

// The layout of a command number; null for a number the device does not know.
const GraphicsCommandLayout* graphicsCommandLayout(uint32_t command);
const GraphicsCommandLayout& graphicsCommandLayout(GraphicsCommand command);

// Bytes of one field and of the whole record with addresses of addressBytes.
uint32_t graphicsFieldBytes(const GraphicsRecordField& field, uint32_t addressBytes = sizeof(void*));
uint32_t graphicsRecordSize(const GraphicsCommandLayout& layout, uint32_t addressBytes = sizeof(void*));

// Offset of the named field; the name must be in the layout.
uint32_t graphicsFieldOffset(const GraphicsCommandLayout& layout, std::string_view name,
                             uint32_t addressBytes = sizeof(void*));
const GraphicsRecordField& graphicsField(const GraphicsCommandLayout& layout, std::string_view name);

static_assert(sizeof(GraphicsMemoryDescriptor) == sizeof(uintptr_t) + 16);
static_assert(sizeof(GraphicsBufferInfo) == sizeof(uintptr_t) + 16);

// Reads and writes the fields of one record in place, by name. The record
// must hold graphicsRecordSize(layout) bytes.
class GraphicsRecordView {
public:
    GraphicsRecordView(void* record, const GraphicsCommandLayout& layout)
        : m_record(static_cast<unsigned char*>(record)), m_layout(layout)
    {
    }

    uint32_t word(std::string_view name) const;
    void setWord(std::string_view name, uint32_t value);
    uintptr_t address(std::string_view name) const;
    void setAddress(std::string_view name, uintptr_t value);
    // The first byte of a field of any width.
    unsigned char* field(std::string_view name) const;

private:
    unsigned char* m_record;
    const GraphicsCommandLayout& m_layout;
};
