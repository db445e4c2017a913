/*
 * Turns C calls for a graphics device into command records, sends them through one process-wide
 * descriptor and unpacks the answers. A typical entry point checks its arguments, checks that the
 * descriptor is open, fills a cleared Request by field name, sends it and copies the outputs back.
 * do_ioctl_kgsl_driver_enter has to open the node first; until then an otherwise valid device call
 * returns -1 without a log line. There are two levels of answer: a rejected argument or failed
 * control call gives -1 here, while a call that went through hands back a word of the record,
 * unjudged.
 */
#include "eglport/KernelInterface.h"

#include "KernelInterfaceInternal.h"

#include "eglport/ApiTraceSwitches.h"
#include "eglport/GraphicsOs.h"
#include "platform/GraphicsDevice.h"
#include "platform/KernelCalls.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// -1 until the first driver_enter opens the node; then open for the process.
// The node is opened read-write and never created.
std::atomic<int> g_graphicsDeviceFd{-1};

// Narrows a pointer to its low 32 bits to fit the 0x%08x of the log lines, so 0x7f12345678 would
// print as 0x12345678. It is for messages only; addresses meant for the device go through
// setAddress at full width.
uint32_t word(const void* pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Descriptor 0 counts as open, because only negative values mean closed. The check logs nothing,
// so callers return -1 silently when the device was never entered.
bool deviceOpen()
{
    return g_graphicsDeviceFd.load(std::memory_order_acquire) >= 0;
}

// One cleared record of a command.
class Request {
public:
    // The byte vector is filled with zeros, so a field the caller does not set goes to the device
    // as 0. An output field that the device leaves alone also reads back as 0.
    explicit Request(GraphicsCommand command)
        : m_layout(graphicsCommandLayout(command)), m_bytes(graphicsRecordSize(m_layout), 0),
          m_view(m_bytes.data(), m_layout)
    {
    }

    // Both operators reach the same view, so request->setWord(...) writes straight into the bytes
    // that send() passes on.
    GraphicsRecordView& operator*() { return m_view; }
    GraphicsRecordView* operator->() { return &m_view; }

    // Sends the record; false after the failure line when the call fails.
    bool send(const char* function)
    {
        // The size goes in by value as the input length and by address as the output length. The
        // vector itself is never resized, so the view stays valid after the call.
        uint32_t size = static_cast<uint32_t>(m_bytes.size());
        // The same buffer serves as input and output: the answer lands on top of the request. Read
        // outputs only after this call. The descriptor is not checked here, so callers must have
        // tested deviceOpen() first.
        int answer = kernelCalls().deviceControl(g_graphicsDeviceFd.load(std::memory_order_acquire),
                                                 static_cast<uint32_t>(m_layout.command), m_bytes.data(), size,
                                                 m_bytes.data(), &size);
        // Anything but 0 is a failure, positive values included. The code appears only in the log;
        // callers see false and turn it into -1.
        if (answer != 0) {
            graphics_os_error_print("%s error %d", function, answer);
            return false;
        }
        return true;
    }

    // Meaningful only after send() returned true; before that the word is still the 0 of the
    // cleared record. The cast keeps negative answers, so 0xFFFFFFFF comes back as -1.
    int32_t result() const { return static_cast<int32_t>(m_view.word("result")); }

private:
    // The three members must stay in this order. C++ initialises them as declared, the byte count
    // is computed from the layout, and the view is built over the vector's storage.
    const GraphicsCommandLayout& m_layout;
    std::vector<unsigned char> m_bytes;
    GraphicsRecordView m_view;
};

// The commands that take only a device id and one optional word.
int32_t deviceCommand(GraphicsCommand command, const char* function, uint32_t deviceId, const char* name = nullptr,
                      uint32_t value = 0)
{
    // Tested before the record is built, so a closed device costs no allocation.
    if (!deviceOpen())
        return -1;
    Request request(command);
    request->setWord("deviceId", deviceId);
    // A null name means the command has no second word. For example, ioctl_kgsl_device_idle(0,
    // 500) sets deviceId to 0 and timeout to 500, while ioctl_kgsl_device_stop(0) sets deviceId
    // alone.
    if (name != nullptr)
        request->setWord(name, value);
    if (!request.send(function))
        return -1;
    return request.result();
}

// Finishes a request whose other words the caller has already set: it adds the memory descriptor,
// sends and returns the result word. The caller must have rejected a null memdesc, since it is
// copied from without a test. The request is taken by reference so that the caller's fields are
// the ones sent.
int32_t memdescCommand(GraphicsCommand command, const char* function, const GraphicsMemoryDescriptor* memdesc,
                       Request& request)
{
    if (!deviceOpen())
        return -1;
    // The descriptor travels by value inside the record. The caller's copy is const and is not
    // updated from the answer.
    std::memcpy(request->field("memdesc"), memdesc, sizeof *memdesc);
    if (!request.send(function))
        return -1;
    (void)command;
    return request.result();
}

// Shared path of commands that name a surface by its 32-bit handle, with at most one more word. It
// works like deviceCommand, but also refuses handle 0 with a log line before looking at the
// device.
int32_t surfaceCommand(GraphicsCommand command, const char* function, uint32_t surfaceInfo, const char* name = nullptr,
                       uint32_t value = 0)
{
    if (surfaceInfo == 0) {
        graphics_os_error_print("%s invalid pSurfaceInfo=0x%08x", function, surfaceInfo);
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(command);
    request->setWord("surfaceInfo", surfaceInfo);
    if (name != nullptr)
        request->setWord(name, value);
    if (!request.send(function))
        return -1;
    return request.result();
}

// Shared by the back and front buffer queries, which differ only in the command and in the extra
// check on the back buffer. The two argument checks leave the caller's structure untouched; later
// failures clear its bufferId.
int32_t bufferInfo(GraphicsCommand command, const char* function, uint32_t surfaceInfo, GraphicsBufferInfo* buffer)
{
    if (surfaceInfo == 0) {
        graphics_os_error_print("%s invalid pSurfaceInfo=0x%08x", function, surfaceInfo);
        return -1;
    }
    if (buffer == nullptr) {
        graphics_os_error_print("%s invalid pBufferInfo=0x%08x", function, 0u);
        return -1;
    }
    // Only bufferId is cleared on failure; the other members keep what the caller had in them. A
    // caller that reuses one structure must therefore not read them after a -1.
    if (!deviceOpen()) {
        buffer->bufferId = 0;
        return -1;
    }
    Request request(command);
    request->setWord("surfaceInfo", surfaceInfo);
    if (!request.send(function)) {
        buffer->bufferId = 0;
        return -1;
    }
    // The whole structure is replaced from the record once the call went through, whatever its
    // result word says.
    std::memcpy(buffer, request->field("buffer"), sizeof *buffer);
    // A back buffer without pixels is logged but is not turned into a failure: the structure is
    // already filled and the device's result is still returned. A front buffer with null pixels
    // passes without a message.
    if (command == GraphicsCommand::GetBackBufferInfo && buffer->pixels == 0)
        graphics_os_error_print("ioctl_kgsl_get_back_buffer_info error NULL buffer pointer!");
    return request.result();
}

} // namespace

// The exchange takes the descriptor and marks the device closed in one step, so two callers cannot
// both close the same number. Calling it while nothing is open does nothing.
void kernelInterfaceCloseForTesting()
{
    int fd = g_graphicsDeviceFd.exchange(-1);
    if (fd >= 0)
        close(fd);
}

extern "C" {

// Opens the node on first use, then announces the calling thread on every call. The descriptor
// stays open even if the command after it fails, so a retry goes straight to the request. A failed
// open returns kKernelInterfaceCannotOpen and leaves the device closed, so the next call tries
// again.
int32_t do_ioctl_kgsl_driver_enter(uint32_t callerId, void* handleObject)
{
    if (handleObject == nullptr) {
        graphics_os_error_print("do_ioctl_kgsl_driver_enter invalid hobj=0x%08x", word(handleObject));
        return -1;
    }
    if (!deviceOpen()) {
        int fd = kernelCalls().openDevice(kGraphicsDevicePath, O_RDWR);
        if (fd < 0) {
            graphics_os_error_print("ioctl_driver_open file error %d", kKernelInterfaceCannotOpen);
            return kKernelInterfaceCannotOpen;
        }
        // Two threads may both find the device closed and open it. If they get 5 and 6 and the
        // first stores 5, the second finds 5 instead of the expected -1, closes its own 6 and goes
        // on with 5. Without the exchange one descriptor would be overwritten and leak.
        int expected = -1;
        if (!g_graphicsDeviceFd.compare_exchange_strong(expected, fd))
            close(fd);
    }
    Request request(GraphicsCommand::DriverEnter);
    // The kernel's thread id is sent, not the pthread handle; driver_exit sends the same kind of
    // id.
    request->setWord("threadId", static_cast<uint32_t>(syscall(SYS_gettid)));
    request->setWord("callerId", callerId);
    if (!request.send("do_ioctl_kgsl_driver_enter"))
        return -1;
    // The handle object is written only after a successful call. The caller's storage must hold
    // kHandleObjectBytes, as its size is not passed in.
    std::memcpy(handleObject, request->field("handleObject"), kHandleObjectBytes);
    return request.result();
}

// Tells the device that the calling thread leaves. It does not close the descriptor, so other
// threads keep working and later calls still pass deviceOpen().
int32_t ioctl_kgsl_driver_exit()
{
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::DriverExit);
    request->setWord("threadId", static_cast<uint32_t>(syscall(SYS_gettid)));
    if (!request.send("ioctl_kgsl_driver_exit"))
        return -1;
    return request.result();
}

int32_t ioctl_kgsl_device_start(uint32_t deviceId, uint32_t flags)
{
    return deviceCommand(GraphicsCommand::DeviceStart, "ioctl_kgsl_device_start", deviceId, "flags", flags);
}

// Passes no optional word, so deviceCommand sets only the device id.
int32_t ioctl_kgsl_device_stop(uint32_t deviceId)
{
    return deviceCommand(GraphicsCommand::DeviceStop, "ioctl_kgsl_device_stop", deviceId);
}

int32_t ioctl_kgsl_device_idle(uint32_t deviceId, uint32_t timeout)
{
    return deviceCommand(GraphicsCommand::DeviceIdle, "ioctl_kgsl_device_idle", deviceId, "timeout", timeout);
}

// The value comes back inside the record and is then copied out, which is why its size is limited.
// A size equal to kMaxPropertyBytes is accepted; a null value is refused even when size is 0.
int32_t ioctl_kgsl_device_getproperty(uint32_t deviceId, uint32_t type, void* value, uint32_t size)
{
    if (size > kMaxPropertyBytes) {
        graphics_os_error_print("ioctl_kgsl_device_getproperty error size=%d > %d", size, kMaxPropertyBytes);
        return -1;
    }
    if (value == nullptr) {
        graphics_os_error_print("ioctl_kgsl_device_getproperty invalid value=0x%08x", word(value));
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::DeviceGetProperty);
    request->setWord("deviceId", deviceId);
    request->setWord("type", type);
    request->setWord("size", size);
    if (!request.send("ioctl_kgsl_device_getproperty"))
        return -1;
    // Copies the number of bytes the caller asked for, whatever the device filled in; bytes it
    // left alone arrive as 0 from the cleared record.
    std::memcpy(value, request->field("value"), size);
    return request.result();
}

// Mirror of getproperty: the value is copied into the record before the send, and nothing is
// written back. The size check has to come first because it bounds that copy.
int32_t ioctl_kgsl_device_setproperty(uint32_t deviceId, uint32_t type, const void* value, uint32_t size)
{
    if (size > kMaxPropertyBytes) {
        graphics_os_error_print("ioctl_kgsl_device_setproperty error size=%d > %d", size, kMaxPropertyBytes);
        return -1;
    }
    if (value == nullptr) {
        graphics_os_error_print("ioctl_kgsl_device_setproperty invalid value=0x%08x", word(value));
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::DeviceSetProperty);
    request->setWord("deviceId", deviceId);
    request->setWord("type", type);
    request->setWord("size", size);
    std::memcpy(request->field("value"), value, size);
    if (!request.send("ioctl_kgsl_device_setproperty"))
        return -1;
    return request.result();
}

// The register value goes out through the pointer and the return value carries the status, so a
// register holding 0xFFFFFFFF is not mistaken for a failure. On -1 from a failed call, *value is
// left as it was.
int32_t ioctl_kgsl_device_regread(uint32_t deviceId, uint32_t offset, uint32_t* value)
{
    if (value == nullptr) {
        graphics_os_error_print("ioctl_kgsl_device_regread invalid value=0x%08x", word(value));
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::DeviceRegRead);
    request->setWord("deviceId", deviceId);
    request->setWord("offset", offset);
    if (!request.send("ioctl_kgsl_device_regread"))
        return -1;
    *value = request->word("value");
    return request.result();
}

int32_t ioctl_kgsl_device_regwrite(uint32_t deviceId, uint32_t offset, uint32_t value)
{
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::DeviceRegWrite);
    request->setWord("deviceId", deviceId);
    request->setWord("offset", offset);
    request->setWord("value", value);
    if (!request.send("ioctl_kgsl_device_regwrite"))
        return -1;
    return request.result();
}

// The count is stored as soon as the control call succeeds, even if the result word is not 0. If
// the call fails, *count keeps its old value.
int32_t ioctl_kgsl_device_waitirq(uint32_t deviceId, uint32_t timeout, uint32_t* count)
{
    if (count == nullptr) {
        graphics_os_error_print("ioctl_kgsl_device_waitirq invalid count=0x%08x", word(count));
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::DeviceWaitIrq);
    request->setWord("deviceId", deviceId);
    request->setWord("timeout", timeout);
    if (!request.send("ioctl_kgsl_device_waitirq"))
        return -1;
    *count = request->word("count");
    return request.result();
}

// Submits up to kMaxIndirectBuffers descriptors, copied into the record by value, and hands back
// the timestamp the device gave the submission. The arguments are checked before anything is sent,
// so a refused call changes neither *timestamp nor the trace level.
int32_t ioctl_kgsl_cmdstream_issueibcmds(uint32_t deviceId, uint32_t contextId, const void* ibdescs, uint32_t numibs,
                                         uint32_t* timestamp, uint32_t flags)
{
    if (numibs > kMaxIndirectBuffers) {
        graphics_os_error_print("ioctl_kgsl_cmdstream_issueibcmds error numibs=%d > %d", numibs, kMaxIndirectBuffers);
        return -1;
    }
    if (timestamp == nullptr) {
        graphics_os_error_print("ioctl_kgsl_cmdstream_issueibcmds invalid timestamp=0x%08x", word(timestamp));
        return -1;
    }
    // An empty submission may pass a null array: with numibs 0 the copy is skipped, but the
    // request still goes to the device.
    if (numibs > 0 && ibdescs == nullptr) {
        graphics_os_error_print("ioctl_kgsl_cmdstream_issueibcmds invalid ibdesc=0x%08x", word(ibdescs));
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::CmdstreamIssueIbCmds);
    request->setWord("deviceId", deviceId);
    request->setWord("contextId", contextId);
    // The byte count cannot grow past kMaxIndirectBuffers times kIndirectBufferBytes, because
    // larger counts were refused above.
    if (numibs > 0)
        std::memcpy(request->field("ibdescs"), ibdescs, numibs * kIndirectBufferBytes);
    request->setWord("numibs", numibs);
    request->setWord("flags", flags);
    // The outcome is kept rather than acted on at once, since the trace word must be read before
    // the early return. If a failed call leaves that word alone, it is the 0 of the cleared record
    // that reaches setApiTraceLevel.
    const bool sent = request.send("ioctl_kgsl_cmdstream_issueibcmds");
    // The device's word switches tracing whatever the answer.
    setApiTraceLevel(request->word("traceWord"));
    if (!sent)
        return -1;
    *timestamp = request->word("timestamp");
    return request.result();
}

// Returns the timestamp itself instead of the result word, which is not looked at. The value is
// signed on the way out, so timestamps from 0x80000000 up appear negative and need a cast back to
// uint32_t.
int32_t ioctl_kgsl_cmdstream_readtimestamp(uint32_t deviceId, uint32_t contextId, uint32_t type)
{
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::CmdstreamReadTimestamp);
    request->setWord("deviceId", deviceId);
    request->setWord("contextId", contextId);
    request->setWord("type", type);
    if (!request.send("ioctl_kgsl_cmdstream_readtimestamp"))
        return -1;
    return static_cast<int32_t>(request->word("timestamp"));
}

// Sets its own four words, then leaves the open check, the descriptor copy and the send to
// memdescCommand. Building the record before the open check is harmless: it is local memory and is
// dropped on return.
int32_t ioctl_kgsl_cmdstream_freememontimestamp(uint32_t deviceId, uint32_t contextId,
                                                const GraphicsMemoryDescriptor* memdesc, uint32_t timestamp,
                                                uint32_t type)
{
    if (memdesc == nullptr) {
        graphics_os_error_print("ioctl_kgsl_cmdstream_freememontimestamp invalid memdesc=0x%08x", word(memdesc));
        return -1;
    }
    Request request(GraphicsCommand::CmdstreamFreeMemOnTimestamp);
    request->setWord("deviceId", deviceId);
    request->setWord("contextId", contextId);
    request->setWord("timestamp", timestamp);
    request->setWord("type", type);
    return memdescCommand(GraphicsCommand::CmdstreamFreeMemOnTimestamp, "ioctl_kgsl_cmdstream_freememontimestamp",
                          memdesc, request);
}

int32_t ioctl_kgsl_cmdstream_waittimestampevent(uint32_t deviceId, uint32_t timestamp, uint32_t timeout)
{
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::CmdstreamWaitTimestampEvent);
    request->setWord("deviceId", deviceId);
    request->setWord("timestamp", timestamp);
    request->setWord("timeout", timeout);
    if (!request.send("ioctl_kgsl_cmdstream_waittimestampevent"))
        return -1;
    return request.result();
}

int32_t ioctl_kgsl_cmdstream_writewindow(uint32_t deviceId, uint32_t window, uint32_t value)
{
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::CmdstreamWriteWindow);
    request->setWord("deviceId", deviceId);
    request->setWord("window", window);
    request->setWord("value", value);
    if (!request.send("ioctl_kgsl_cmdstream_writewindow"))
        return -1;
    return request.result();
}

// The new context's id is returned through contextId and the status through the return value. The
// id is what ioctl_kgsl_context_destroy takes later.
int32_t ioctl_kgsl_context_create(uint32_t deviceId, uint32_t flags, uint32_t* contextId)
{
    if (contextId == nullptr) {
        graphics_os_error_print("ioctl_kgsl_context_create invalid context_id=0x%08x", word(contextId));
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::ContextCreate);
    request->setWord("deviceId", deviceId);
    request->setWord("flags", flags);
    if (!request.send("ioctl_kgsl_context_create"))
        return -1;
    *contextId = request->word("contextId");
    return request.result();
}

int32_t ioctl_kgsl_context_destroy(uint32_t deviceId, uint32_t contextId)
{
    return deviceCommand(GraphicsCommand::ContextDestroy, "ioctl_kgsl_context_destroy", deviceId, "contextId",
                         contextId);
}

// The device describes the new block in the record, and that description is copied to the caller.
// Keep it: the free, read, write, set and cache calls identify the memory by passing it back.
int32_t ioctl_kgsl_sharedmem_alloc(uint32_t deviceId, uint32_t flags, uint32_t size, GraphicsMemoryDescriptor* memdesc)
{
    if (memdesc == nullptr) {
        graphics_os_error_print("ioctl_kgsl_sharedmem_alloc invalid memdesc=0x%08x", word(memdesc));
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::SharedMemAlloc);
    request->setWord("deviceId", deviceId);
    request->setWord("flags", flags);
    request->setWord("size", size);
    if (!request.send("ioctl_kgsl_sharedmem_alloc"))
        return -1;
    std::memcpy(memdesc, request->field("memdesc"), sizeof *memdesc);
    return request.result();
}

// The caller's descriptor is not cleared, so it still describes the block after the free and must
// not be used again.
int32_t ioctl_kgsl_sharedmem_free(uint32_t deviceId, const GraphicsMemoryDescriptor* memdesc)
{
    if (memdesc == nullptr) {
        graphics_os_error_print("ioctl_kgsl_sharedmem_free invalid memdesc=0x%08x", word(memdesc));
        return -1;
    }
    Request request(GraphicsCommand::SharedMemFree);
    request->setWord("deviceId", deviceId);
    return memdescCommand(GraphicsCommand::SharedMemFree, "ioctl_kgsl_sharedmem_free", memdesc, request);
}

// No memory contents pass through the record. It carries the address of dst, the offset and the
// size, and this function copies nothing to dst itself, so dst must stay valid for size bytes
// during the call.
int32_t ioctl_kgsl_sharedmem_read(const GraphicsMemoryDescriptor* memdesc, void* dst, uint32_t offset, uint32_t size)
{
    if (memdesc == nullptr) {
        graphics_os_error_print("ioctl_kgsl_sharedmem_read invalid memdesc=0x%08x", word(memdesc));
        return -1;
    }
    if (dst == nullptr) {
        graphics_os_error_print("ioctl_kgsl_sharedmem_read invalid dst=0x%08x", word(dst));
        return -1;
    }
    Request request(GraphicsCommand::SharedMemRead);
    request->setAddress("destination", reinterpret_cast<uintptr_t>(dst));
    request->setWord("offset", offset);
    request->setWord("size", size);
    return memdescCommand(GraphicsCommand::SharedMemRead, "ioctl_kgsl_sharedmem_read", memdesc, request);
}

// As with the read, only the address of src is sent, not its bytes. Offset and size are passed on
// without a range check.
int32_t ioctl_kgsl_sharedmem_write(const GraphicsMemoryDescriptor* memdesc, const void* src, uint32_t offset,
                                   uint32_t size)
{
    if (memdesc == nullptr) {
        graphics_os_error_print("ioctl_kgsl_sharedmem_write invalid memdesc=0x%08x", word(memdesc));
        return -1;
    }
    if (src == nullptr) {
        graphics_os_error_print("ioctl_kgsl_sharedmem_write invalid src=0x%08x", word(src));
        return -1;
    }
    Request request(GraphicsCommand::SharedMemWrite);
    request->setAddress("source", reinterpret_cast<uintptr_t>(src));
    request->setWord("offset", offset);
    request->setWord("size", size);
    return memdescCommand(GraphicsCommand::SharedMemWrite, "ioctl_kgsl_sharedmem_write", memdesc, request);
}

// Needs no user buffer: the value to store is a word of the record, next to the offset and size.
int32_t ioctl_kgsl_sharedmem_set(const GraphicsMemoryDescriptor* memdesc, uint32_t offset, uint32_t value,
                                 uint32_t size)
{
    if (memdesc == nullptr) {
        graphics_os_error_print("ioctl_kgsl_sharedmem_set invalid memdesc=0x%08x", word(memdesc));
        return -1;
    }
    Request request(GraphicsCommand::SharedMemSet);
    request->setWord("offset", offset);
    request->setWord("value", value);
    request->setWord("size", size);
    return memdescCommand(GraphicsCommand::SharedMemSet, "ioctl_kgsl_sharedmem_set", memdesc, request);
}

// Takes no device id; the record is sent as cleared. The caller must provide kStatisticsBytes of
// storage, which is written only when the call succeeds.
int32_t ioctl_kgsl_sharedmem_querystats(void* stats)
{
    if (stats == nullptr) {
        graphics_os_error_print("ioctl_kgsl_sharedmem_querystats invalid stats=0x%08x", word(stats));
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::SharedMemQueryStats);
    if (!request.send("ioctl_kgsl_sharedmem_querystats"))
        return -1;
    std::memcpy(stats, request->field("stats"), kStatisticsBytes);
    return request.result();
}

int32_t ioctl_kgsl_notify_graphics_task(uint32_t deviceId, uint32_t task, uint32_t event)
{
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::NotifyGraphicsTask);
    request->setWord("deviceId", deviceId);
    request->setWord("task", task);
    request->setWord("event", event);
    if (!request.send("ioctl_kgsl_notify_graphics_task"))
        return -1;
    return request.result();
}

int32_t ioctl_kgsl_set_timestamp(uint32_t deviceId, uint32_t contextId, uint32_t timestamp)
{
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::SetTimestamp);
    request->setWord("deviceId", deviceId);
    request->setWord("contextId", contextId);
    request->setWord("timestamp", timestamp);
    if (!request.send("ioctl_kgsl_set_timestamp"))
        return -1;
    return request.result();
}

// The surface is passed by address, while the image information is copied into the record. info
// must therefore be readable for kImageRecordBytes, whatever the caller's own type is.
int32_t ioctl_kgsl_egl_set_image_data(const void* surf, uint32_t flags, const void* info)
{
    if (surf == nullptr) {
        graphics_os_error_print("ioctl_kgsl_egl_set_image_data error surf=%d", 0);
        return -1;
    }
    if (info == nullptr) {
        graphics_os_error_print("ioctl_kgsl_egl_set_image_data error info=%d", 0);
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::EglSetImageData);
    request->setAddress("surface", reinterpret_cast<uintptr_t>(surf));
    request->setWord("info", flags);
    std::memcpy(request->field("image"), info, kImageRecordBytes);
    if (!request.send("ioctl_kgsl_egl_set_image_data"))
        return -1;
    return request.result();
}

// The current surface handle is read through surfaceInfoIn and the handle in the answer is written
// through surfaceInfo. Both may point to the same word, because the input is copied into the
// record before the output is stored.
int32_t ioctl_kgsl_egl_alloc_buffers(const uint32_t* surfaceInfoIn, const void* surface, void* descriptionOut,
                                     uint32_t* surfaceInfo)
{
    if (surfaceInfoIn == nullptr) {
        graphics_os_error_print("ioctl_kgsl_egl_alloc_buffers error ppSurfaceInfo=%d", 0);
        return -1;
    }
    if (surface == nullptr) {
        graphics_os_error_print("ioctl_kgsl_egl_alloc_buffers error pSurfacePtr=%d", 0);
        return -1;
    }
    // Checked before the request: buffers the caller could not name would be
    // lost to the device.
    if (surfaceInfo == nullptr) {
        graphics_os_error_print("ioctl_kgsl_egl_alloc_buffers error pInfoSize is NULL");
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::EglAllocBuffers);
    request->setWord("surfaceInfoIn", *surfaceInfoIn);
    // The surface goes in twice: as an address, and as a copy of its first
    // kSurfaceDescriptionBytes. It must be readable for that length.
    request->setAddress("surface", reinterpret_cast<uintptr_t>(surface));
    std::memcpy(request->field("descriptionIn"), surface, kSurfaceDescriptionBytes);
    if (!request.send("ioctl_kgsl_egl_alloc_buffers"))
        return -1;
    // The updated description is optional and a null pointer skips it; the surface handle is
    // stored either way. Neither output is touched when the call fails.
    if (descriptionOut != nullptr)
        std::memcpy(descriptionOut, request->field("descriptionOut"), kSurfaceDescriptionBytes);
    *surfaceInfo = request->word("surfaceInfo");
    return request.result();
}

int32_t ioctl_kgsl_egl_free_buffers(uint32_t surfaceInfo)
{
    // Tested here as well as in surfaceCommand so that a zero handle logs this entry's own text.
    // The helper's message is not reached from here.
    if (surfaceInfo == 0) {
        graphics_os_error_print("ioctl_kgsl_egl_free_buffers error pSurfaceInfo=0x%X", surfaceInfo);
        return -1;
    }
    return surfaceCommand(GraphicsCommand::EglFreeBuffers, "ioctl_kgsl_egl_free_buffers", surfaceInfo);
}

int32_t ioctl_kgsl_egl_free_surface(uint32_t surfaceInfo)
{
    if (surfaceInfo == 0) {
        graphics_os_error_print("ioctl_kgsl_egl_free_surface error pSurfaceInfo=%d", surfaceInfo);
        return -1;
    }
    return surfaceCommand(GraphicsCommand::EglFreeSurface, "ioctl_kgsl_egl_free_surface", surfaceInfo);
}

// surfaceInfo is purely an output here: its old content is not sent, and it is replaced only after
// a successful call.
int32_t ioctl_kgsl_egl_init_surface(uint32_t* surfaceInfo, uint32_t flags)
{
    if (surfaceInfo == nullptr) {
        graphics_os_error_print("ioctl_kgsl_egl_init_surface error pSurfaceInfo=%d", 0);
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::EglInitSurface);
    request->setWord("flags", flags);
    if (!request.send("ioctl_kgsl_egl_init_surface"))
        return -1;
    *surfaceInfo = request->word("surfaceInfo");
    return request.result();
}

// Unlike the surface and context outputs, display may be null: the display is still initialised
// and its handle is simply not reported. The handle is what deinit_display expects.
int32_t ioctl_kgsl_egl_init_display(uint32_t* display)
{
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::EglInitDisplay);
    if (!request.send("ioctl_kgsl_egl_init_display"))
        return -1;
    if (display != nullptr)
        *display = request->word("display");
    return request.result();
}

int32_t ioctl_kgsl_egl_deinit_display(uint32_t display)
{
    // Zero is refused before the device is consulted, so this error is logged even when the device
    // is closed.
    if (display == 0) {
        graphics_os_error_print("ioctl_kgsl_egl_deinit_display error display=%d", display);
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::EglDeinitDisplay);
    request->setWord("display", display);
    if (!request.send("ioctl_kgsl_egl_deinit_display"))
        return -1;
    return request.result();
}

// Works on the block named by the descriptor, through memdescCommand; operation and flags are
// passed on unchecked.
int32_t ioctl_kgsl_sharedmem_cacheoperation(const GraphicsMemoryDescriptor* memdesc, uint32_t operation, uint32_t flags)
{
    if (memdesc == nullptr) {
        graphics_os_error_print("ioctl_kgsl_sharedmem_cacheoperation invalid memdesc=0x%08x", word(memdesc));
        return -1;
    }
    Request request(GraphicsCommand::SharedMemCacheOperation);
    request->setWord("operation", operation);
    request->setWord("flags", flags);
    return memdescCommand(GraphicsCommand::SharedMemCacheOperation, "ioctl_kgsl_sharedmem_cacheoperation", memdesc,
                          request);
}

// The buffer id itself is the return value and the result word is not read. Callers have to tell
// an id from the -1 of a bad handle, a closed device or a failed call.
int32_t ioctl_kgsl_get_next_available_buffer_id(uint32_t surfaceInfo)
{
    const char* function = "ioctl_kgsl_get_next_available_buffer_id";
    if (surfaceInfo == 0) {
        graphics_os_error_print("%s invalid pSurfaceInfo=0x%08x", function, surfaceInfo);
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::GetNextAvailableBufferId);
    request->setWord("surfaceInfo", surfaceInfo);
    if (!request.send(function))
        return -1;
    return static_cast<int32_t>(request->word("bufferId"));
}

// The zero-handle check and its log line come from surfaceCommand; bufferId is not checked and
// goes to the device as given.
int32_t ioctl_kgsl_set_back_buffer(uint32_t surfaceInfo, uint32_t bufferId)
{
    return surfaceCommand(GraphicsCommand::SetBackBuffer, "ioctl_kgsl_set_back_buffer", surfaceInfo, "bufferId",
                          bufferId);
}

int32_t ioctl_kgsl_get_back_buffer_info(uint32_t surfaceInfo, GraphicsBufferInfo* buffer)
{
    return bufferInfo(GraphicsCommand::GetBackBufferInfo, "ioctl_kgsl_get_back_buffer_info", surfaceInfo, buffer);
}

int32_t ioctl_kgsl_get_front_buffer_info(uint32_t surfaceInfo, GraphicsBufferInfo* buffer)
{
    return bufferInfo(GraphicsCommand::GetFrontBufferInfo, "ioctl_kgsl_get_front_buffer_info", surfaceInfo, buffer);
}

// Written out instead of using surfaceCommand because it sends two words besides the handle, and
// the helper has room for one.
int32_t ioctl_kgsl_release_buffer_id(uint32_t surfaceInfo, uint32_t bufferId, uint32_t flags)
{
    const char* function = "ioctl_kgsl_release_buffer_id";
    if (surfaceInfo == 0) {
        graphics_os_error_print("%s invalid pSurfaceInfo=0x%08x", function, surfaceInfo);
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::ReleaseBufferId);
    request->setWord("surfaceInfo", surfaceInfo);
    request->setWord("bufferId", bufferId);
    request->setWord("flags", flags);
    if (!request.send(function))
        return -1;
    return request.result();
}

// Returns the count field, not the result word. 0 is therefore a valid answer meaning no free
// buffers, and only -1 marks a call that did not go through.
int32_t ioctl_kgsl_get_num_free_buffers(uint32_t surfaceInfo)
{
    const char* function = "ioctl_kgsl_get_num_free_buffers";
    if (surfaceInfo == 0) {
        graphics_os_error_print("%s invalid pSurfaceInfo=0x%08x", function, surfaceInfo);
        return -1;
    }
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::GetNumFreeBuffers);
    request->setWord("surfaceInfo", surfaceInfo);
    if (!request.send(function))
        return -1;
    return static_cast<int32_t>(request->word("count"));
}

int32_t ioctl_kgsl_get_swap_state(uint32_t surfaceInfo, uint32_t* swapState)
{
    const char* function = "ioctl_kgsl_get_swap_state";
    if (surfaceInfo == 0) {
        graphics_os_error_print("%s invalid pSurfaceInfo=0x%08x", function, surfaceInfo);
        return -1;
    }
    if (swapState == nullptr) {
        graphics_os_error_print("ioctl_kgsl_get_swap_state invalid pSwapState=NULL");
        return -1;
    }
    *swapState = 0;
    // swapState was set to 0 just before this test, so a closed device or a failed call leaves 0
    // there instead of an old state. A zero surface handle returns earlier and leaves the caller's
    // word alone.
    if (!deviceOpen())
        return -1;
    Request request(GraphicsCommand::GetSwapState);
    request->setWord("surfaceInfo", surfaceInfo);
    if (!request.send(function))
        return -1;
    *swapState = request->word("swapState");
    return request.result();
}

int32_t ioctl_kgsl_set_swap_state(uint32_t surfaceInfo, uint32_t swapState)
{
    return surfaceCommand(GraphicsCommand::SetSwapState, "ioctl_kgsl_set_swap_state", surfaceInfo, "swapState",
                          swapState);
}

// Sends the surface handle alone, without an optional word.
int32_t ioctl_kgsl_update_buffers(uint32_t surfaceInfo)
{
    return surfaceCommand(GraphicsCommand::UpdateBuffers, "ioctl_kgsl_update_buffers", surfaceInfo);
}

// Returns a fixed code without touching the device, so it answers the same whether or not the node
// is open.
int32_t ioctl_kgsl_reserved()
{
    return kKernelInterfaceReserved;
}

} // extern "C"
