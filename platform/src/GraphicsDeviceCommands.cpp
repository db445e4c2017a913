/*
 * Describes the argument record of each graphics command as a list of fields, and finds and
 * accesses those fields by name. The constexpr tables give name, width and direction in record
 * order, and kLayouts ties each list to its command. Sizes and offsets are not stored but summed
 * from the fields on each call, with the address size as a parameter, so one table serves records
 * with 4-byte and 8-byte addresses. GraphicsRecordView uses the same sums to read or write a value
 * in a raw record, so reordering or resizing a field moves everything after it.
 */
#include "platform/GraphicsDeviceCommands.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

using D = FieldDirection;
using W = FieldWidth;

constexpr GraphicsRecordField in(std::string_view name)
{
    return {name, W::Word, D::In};
}
constexpr GraphicsRecordField out(std::string_view name)
{
    return {name, W::Word, D::Out};
}
// Unused words still take four bytes, so removing one would shift the fields that follow.
constexpr GraphicsRecordField unused(std::string_view name)
{
    return {name, W::Word, D::Unused};
}
// Every layout below has exactly one field of this name, so the result can be looked up the same
// way for each command.
constexpr GraphicsRecordField result()
{
    return {"result", W::Word, D::Result};
}
// Takes addressBytes rather than a fixed width, so the offsets after it depend on the address
// size.
constexpr GraphicsRecordField address(std::string_view name)
{
    return {name, W::Address, D::In};
}
constexpr GraphicsRecordField memdesc(D direction)
{
    return {"memdesc", W::MemoryDescriptor, direction};
}
constexpr GraphicsRecordField bytes(std::string_view name, uint32_t count, D direction)
{
    return {name, W::Bytes, direction, count};
}

constexpr GraphicsRecordField kDriverEnter[] = {in("threadId"), in("callerId"),
                                                bytes("handleObject", kHandleObjectBytes, D::Out), result()};
constexpr GraphicsRecordField kDriverExit[] = {in("threadId"), result()};
constexpr GraphicsRecordField kDeviceStart[] = {in("deviceId"), in("flags"), result()};
constexpr GraphicsRecordField kDeviceStop[] = {in("deviceId"), result()};
constexpr GraphicsRecordField kDeviceIdle[] = {in("deviceId"), in("timeout"), result()};
// The value has room for kMaxPropertyBytes whatever size says, which puts size at offset 8 +
// kMaxPropertyBytes. kSetProperty has the same offsets and differs only in the direction of value.
constexpr GraphicsRecordField kGetProperty[] = {in("deviceId"), in("type"), bytes("value", kMaxPropertyBytes, D::Out),
                                                in("size"), result()};
constexpr GraphicsRecordField kSetProperty[] = {in("deviceId"), in("type"), bytes("value", kMaxPropertyBytes, D::In),
                                                in("size"), result()};
constexpr GraphicsRecordField kRegRead[] = {in("deviceId"), in("offset"), out("value"), result()};
constexpr GraphicsRecordField kRegWrite[] = {in("deviceId"), in("offset"), in("value"), result()};
constexpr GraphicsRecordField kWaitIrq[] = {in("deviceId"), in("timeout"), unused("reserved"), out("count"), result()};
// The ibdescs array always fills its maximum space, so numibs and the fields after it keep fixed
// offsets however many entries are in use.
constexpr GraphicsRecordField kIssueIbCmds[] = {
    in("deviceId"),   in("contextId"),  bytes("ibdescs", kMaxIndirectBuffers* kIndirectBufferBytes, D::In),
    in("numibs"),     out("timestamp"), in("flags"),
    out("traceWord"), result()};
constexpr GraphicsRecordField kReadTimestamp[] = {in("deviceId"), in("contextId"), in("type"), out("timestamp"),
                                                  result()};
constexpr GraphicsRecordField kFreeMemOnTimestamp[] = {in("deviceId"),  in("contextId"), memdesc(D::In),
                                                       in("timestamp"), in("type"),      result()};
constexpr GraphicsRecordField kWaitTimestampEvent[] = {in("deviceId"), in("timestamp"), in("timeout"),
                                                       unused("reserved"), result()};
constexpr GraphicsRecordField kWriteWindow[] = {in("deviceId"), in("window"), in("value"), unused("reserved"),
                                                result()};
constexpr GraphicsRecordField kContextCreate[] = {in("deviceId"), in("flags"), out("contextId"), unused("reserved"),
                                                  result()};
constexpr GraphicsRecordField kContextDestroy[] = {in("deviceId"), in("contextId"), result()};
constexpr GraphicsRecordField kSharedMemAlloc[] = {in("deviceId"), in("flags"), in("size"), memdesc(D::Out), result()};
constexpr GraphicsRecordField kSharedMemFree[] = {in("deviceId"), memdesc(D::In), result()};
// With 4-byte addresses the descriptor takes 20 bytes, destination starts at 20 and the record is
// 36 bytes; with 8-byte addresses destination starts at 24 and the record is 44 bytes.
constexpr GraphicsRecordField kSharedMemRead[] = {memdesc(D::In), address("destination"), in("offset"), in("size"),
                                                  result()};
constexpr GraphicsRecordField kSharedMemWrite[] = {memdesc(D::In), address("source"), in("offset"), in("size"),
                                                   result()};
constexpr GraphicsRecordField kSharedMemSet[] = {memdesc(D::In), in("offset"), in("value"), in("size"), result()};
constexpr GraphicsRecordField kQueryStats[] = {bytes("stats", kStatisticsBytes, D::Out), result()};
constexpr GraphicsRecordField kNotifyGraphicsTask[] = {in("deviceId"),      in("task"),          in("event"),
                                                       unused("reserved1"), unused("reserved2"), result()};
constexpr GraphicsRecordField kSetTimestamp[] = {in("deviceId"), in("contextId"), in("timestamp"), result()};
// The result is not last here: image follows it. With 8-byte addresses surface starts at 4, info
// at 12, result at 16 and image at 20.
constexpr GraphicsRecordField kEglSetImageData[] = {unused("zero"), address("surface"), in("info"), result(),
                                                    bytes("image", kImageRecordBytes, D::In)};
constexpr GraphicsRecordField kEglAllocBuffers[] = {in("surfaceInfoIn"),
                                                    address("surface"),
                                                    bytes("descriptionOut", kSurfaceDescriptionBytes, D::Out),
                                                    bytes("descriptionIn", kSurfaceDescriptionBytes, D::In),
                                                    out("surfaceInfo"),
                                                    result()};
// Shared by egl_free_buffers, egl_free_surface and update_buffers; a change here alters the
// records of all three.
constexpr GraphicsRecordField kSurfaceInfoOnly[] = {in("surfaceInfo"), result()};
constexpr GraphicsRecordField kEglInitSurface[] = {out("surfaceInfo"), in("flags"), result()};
constexpr GraphicsRecordField kEglInitDisplay[] = {out("display"), result()};
constexpr GraphicsRecordField kEglDeinitDisplay[] = {in("display"), result()};
constexpr GraphicsRecordField kCacheOperation[] = {memdesc(D::In), in("operation"), in("flags"), unused("reserved"),
                                                   result()};
constexpr GraphicsRecordField kGetNextBufferId[] = {in("surfaceInfo"), out("bufferId"), result()};
constexpr GraphicsRecordField kSetBackBuffer[] = {in("surfaceInfo"), in("bufferId"), result()};
// Serves both the back and the front buffer query. With 4-byte addresses buffer takes bytes 4 to
// 23 and result starts at 24.
constexpr GraphicsRecordField kBufferInfo[] = {in("surfaceInfo"), {"buffer", W::BufferInfo, D::Out}, result()};
constexpr GraphicsRecordField kReleaseBufferId[] = {in("surfaceInfo"), in("bufferId"), in("flags"), result()};
constexpr GraphicsRecordField kGetNumFreeBuffers[] = {in("surfaceInfo"), out("count"), result()};
constexpr GraphicsRecordField kGetSwapState[] = {in("surfaceInfo"), out("swapState"), result()};
constexpr GraphicsRecordField kSetSwapState[] = {in("surfaceInfo"), in("swapState"), result()};

using C = GraphicsCommand;

// A row beyond kGraphicsCommandCount does not compile, but a missing one leaves a
// value-initialised row at the end, so the count and the rows must change together.
constexpr std::array<GraphicsCommandLayout, kGraphicsCommandCount> kLayouts = {{
    {C::DriverEnter, "driver_enter", kDriverEnter},
    {C::DriverExit, "driver_exit", kDriverExit},
    {C::DeviceStart, "device_start", kDeviceStart},
    {C::DeviceStop, "device_stop", kDeviceStop},
    {C::DeviceIdle, "device_idle", kDeviceIdle},
    {C::DeviceGetProperty, "device_getproperty", kGetProperty},
    {C::DeviceSetProperty, "device_setproperty", kSetProperty},
    {C::DeviceRegRead, "device_regread", kRegRead},
    {C::DeviceRegWrite, "device_regwrite", kRegWrite},
    {C::DeviceWaitIrq, "device_waitirq", kWaitIrq},
    {C::CmdstreamIssueIbCmds, "cmdstream_issueibcmds", kIssueIbCmds},
    {C::CmdstreamReadTimestamp, "cmdstream_readtimestamp", kReadTimestamp},
    {C::CmdstreamFreeMemOnTimestamp, "cmdstream_freememontimestamp", kFreeMemOnTimestamp},
    {C::CmdstreamWaitTimestampEvent, "cmdstream_waittimestampevent", kWaitTimestampEvent},
    {C::CmdstreamWriteWindow, "cmdstream_writewindow", kWriteWindow},
    {C::ContextCreate, "context_create", kContextCreate},
    {C::ContextDestroy, "context_destroy", kContextDestroy},
    {C::SharedMemAlloc, "sharedmem_alloc", kSharedMemAlloc},
    {C::SharedMemFree, "sharedmem_free", kSharedMemFree},
    {C::SharedMemRead, "sharedmem_read", kSharedMemRead},
    {C::SharedMemWrite, "sharedmem_write", kSharedMemWrite},
    {C::SharedMemSet, "sharedmem_set", kSharedMemSet},
    {C::SharedMemQueryStats, "sharedmem_querystats", kQueryStats},
    {C::NotifyGraphicsTask, "notify_graphics_task", kNotifyGraphicsTask},
    {C::SetTimestamp, "set_timestamp", kSetTimestamp},
    {C::EglSetImageData, "egl_set_image_data", kEglSetImageData},
    {C::EglAllocBuffers, "egl_alloc_buffers", kEglAllocBuffers},
    {C::EglFreeBuffers, "egl_free_buffers", kSurfaceInfoOnly},
    {C::EglFreeSurface, "egl_free_surface", kSurfaceInfoOnly},
    {C::EglInitSurface, "egl_init_surface", kEglInitSurface},
    {C::EglInitDisplay, "egl_init_display", kEglInitDisplay},
    {C::EglDeinitDisplay, "egl_deinit_display", kEglDeinitDisplay},
    {C::SharedMemCacheOperation, "sharedmem_cacheoperation", kCacheOperation},
    {C::GetNextAvailableBufferId, "get_next_available_buffer_id", kGetNextBufferId},
    {C::SetBackBuffer, "set_back_buffer", kSetBackBuffer},
    {C::GetBackBufferInfo, "get_back_buffer_info", kBufferInfo},
    {C::GetFrontBufferInfo, "get_front_buffer_info", kBufferInfo},
    {C::ReleaseBufferId, "release_buffer_id", kReleaseBufferId},
    {C::GetNumFreeBuffers, "get_num_free_buffers", kGetNumFreeBuffers},
    {C::GetSwapState, "get_swap_state", kGetSwapState},
    {C::SetSwapState, "set_swap_state", kSetSwapState},
    {C::UpdateBuffers, "update_buffers", kSurfaceInfoOnly},
}};

} // namespace

std::span<const GraphicsCommandLayout> graphicsCommandLayouts()
{
    return kLayouts;
}

// Takes a raw number and returns null when no row matches, so it suits commands not yet known to
// be valid.
const GraphicsCommandLayout* graphicsCommandLayout(uint32_t command)
{
    for (const GraphicsCommandLayout& layout : kLayouts)
        if (static_cast<uint32_t>(layout.command) == command)
            return &layout;
    return nullptr;
}

const GraphicsCommandLayout& graphicsCommandLayout(GraphicsCommand command)
{
    // The cast selects the overload that takes a number; without it this function would call
    // itself without end.
    const GraphicsCommandLayout* layout = graphicsCommandLayout(static_cast<uint32_t>(command));
    if (layout == nullptr)
        std::abort();
    return *layout;
}

uint32_t graphicsFieldBytes(const GraphicsRecordField& field, uint32_t addressBytes)
{
    switch (field.width) {
    case FieldWidth::Word:
        return 4;
    case FieldWidth::Address:
        return addressBytes;
    case FieldWidth::MemoryDescriptor:
    case FieldWidth::BufferInfo:
        // Both kinds are one address and 16 more bytes: 20 with 4-byte addresses, 24 with 8-byte
        // ones.
        return addressBytes + 16;
    case FieldWidth::Bytes:
        return field.bytes;
    }
    return 0;
}

// Adds the field sizes with no padding, so device_regread with its four words is 16 bytes.
uint32_t graphicsRecordSize(const GraphicsCommandLayout& layout, uint32_t addressBytes)
{
    uint32_t size = 0;
    for (const GraphicsRecordField& field : layout.fields)
        size += graphicsFieldBytes(field, addressBytes);
    return size;
}

// Sums the sizes of the fields before the named one: in device_regread, value follows two words
// and so starts at 8.
uint32_t graphicsFieldOffset(const GraphicsCommandLayout& layout, std::string_view name, uint32_t addressBytes)
{
    uint32_t offset = 0;
    for (const GraphicsRecordField& field : layout.fields) {
        if (field.name == name)
            return offset;
        offset += graphicsFieldBytes(field, addressBytes);
    }
    // A name outside the layout is a programming error of the caller.
    std::abort();
}

// The reference points into the layout's own field list; an unknown name aborts, as in
// graphicsFieldOffset.
const GraphicsRecordField& graphicsField(const GraphicsCommandLayout& layout, std::string_view name)
{
    for (const GraphicsRecordField& field : layout.fields)
        if (field.name == name)
            return field;
    std::abort();
}

// Copies bytes because a field need not be aligned. The width is not checked: naming a wider field
// yields its first four bytes.
uint32_t GraphicsRecordView::word(std::string_view name) const
{
    uint32_t value;
    std::memcpy(&value, field(name), sizeof value);
    return value;
}

void GraphicsRecordView::setWord(std::string_view name, uint32_t value)
{
    std::memcpy(field(name), &value, sizeof value);
}

// Copies as many bytes as the process's own pointers have, so the named field must be at least
// that wide. A direct load would not do: surface in egl_set_image_data starts at offset 4, which
// is not a multiple of 8.
uintptr_t GraphicsRecordView::address(std::string_view name) const
{
    uintptr_t value;
    std::memcpy(&value, field(name), sizeof value);
    return value;
}

// On a 64-bit build this writes 8 bytes, so naming a 4-byte word would overwrite the field after
// it.
void GraphicsRecordView::setAddress(std::string_view name, uintptr_t value)
{
    std::memcpy(field(name), &value, sizeof value);
}

// Returns a pointer into the record itself, so writes through it change the record, and it is
// valid only as long as that memory is. The address size is left to the default of
// graphicsFieldOffset.
unsigned char* GraphicsRecordView::field(std::string_view name) const
{
    return m_record + graphicsFieldOffset(m_layout, name);
}
