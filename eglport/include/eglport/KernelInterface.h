// The GPU kit's kernel interface: one function per control command of
// "/dev/graphics/driver" (GraphicsDeviceCommands.h has the records).
//
// Each function checks the caller's pointers and limits (a failed check logs
// through graphics_os_error_print and answers -1 without a request), answers
// -1 while the device is not open, packs one cleared record, sends it with the
// device-control call and answers -1 after a line "<function> error %d" when
// the call fails. Otherwise it copies the out fields back and answers the
// record's result word (or the word its comment names). The descriptor is
// opened by the first do_ioctl_kgsl_driver_enter and kept for the process;
// the functions keep no other state, and the kit serialises its own use.
#pragma once

#include "platform/GraphicsDeviceCommands.h"

#include <cstdint>

// The answer of a command that cannot be opened, and of the reserved entry.
inline constexpr int32_t kKernelInterfaceCannotOpen = -2;
inline constexpr int32_t kKernelInterfaceReserved = -6;

extern "C" {

// Opens the device on first use (-2 when it cannot be opened); handleObject
// receives kHandleObjectBytes.
int32_t do_ioctl_kgsl_driver_enter(uint32_t callerId, void* handleObject);
int32_t ioctl_kgsl_driver_exit();
int32_t ioctl_kgsl_device_start(uint32_t deviceId, uint32_t flags);
int32_t ioctl_kgsl_device_stop(uint32_t deviceId);
int32_t ioctl_kgsl_device_idle(uint32_t deviceId, uint32_t timeout);
int32_t ioctl_kgsl_device_getproperty(uint32_t deviceId, uint32_t type, void* value, uint32_t size);
int32_t ioctl_kgsl_device_setproperty(uint32_t deviceId, uint32_t type, const void* value, uint32_t size);
int32_t ioctl_kgsl_device_regread(uint32_t deviceId, uint32_t offset, uint32_t* value);
int32_t ioctl_kgsl_device_regwrite(uint32_t deviceId, uint32_t offset, uint32_t value);
int32_t ioctl_kgsl_device_waitirq(uint32_t deviceId, uint32_t timeout, uint32_t* count);
// ibdescs holds numibs descriptors of kIndirectBufferBytes. The device's
// trace word goes to setApiTraceLevel whatever the answer.
int32_t ioctl_kgsl_cmdstream_issueibcmds(uint32_t deviceId, uint32_t contextId, const void* ibdescs, uint32_t numibs,
                                         uint32_t* timestamp, uint32_t flags);
// Answers the timestamp word.
int32_t ioctl_kgsl_cmdstream_readtimestamp(uint32_t deviceId, uint32_t contextId, uint32_t type);
int32_t ioctl_kgsl_cmdstream_freememontimestamp(uint32_t deviceId, uint32_t contextId,
                                                const GraphicsMemoryDescriptor* memdesc, uint32_t timestamp,
                                                uint32_t type);
int32_t ioctl_kgsl_cmdstream_waittimestampevent(uint32_t deviceId, uint32_t timestamp, uint32_t timeout);
int32_t ioctl_kgsl_cmdstream_writewindow(uint32_t deviceId, uint32_t window, uint32_t value);
int32_t ioctl_kgsl_context_create(uint32_t deviceId, uint32_t flags, uint32_t* contextId);
int32_t ioctl_kgsl_context_destroy(uint32_t deviceId, uint32_t contextId);
int32_t ioctl_kgsl_sharedmem_alloc(uint32_t deviceId, uint32_t flags, uint32_t size, GraphicsMemoryDescriptor* memdesc);
int32_t ioctl_kgsl_sharedmem_free(uint32_t deviceId, const GraphicsMemoryDescriptor* memdesc);
int32_t ioctl_kgsl_sharedmem_read(const GraphicsMemoryDescriptor* memdesc, void* dst, uint32_t offset, uint32_t size);
int32_t ioctl_kgsl_sharedmem_write(const GraphicsMemoryDescriptor* memdesc, const void* src, uint32_t offset,
                                   uint32_t size);
int32_t ioctl_kgsl_sharedmem_set(const GraphicsMemoryDescriptor* memdesc, uint32_t offset, uint32_t value,
                                 uint32_t size);
// stats receives kStatisticsBytes.
int32_t ioctl_kgsl_sharedmem_querystats(void* stats);
int32_t ioctl_kgsl_notify_graphics_task(uint32_t deviceId, uint32_t task, uint32_t event);
int32_t ioctl_kgsl_set_timestamp(uint32_t deviceId, uint32_t contextId, uint32_t timestamp);
// info holds the kImageRecordBytes image record.
int32_t ioctl_kgsl_egl_set_image_data(const void* surf, uint32_t flags, const void* info);
// surface holds the GraphicsSurfaceDescription sent; descriptionOut (may be
// null) receives kSurfaceDescriptionBytes; the handle goes to *surfaceInfo.
int32_t ioctl_kgsl_egl_alloc_buffers(const uint32_t* surfaceInfoIn, const void* surface, void* descriptionOut,
                                     uint32_t* surfaceInfo);
int32_t ioctl_kgsl_egl_free_buffers(uint32_t surfaceInfo);
int32_t ioctl_kgsl_egl_free_surface(uint32_t surfaceInfo);
int32_t ioctl_kgsl_egl_init_surface(uint32_t* surfaceInfo, uint32_t flags);
int32_t ioctl_kgsl_egl_init_display(uint32_t* display);
int32_t ioctl_kgsl_egl_deinit_display(uint32_t display);
int32_t ioctl_kgsl_sharedmem_cacheoperation(const GraphicsMemoryDescriptor* memdesc, uint32_t operation,
                                            uint32_t flags);
// Answers the buffer id.
int32_t ioctl_kgsl_get_next_available_buffer_id(uint32_t surfaceInfo);
int32_t ioctl_kgsl_set_back_buffer(uint32_t surfaceInfo, uint32_t bufferId);
int32_t ioctl_kgsl_get_back_buffer_info(uint32_t surfaceInfo, GraphicsBufferInfo* buffer);
int32_t ioctl_kgsl_get_front_buffer_info(uint32_t surfaceInfo, GraphicsBufferInfo* buffer);
int32_t ioctl_kgsl_release_buffer_id(uint32_t surfaceInfo, uint32_t bufferId, uint32_t flags);
// Answers the count.
int32_t ioctl_kgsl_get_num_free_buffers(uint32_t surfaceInfo);
int32_t ioctl_kgsl_get_swap_state(uint32_t surfaceInfo, uint32_t* swapState);
int32_t ioctl_kgsl_set_swap_state(uint32_t surfaceInfo, uint32_t swapState);
int32_t ioctl_kgsl_update_buffers(uint32_t surfaceInfo);
// The interface's entry for a command the device does not take: answers -6
// and sends nothing.
int32_t ioctl_kgsl_reserved();

} // extern "C"
