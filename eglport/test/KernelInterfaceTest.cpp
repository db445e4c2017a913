/*
 * Drives the kernel interface against the device simulator and checks both ends: the record the
 * device received, and the answer, out values and log lines the caller gets. Two tables of calls
 * walk the commands in bulk, for record size and for the place of each word, and the later cases
 * follow one feature at a time, such as properties, submissions, shared memory or window buffers.
 * A test creates the graphics node and enters the driver before its other commands can reach the
 * device. The simulator keeps the requests it received, so tests clear that list before they count
 * or expect none.
 */
#include "EglPortTestSupport.h"

#include "eglport/KernelInterface.h"
#include "platform/PlatformErrors.h"

#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace {

// The device's record sizes, with 4-byte addresses.
const std::map<uint32_t, uint32_t> kDeviceSizes = {
    {1, 32},   {2, 8},   {3, 12},  {4, 8},   {5, 12},   {6, 496}, {7, 496}, {8, 16},  {9, 16},  {10, 20}, {11, 148},
    {12, 20},  {13, 40}, {14, 20}, {15, 20}, {16, 20},  {17, 12}, {18, 36}, {19, 28}, {20, 36}, {21, 36}, {22, 36},
    {23, 216}, {25, 24}, {26, 16}, {28, 76}, {29, 136}, {30, 8},  {31, 8},  {32, 12}, {33, 8},  {34, 8},  {36, 36},
    {37, 12},  {38, 12}, {39, 28}, {40, 28}, {41, 16},  {42, 12}, {43, 12}, {44, 12}, {45, 8},
};

// Copies the word out rather than casting the pointer, since the bytes need not be aligned for a
// uint32_t. The four bytes from offset must lie inside the vector.
uint32_t wordAt(const std::vector<unsigned char>& bytes, uint32_t offset)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Adds what most cases start from, an entered driver with device 0 started, and a way to read a
// sent record by field name instead of by fixed offset.
class KernelInterfaceTest : public EglPortTest {
protected:
    // Creates the node first, because the interface opens it but does not make it. The requests of
    // the two setup calls are dropped at the end, so a test sees just its own.
    void enter()
    {
        ASSERT_TRUE(createGraphicsDevice());
        unsigned char handle[kHandleObjectBytes];
        ASSERT_EQ(do_ioctl_kgsl_driver_enter(7, handle), 0);
        ASSERT_EQ(ioctl_kgsl_device_start(0, 0), 0);
        graphicsDeviceSimulator().clearRequests();
    }

    // The one request the last call sent.
    GraphicsRequest lastRequest(GraphicsCommand command)
    {
        // Uses EXPECT and an early return because ASSERT works only in functions that return void.
        // A missing request fails the test and gives back an empty one.
        std::vector<GraphicsRequest> requests = graphicsDeviceSimulator().requests();
        EXPECT_FALSE(requests.empty());
        if (requests.empty())
            return {};
        EXPECT_EQ(requests.back().command, static_cast<uint32_t>(command));
        return requests.back();
    }

    // Finds the layout from the request's own command number, so the name must be a field of that
    // command. The offset is the one for this process's address width, which lets the same test
    // run with 4-byte or 8-byte pointers.
    uint32_t field(const GraphicsRequest& request, std::string_view name)
    {
        const GraphicsCommandLayout& layout = graphicsCommandLayout(static_cast<GraphicsCommand>(request.command));
        return wordAt(request.bytes, graphicsFieldOffset(layout, name));
    }
};

// Checks the layout table by itself, without a device. The address width of 4 is passed
// explicitly, so the expected sizes and offsets also hold when the test runs in a 64-bit process.
TEST(GraphicsCommandLayoutTest, EveryRecordHasTheDevicesSizeWithFourByteAddresses)
{
    // The loop walks the layouts only. The two equal counts are what would reveal a size in the
    // map that has no layout.
    ASSERT_EQ(graphicsCommandLayouts().size(), kGraphicsCommandCount);
    ASSERT_EQ(kDeviceSizes.size(), kGraphicsCommandCount);
    for (const GraphicsCommandLayout& layout : graphicsCommandLayouts()) {
        const uint32_t number = static_cast<uint32_t>(layout.command);
        // Looked up with count before at is used, so an unknown number gives a test failure naming
        // it instead of an exception.
        ASSERT_EQ(kDeviceSizes.count(number), 1u) << number;
        EXPECT_EQ(graphicsRecordSize(layout, 4), kDeviceSizes.at(number)) << layout.name;
        // The result word is the last word, except in egl_set_image_data.
        const uint32_t resultOffset = graphicsFieldOffset(layout, "result", 4);
        if (layout.command == GraphicsCommand::EglSetImageData)
            EXPECT_EQ(resultOffset, 12u);
        else
            EXPECT_EQ(resultOffset, kDeviceSizes.at(number) - 4) << layout.name;
    }
    // 24, 27 and 35 are gaps in the numbering, and 0 and 46 lie just outside it: 45 numbers less
    // three gaps leave 42 records. The lookup by plain number answers null for these, while the
    // lookup by enumerator gives a reference.
    for (uint32_t unused : {0u, 24u, 27u, 35u, 46u})
        EXPECT_EQ(graphicsCommandLayout(unused), nullptr) << unused;
    // Offsets the device fixes.
    const auto& submission = graphicsCommandLayout(GraphicsCommand::CmdstreamIssueIbCmds);
    // Two words, then room for ten descriptors of 12 bytes: 8 + 120 = 128. The descriptor block
    // has this full size however few are sent, so the words behind it never move.
    EXPECT_EQ(graphicsFieldOffset(submission, "numibs", 4), 128u);
    EXPECT_EQ(graphicsFieldOffset(submission, "timestamp", 4), 132u);
    EXPECT_EQ(graphicsFieldOffset(submission, "traceWord", 4), 140u);
    const auto& alloc = graphicsCommandLayout(GraphicsCommand::EglAllocBuffers);
    EXPECT_EQ(graphicsFieldOffset(alloc, "descriptionIn", 4), 68u);
    EXPECT_EQ(graphicsFieldOffset(alloc, "surfaceInfo", 4), 128u);
    const auto& free = graphicsCommandLayout(GraphicsCommand::CmdstreamFreeMemOnTimestamp);
    EXPECT_EQ(graphicsFieldOffset(free, "timestamp", 4), 28u);
}

// One valid call of every command, for the cases that walk them all.
struct CommandCall {
    // The number the request must carry, also used to label a failure.
    GraphicsCommand command;
    // Takes no arguments; whatever the command needs comes from the static objects in
    // everyCommand.
    std::function<int32_t()> call;
};

// The calls run after this function has returned, so their buffers are static and the lambdas need
// no captures. The same objects serve every walk, and what one call writes may be input to a later
// one. The calls are valid for the interface's own checks, but the device may still refuse some,
// for example a free of a descriptor it did not hand out, so callers must not count on an answer
// of 0.
std::vector<CommandCall> everyCommand()
{
    static unsigned char handle[kHandleObjectBytes];
    static unsigned char property[kMaxPropertyBytes];
    static unsigned char ibs[kMaxIndirectBuffers * kIndirectBufferBytes];
    static unsigned char stats[kStatisticsBytes];
    static unsigned char image[kImageRecordBytes];
    static GraphicsSurfaceDescription description{};
    static GraphicsMemoryDescriptor memdesc{};
    static GraphicsBufferInfo info{};
    // The out word of several calls, and also the address handed over as the surface of the image
    // call. Its value carries no meaning between calls.
    static uint32_t word = 0;
    // Not 0, because the interface refuses a zero surface handle before it sends anything.
    static uint32_t surfaceInfo = 0x5100;
    using C = GraphicsCommand;
    return {
        {C::DriverEnter, [] { return do_ioctl_kgsl_driver_enter(1, handle); }},
        {C::DriverExit, [] { return ioctl_kgsl_driver_exit(); }},
        {C::DeviceStart, [] { return ioctl_kgsl_device_start(0, 0); }},
        {C::DeviceStop, [] { return ioctl_kgsl_device_stop(0); }},
        {C::DeviceIdle, [] { return ioctl_kgsl_device_idle(0, 10); }},
        {C::DeviceGetProperty, [] { return ioctl_kgsl_device_getproperty(0, 1, property, 20); }},
        {C::DeviceSetProperty, [] { return ioctl_kgsl_device_setproperty(0, 5, property, 20); }},
        {C::DeviceRegRead, [] { return ioctl_kgsl_device_regread(0, 8, &word); }},
        {C::DeviceRegWrite, [] { return ioctl_kgsl_device_regwrite(0, 8, 1); }},
        {C::DeviceWaitIrq, [] { return ioctl_kgsl_device_waitirq(0, 10, &word); }},
        {C::CmdstreamIssueIbCmds, [] { return ioctl_kgsl_cmdstream_issueibcmds(0, 0, ibs, 1, &word, 0); }},
        {C::CmdstreamReadTimestamp, [] { return ioctl_kgsl_cmdstream_readtimestamp(0, 0, 0); }},
        {C::CmdstreamFreeMemOnTimestamp, [] { return ioctl_kgsl_cmdstream_freememontimestamp(0, 0, &memdesc, 0, 0); }},
        {C::CmdstreamWaitTimestampEvent, [] { return ioctl_kgsl_cmdstream_waittimestampevent(0, 0, 10); }},
        {C::CmdstreamWriteWindow, [] { return ioctl_kgsl_cmdstream_writewindow(0, 1, 2); }},
        {C::ContextCreate, [] { return ioctl_kgsl_context_create(0, 0, &word); }},
        {C::ContextDestroy, [] { return ioctl_kgsl_context_destroy(0, 1); }},
        {C::SharedMemAlloc, [] { return ioctl_kgsl_sharedmem_alloc(0, 0, 4096, &memdesc); }},
        {C::SharedMemFree, [] { return ioctl_kgsl_sharedmem_free(0, &memdesc); }},
        {C::SharedMemRead, [] { return ioctl_kgsl_sharedmem_read(&memdesc, stats, 0, 4); }},
        {C::SharedMemWrite, [] { return ioctl_kgsl_sharedmem_write(&memdesc, stats, 0, 4); }},
        {C::SharedMemSet, [] { return ioctl_kgsl_sharedmem_set(&memdesc, 0, 0, 4); }},
        {C::SharedMemQueryStats, [] { return ioctl_kgsl_sharedmem_querystats(stats); }},
        {C::NotifyGraphicsTask, [] { return ioctl_kgsl_notify_graphics_task(0, 1, 2); }},
        {C::SetTimestamp, [] { return ioctl_kgsl_set_timestamp(0, 0, 5); }},
        {C::EglSetImageData, [] { return ioctl_kgsl_egl_set_image_data(&word, 3, image); }},
        {C::EglAllocBuffers, [] { return ioctl_kgsl_egl_alloc_buffers(&surfaceInfo, &description, nullptr, &word); }},
        {C::EglFreeBuffers, [] { return ioctl_kgsl_egl_free_buffers(surfaceInfo); }},
        {C::EglFreeSurface, [] { return ioctl_kgsl_egl_free_surface(surfaceInfo); }},
        {C::EglInitSurface, [] { return ioctl_kgsl_egl_init_surface(&word, 0); }},
        {C::EglInitDisplay, [] { return ioctl_kgsl_egl_init_display(&word); }},
        {C::EglDeinitDisplay, [] { return ioctl_kgsl_egl_deinit_display(1); }},
        {C::SharedMemCacheOperation, [] { return ioctl_kgsl_sharedmem_cacheoperation(&memdesc, 1, 0); }},
        {C::GetNextAvailableBufferId, [] { return ioctl_kgsl_get_next_available_buffer_id(surfaceInfo); }},
        {C::SetBackBuffer, [] { return ioctl_kgsl_set_back_buffer(surfaceInfo, 1); }},
        {C::GetBackBufferInfo, [] { return ioctl_kgsl_get_back_buffer_info(surfaceInfo, &info); }},
        {C::GetFrontBufferInfo, [] { return ioctl_kgsl_get_front_buffer_info(surfaceInfo, &info); }},
        {C::ReleaseBufferId, [] { return ioctl_kgsl_release_buffer_id(surfaceInfo, 1, 0); }},
        {C::GetNumFreeBuffers, [] { return ioctl_kgsl_get_num_free_buffers(surfaceInfo); }},
        {C::GetSwapState, [] { return ioctl_kgsl_get_swap_state(surfaceInfo, &word); }},
        {C::SetSwapState, [] { return ioctl_kgsl_set_swap_state(surfaceInfo, 1); }},
        {C::UpdateBuffers, [] { return ioctl_kgsl_update_buffers(surfaceInfo); }},
    };
}

// Walks the whole table with the descriptor still closed, which the fixture guarantees by closing
// the interface in SetUp.
TEST_F(KernelInterfaceTest, EveryCommandBeforeDriverEnterAnswersMinusOneWithoutARequest)
{
    // The node exists here, so the -1 answers come from the driver not having been entered and not
    // from a missing device.
    ASSERT_TRUE(createGraphicsDevice());
    std::vector<CommandCall> calls = everyCommand();
    // Guards the table itself: a command added without a call here would otherwise go untested.
    ASSERT_EQ(calls.size(), kGraphicsCommandCount);
    for (const CommandCall& call : calls) {
        // This one call would open the descriptor, and the calls after it would then reach the
        // device.
        if (call.command == GraphicsCommand::DriverEnter)
            continue;
        EXPECT_EQ(call.call(), -1) << static_cast<uint32_t>(call.command);
    }
    EXPECT_TRUE(graphicsDeviceSimulator().requests().empty());
    // The reserved entry has its own answer, -6, even while the device is not open.
    EXPECT_EQ(ioctl_kgsl_reserved(), -6);
    EXPECT_TRUE(graphicsDeviceSimulator().requests().empty());
}

// Walks the same table with the driver entered and looks only at what was sent.
TEST_F(KernelInterfaceTest, EveryCommandSendsOneRecordOfItsLayoutsSize)
{
    enter();
    for (const CommandCall& call : everyCommand()) {
        // Cleared in each round, so the count of one below belongs to this call alone.
        graphicsDeviceSimulator().clearRequests();
        // The answer is dropped on purpose: one request is expected whether the device accepts the
        // command or refuses it.
        call.call();
        std::vector<GraphicsRequest> requests = graphicsDeviceSimulator().requests();
        // Fatal, because the lines below index the first request.
        ASSERT_EQ(requests.size(), 1u) << static_cast<uint32_t>(call.command);
        EXPECT_EQ(requests[0].command, static_cast<uint32_t>(call.command));
        EXPECT_EQ(requests[0].bytes.size(), graphicsRecordSize(graphicsCommandLayout(call.command)))
            << static_cast<uint32_t>(call.command);
        // The result word always goes out as 0.
        EXPECT_EQ(field(requests[0], "result"), 0u) << static_cast<uint32_t>(call.command);
    }
}

// The words each command sends, at the fields the layout table names.
struct SentWords {
    // Selects the layout in which the names of words are looked up.
    GraphicsCommand command;
    std::function<int32_t()> call;
    // Field names with the values they must hold. A plain word that the call sends but that is not
    // listed here fails the test, because unlisted words are expected to be 0.
    std::vector<std::pair<std::string_view, uint32_t>> words;
};

// Builds the full record expected for each call and compares it byte for byte, so a word in the
// wrong place fails twice: once where it is missing and once where it should not be.
TEST_F(KernelInterfaceTest, EachCommandsWordsLandAtTheirFields)
{
    enter();
    // One block stands in for the property value, the descriptors, the image record, the surface
    // description and the read target. It has to be large enough for each of these; three
    // descriptors, for instance, take 36 bytes.
    static unsigned char buffer[kMaxPropertyBytes];
    static GraphicsMemoryDescriptor memdesc{};
    static GraphicsBufferInfo info{};
    static uint32_t word = 0;
    // Differs from 0x5100, the first handle the simulator gives out, so the value found in the
    // record can only be the caller's.
    static uint32_t surfaceInfo = 0x5123;
    using C = GraphicsCommand;
    // The arguments within one call differ from each other, so two swapped fields cannot pass:
    // regwrite(1, 0x66, 0x77) must give deviceId 1, offset 0x66 and value 0x77. The third argument
    // of the image call lands in the field named info. Commands that take nothing from the caller,
    // such as the driver exit, are left out.
    const SentWords cases[] = {
        {C::DriverEnter, [] { return do_ioctl_kgsl_driver_enter(0x11, buffer); }, {{"callerId", 0x11}}},
        {C::DeviceStart, [] { return ioctl_kgsl_device_start(1, 0x22); }, {{"deviceId", 1}, {"flags", 0x22}}},
        {C::DeviceStop, [] { return ioctl_kgsl_device_stop(1); }, {{"deviceId", 1}}},
        {C::DeviceIdle, [] { return ioctl_kgsl_device_idle(1, 0x33); }, {{"deviceId", 1}, {"timeout", 0x33}}},
        {C::DeviceGetProperty,
         [] { return ioctl_kgsl_device_getproperty(1, 0x44, buffer, 0x55); },
         {{"deviceId", 1}, {"type", 0x44}, {"size", 0x55}}},
        {C::DeviceSetProperty,
         [] { return ioctl_kgsl_device_setproperty(1, 0x44, buffer, 0x55); },
         {{"deviceId", 1}, {"type", 0x44}, {"size", 0x55}}},
        {C::DeviceRegRead,
         [] { return ioctl_kgsl_device_regread(1, 0x66, &word); },
         {{"deviceId", 1}, {"offset", 0x66}}},
        {C::DeviceRegWrite,
         [] { return ioctl_kgsl_device_regwrite(1, 0x66, 0x77); },
         {{"deviceId", 1}, {"offset", 0x66}, {"value", 0x77}}},
        {C::DeviceWaitIrq,
         [] { return ioctl_kgsl_device_waitirq(1, 0x88, &word); },
         {{"deviceId", 1}, {"timeout", 0x88}}},
        {C::CmdstreamIssueIbCmds,
         [] { return ioctl_kgsl_cmdstream_issueibcmds(1, 0x99, buffer, 3, &word, 0xAA); },
         {{"deviceId", 1}, {"contextId", 0x99}, {"numibs", 3}, {"flags", 0xAA}}},
        {C::CmdstreamReadTimestamp,
         [] { return ioctl_kgsl_cmdstream_readtimestamp(1, 0xBB, 0xCC); },
         {{"deviceId", 1}, {"contextId", 0xBB}, {"type", 0xCC}}},
        {C::CmdstreamFreeMemOnTimestamp,
         [] { return ioctl_kgsl_cmdstream_freememontimestamp(1, 0xBB, &memdesc, 0xDD, 0xEE); },
         {{"deviceId", 1}, {"contextId", 0xBB}, {"timestamp", 0xDD}, {"type", 0xEE}}},
        {C::CmdstreamWaitTimestampEvent,
         [] { return ioctl_kgsl_cmdstream_waittimestampevent(1, 0xDD, 0x33); },
         {{"deviceId", 1}, {"timestamp", 0xDD}, {"timeout", 0x33}}},
        {C::CmdstreamWriteWindow,
         [] { return ioctl_kgsl_cmdstream_writewindow(1, 0x12, 0x34); },
         {{"deviceId", 1}, {"window", 0x12}, {"value", 0x34}}},
        {C::ContextCreate,
         [] { return ioctl_kgsl_context_create(1, 0x56, &word); },
         {{"deviceId", 1}, {"flags", 0x56}}},
        {C::ContextDestroy, [] { return ioctl_kgsl_context_destroy(1, 0x78); }, {{"deviceId", 1}, {"contextId", 0x78}}},
        {C::SharedMemAlloc,
         [] { return ioctl_kgsl_sharedmem_alloc(1, 0x9A, 0xBC, &memdesc); },
         {{"deviceId", 1}, {"flags", 0x9A}, {"size", 0xBC}}},
        {C::SharedMemFree, [] { return ioctl_kgsl_sharedmem_free(1, &memdesc); }, {{"deviceId", 1}}},
        {C::SharedMemRead,
         [] { return ioctl_kgsl_sharedmem_read(&memdesc, buffer, 0x10, 0x20); },
         {{"offset", 0x10}, {"size", 0x20}}},
        {C::SharedMemWrite,
         [] { return ioctl_kgsl_sharedmem_write(&memdesc, buffer, 0x10, 0x20); },
         {{"offset", 0x10}, {"size", 0x20}}},
        {C::SharedMemSet,
         [] { return ioctl_kgsl_sharedmem_set(&memdesc, 0x10, 0x5A, 0x20); },
         {{"offset", 0x10}, {"value", 0x5A}, {"size", 0x20}}},
        {C::NotifyGraphicsTask,
         [] { return ioctl_kgsl_notify_graphics_task(1, 0x31, 0x32); },
         {{"deviceId", 1}, {"task", 0x31}, {"event", 0x32}}},
        {C::SetTimestamp,
         [] { return ioctl_kgsl_set_timestamp(1, 0x41, 0x42); },
         {{"deviceId", 1}, {"contextId", 0x41}, {"timestamp", 0x42}}},
        {C::EglSetImageData, [] { return ioctl_kgsl_egl_set_image_data(&word, 0x51, buffer); }, {{"info", 0x51}}},
        {C::EglAllocBuffers,
         [] { return ioctl_kgsl_egl_alloc_buffers(&surfaceInfo, buffer, nullptr, &word); },
         {{"surfaceInfoIn", 0x5123}}},
        {C::EglFreeBuffers, [] { return ioctl_kgsl_egl_free_buffers(0x5123); }, {{"surfaceInfo", 0x5123}}},
        {C::EglFreeSurface, [] { return ioctl_kgsl_egl_free_surface(0x5123); }, {{"surfaceInfo", 0x5123}}},
        {C::EglInitSurface, [] { return ioctl_kgsl_egl_init_surface(&word, 0x61); }, {{"flags", 0x61}}},
        {C::EglDeinitDisplay, [] { return ioctl_kgsl_egl_deinit_display(0x62); }, {{"display", 0x62}}},
        {C::SharedMemCacheOperation,
         [] { return ioctl_kgsl_sharedmem_cacheoperation(&memdesc, 0x63, 0x64); },
         {{"operation", 0x63}, {"flags", 0x64}}},
        {C::GetNextAvailableBufferId,
         [] { return ioctl_kgsl_get_next_available_buffer_id(0x5123); },
         {{"surfaceInfo", 0x5123}}},
        {C::SetBackBuffer,
         [] { return ioctl_kgsl_set_back_buffer(0x5123, 0x71); },
         {{"surfaceInfo", 0x5123}, {"bufferId", 0x71}}},
        {C::GetBackBufferInfo,
         [] { return ioctl_kgsl_get_back_buffer_info(0x5123, &info); },
         {{"surfaceInfo", 0x5123}}},
        {C::GetFrontBufferInfo,
         [] { return ioctl_kgsl_get_front_buffer_info(0x5123, &info); },
         {{"surfaceInfo", 0x5123}}},
        {C::ReleaseBufferId,
         [] { return ioctl_kgsl_release_buffer_id(0x5123, 0x72, 0x73); },
         {{"surfaceInfo", 0x5123}, {"bufferId", 0x72}, {"flags", 0x73}}},
        {C::GetNumFreeBuffers, [] { return ioctl_kgsl_get_num_free_buffers(0x5123); }, {{"surfaceInfo", 0x5123}}},
        {C::GetSwapState, [] { return ioctl_kgsl_get_swap_state(0x5123, &word); }, {{"surfaceInfo", 0x5123}}},
        {C::SetSwapState,
         [] { return ioctl_kgsl_set_swap_state(0x5123, 0x74); },
         {{"surfaceInfo", 0x5123}, {"swapState", 0x74}}},
        {C::UpdateBuffers, [] { return ioctl_kgsl_update_buffers(0x5123); }, {{"surfaceInfo", 0x5123}}},
    };
    for (const SentWords& c : cases) {
        const uint32_t number = static_cast<uint32_t>(c.command);
        graphicsDeviceSimulator().clearRequests();
        // Only the record matters here, so the answer is not looked at. Many calls name device 1,
        // while enter started device 0.
        c.call();
        GraphicsRequest request = lastRequest(c.command);
        // Fatal, because the copies below use the layout's offsets and would run past a shorter
        // record.
        ASSERT_EQ(request.bytes.size(), graphicsRecordSize(graphicsCommandLayout(c.command))) << number;
        const GraphicsCommandLayout& layout = graphicsCommandLayout(c.command);
        // Starts as all zeros. Out fields and the result word are never filled in, so the final
        // comparison also proves that they were sent cleared.
        std::vector<unsigned char> expected(request.bytes.size(), 0);
        // Every byte outside the named words is 0, but for the blocks the
        // call copies in (descriptors, memory descriptors, addresses).
        for (const auto& [name, value] : c.words) {
            // Checked by name as well as in the whole record, because this failure says which
            // field is wrong.
            EXPECT_EQ(field(request, name), value) << number << " " << name;
            std::memcpy(expected.data() + graphicsFieldOffset(layout, name), &value, sizeof value);
        }
        // Incoming fields wider than a word hold addresses or copied blocks. Their bytes are taken
        // from the request itself, which exempts them from the comparison. Incoming words are
        // skipped here and so stay checked.
        for (const GraphicsRecordField& f : layout.fields) {
            if (f.direction != FieldDirection::In || f.width == FieldWidth::Word)
                continue;
            const uint32_t offset = graphicsFieldOffset(layout, f.name);
            std::memcpy(expected.data() + offset, request.bytes.data() + offset, graphicsFieldBytes(f));
        }
        // The first word is the id of the calling thread. It is known only at run time, so the
        // table does not list it and it is exempted here.
        if (c.command == C::DriverEnter || c.command == C::DriverExit)
            std::memcpy(expected.data(), request.bytes.data(), 4);
        EXPECT_EQ(request.bytes, expected) << number;
    }
    // The copied blocks carry the caller's bytes and addresses.
    graphicsDeviceSimulator().clearRequests();
    // The loop accepted blocks and addresses unseen, so one command with both is checked against
    // the caller's own data.
    ioctl_kgsl_sharedmem_read(&memdesc, buffer, 0, 1);
    GraphicsRequest read = lastRequest(C::SharedMemRead);
    const GraphicsCommandLayout& layout = graphicsCommandLayout(C::SharedMemRead);
    uintptr_t destination;
    // The field is as wide as a pointer of this process, so a uintptr_t is copied and not a 32-bit
    // word.
    std::memcpy(&destination, read.bytes.data() + graphicsFieldOffset(layout, "destination"), sizeof destination);
    EXPECT_EQ(destination, reinterpret_cast<uintptr_t>(buffer));
    // The memory descriptor lies at the very start of this record, hence no offset.
    EXPECT_EQ(std::memcmp(read.bytes.data(), &memdesc, sizeof memdesc), 0);
}

// Follows the driver entry from a missing node to a matching exit.
TEST_F(KernelInterfaceTest, DriverEnterOpensTheNodeAndFillsTheHandleObject)
{
    unsigned char handle[kHandleObjectBytes] = {};
    // No node: the interface never creates it.
    EXPECT_EQ(do_ioctl_kgsl_driver_enter(7, handle), -2);
    EXPECT_TRUE(logged(0, "ioctl_driver_open file error -2"));
    // The node is still missing, yet the answer is -1 and not -2: the pointer is checked before
    // the device is opened.
    EXPECT_EQ(do_ioctl_kgsl_driver_enter(7, nullptr), -1);
    EXPECT_TRUE(logged(0, "do_ioctl_kgsl_driver_enter invalid hobj=0x00000000"));

    ASSERT_TRUE(createGraphicsDevice());
    // The earlier failure is not remembered; the open is tried again now that the node exists.
    EXPECT_EQ(do_ioctl_kgsl_driver_enter(7, handle), 0);
    GraphicsRequest request = lastRequest(GraphicsCommand::DriverEnter);
    // The interface adds the thread id itself; the caller passes only its own id.
    EXPECT_EQ(field(request, "threadId"), static_cast<uint32_t>(gettid()));
    EXPECT_EQ(field(request, "callerId"), 7u);
    uint32_t words[5];
    // The handle object is raw bytes for the caller, so its first five words are copied out before
    // they are read.
    std::memcpy(words, handle, sizeof words);
    EXPECT_EQ(words[0], 1u);
    // The caller's id and then the thread id come back in the handle object, the same two values
    // the request carried.
    EXPECT_EQ(words[1], 7u);
    EXPECT_EQ(words[2], static_cast<uint32_t>(gettid()));
    EXPECT_EQ(graphicsDeviceSimulator().enteredDrivers(), 1u);
    // The exit undoes the one entry, which brings the simulator's count from 1 back to 0.
    EXPECT_EQ(ioctl_kgsl_driver_exit(), 0);
    EXPECT_EQ(graphicsDeviceSimulator().enteredDrivers(), 0u);
}

// Tests both sides of the size limit in both directions.
TEST_F(KernelInterfaceTest, PropertiesUpTo480BytesAreSentAnd481IsRefused)
{
    enter();
    // One byte over the limit, so the call with 481 still describes real memory and is refused for
    // its size alone.
    std::vector<unsigned char> value(kMaxPropertyBytes + 1, 0xA5);
    EXPECT_EQ(ioctl_kgsl_device_setproperty(0, 5, value.data(), 480), 0);
    // 480 bytes of value and four words of 4 bytes make 496. The record always has room for the
    // largest value; a shorter one does not shrink it.
    EXPECT_EQ(lastRequest(GraphicsCommand::DeviceSetProperty).bytes.size(), 496u);
    std::vector<unsigned char> back(kMaxPropertyBytes, 0);
    EXPECT_EQ(ioctl_kgsl_device_getproperty(0, 5, back.data(), 480), 0);
    GraphicsRequest request = lastRequest(GraphicsCommand::DeviceGetProperty);
    EXPECT_EQ(field(request, "type"), 5u);
    EXPECT_EQ(field(request, "size"), 480u);
    // What was set under type 5 comes back unchanged, so all 480 bytes passed through both
    // records.
    EXPECT_EQ(back, std::vector<unsigned char>(480, 0xA5));

    // Cleared here so that the empty list below shows that none of the three refused calls reached
    // the device.
    graphicsDeviceSimulator().clearRequests();
    EXPECT_EQ(ioctl_kgsl_device_getproperty(0, 5, back.data(), 481), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_device_getproperty error size=481 > 480"));
    EXPECT_EQ(ioctl_kgsl_device_setproperty(0, 5, value.data(), 481), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_device_setproperty error size=481 > 480"));
    // The size of 4 is valid, which leaves the null pointer as the only reason to refuse.
    EXPECT_EQ(ioctl_kgsl_device_getproperty(0, 5, nullptr, 4), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_device_getproperty invalid value=0x00000000"));
    EXPECT_TRUE(graphicsDeviceSimulator().requests().empty());

    // The device information.
    uint32_t words[5] = {};
    // The size passed is that of the array, 20 bytes, so the answer fills exactly these five
    // words.
    EXPECT_EQ(ioctl_kgsl_device_getproperty(0, 1, words, sizeof words), 0);
    EXPECT_EQ(words[1], 0x00020000u);
}

// Tests both sides of the descriptor limit and follows the timestamps that submissions produce.
TEST_F(KernelInterfaceTest, TenDescriptorsAreSentAndElevenRefused)
{
    enter();
    // Eleven real descriptors, so the call with 11 fails on the count and not on the memory behind
    // it. They span 132 bytes, so the pattern gives each byte its own value and a shifted copy
    // would show.
    unsigned char ibs[11 * kIndirectBufferBytes];
    for (unsigned i = 0; i < sizeof ibs; ++i)
        ibs[i] = static_cast<unsigned char>(i);
    uint32_t context = 0;
    ASSERT_EQ(ioctl_kgsl_context_create(0, 0, &context), 0);
    // The first context after the simulator's reset gets 1.
    EXPECT_EQ(context, 1u);
    uint32_t timestamp = 0;
    EXPECT_EQ(ioctl_kgsl_cmdstream_issueibcmds(0, context, ibs, 10, &timestamp, 0x4), 0);
    GraphicsRequest request = lastRequest(GraphicsCommand::CmdstreamIssueIbCmds);
    ASSERT_EQ(request.bytes.size(), 148u);
    EXPECT_EQ(field(request, "contextId"), 1u);
    EXPECT_EQ(field(request, "numibs"), 10u);
    EXPECT_EQ(field(request, "flags"), 4u);
    // The descriptors start behind deviceId and contextId, and ten of 12 bytes fill the 120 bytes
    // up to numibs.
    EXPECT_EQ(std::memcmp(request.bytes.data() + 8, ibs, 120), 0);
    // The simulator numbers submissions from 1. The next one gets 2, whether it carries ten
    // descriptors or one.
    EXPECT_EQ(timestamp, 1u);
    EXPECT_EQ(ioctl_kgsl_cmdstream_issueibcmds(0, context, ibs, 1, &timestamp, 0), 0);
    EXPECT_EQ(timestamp, 2u);
    // The timestamp is the function's answer here, not a status.
    EXPECT_EQ(ioctl_kgsl_cmdstream_readtimestamp(0, context, 0), 2);
    uint32_t count = 0;
    EXPECT_EQ(ioctl_kgsl_device_waitirq(0, 10, &count), 0);
    // The interrupt count matches the two submissions made so far.
    EXPECT_EQ(count, 2u);

    graphicsDeviceSimulator().clearRequests();
    EXPECT_EQ(ioctl_kgsl_cmdstream_issueibcmds(0, context, ibs, 11, &timestamp, 0), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_cmdstream_issueibcmds error numibs=11 > 10"));
    // One descriptor is within the limit, so it is the null timestamp that is refused.
    EXPECT_EQ(ioctl_kgsl_cmdstream_issueibcmds(0, context, ibs, 1, nullptr, 0), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_cmdstream_issueibcmds invalid timestamp=0x00000000"));
    EXPECT_TRUE(graphicsDeviceSimulator().requests().empty());
    EXPECT_EQ(ioctl_kgsl_context_destroy(0, context), 0);
    EXPECT_EQ(graphicsDeviceSimulator().contexts(), 0u);
}

// The device can switch tracing through the submission record. Each check comes straight after the
// call, so the switches must have changed by the time it returns.
TEST_F(KernelInterfaceTest, TheTraceWordSwitchesTracingBeforeTheSubmissionReturns)
{
    enter();
    unsigned char ib[kIndirectBufferBytes] = {};
    uint32_t timestamp = 0;
    // With 1 the three flags go to 1, their levels to 0 and the verbosity to 7. With 0 the flags
    // go to 0, the levels to 3 and the verbosity to 0, so flag and level move in opposite
    // directions.
    graphicsDeviceSimulator().setTraceWord(1);
    EXPECT_EQ(ioctl_kgsl_cmdstream_issueibcmds(0, 0, ib, 1, &timestamp, 0), 0);
    for (TraceApi api : {TraceApi::Vg, TraceApi::Egl, TraceApi::Gl}) {
        EXPECT_EQ(apiTraceFlag(api), 1u);
        EXPECT_EQ(apiTraceLevel(api), 0u);
    }
    EXPECT_EQ(graphicsVerbosity.load(), 7);
    EXPECT_EQ(getApiTraceLevel(), 1u);

    // Sent after tracing was on, so the values below show a real switch back and not the state at
    // load.
    graphicsDeviceSimulator().setTraceWord(0);
    EXPECT_EQ(ioctl_kgsl_cmdstream_issueibcmds(0, 0, ib, 1, &timestamp, 0), 0);
    for (TraceApi api : {TraceApi::Vg, TraceApi::Egl, TraceApi::Gl}) {
        EXPECT_EQ(apiTraceFlag(api), 0u);
        EXPECT_EQ(apiTraceLevel(api), 3u);
    }
    EXPECT_EQ(graphicsVerbosity.load(), 0);

    // A failed submission hands on the word it sent, 0: tracing goes off.
    setApiTraceLevel(1);
    // The device would answer 1, but the command fails before that word is handed over. Tracing
    // was turned on just before, so its going off is visible.
    graphicsDeviceSimulator().setTraceWord(1);
    graphicsDeviceSimulator().failNext(GraphicsCommand::CmdstreamIssueIbCmds, kPlatformErrorBusy);
    timestamp = 99;
    EXPECT_EQ(ioctl_kgsl_cmdstream_issueibcmds(0, 0, ib, 1, &timestamp, 0), -1);
    // The line shows the -1 that the device call returned, not the error code given to failNext.
    EXPECT_TRUE(logged(0, "ioctl_kgsl_cmdstream_issueibcmds error -1"));
    // The timestamp keeps the caller's value on failure, although the trace word is still passed
    // on.
    EXPECT_EQ(timestamp, 99u);
    EXPECT_EQ(apiTraceFlag(TraceApi::Egl), 0u);
    EXPECT_EQ(graphicsVerbosity.load(), 0);
}

// Shows first that a register value makes the round trip, then that failing commands leave the
// caller's memory as it was.
TEST_F(KernelInterfaceTest, AFailedCommandCopiesNoOutField)
{
    enter();
    ASSERT_EQ(ioctl_kgsl_device_regwrite(0, 0x40, 0x1234), 0);
    GraphicsRequest write = lastRequest(GraphicsCommand::DeviceRegWrite);
    EXPECT_EQ(field(write, "offset"), 0x40u);
    EXPECT_EQ(field(write, "value"), 0x1234u);
    // Read straight from the simulator, so the write is proved without relying on the read command
    // tested next.
    EXPECT_EQ(graphicsDeviceSimulator().registerValue(0, 0x40), 0x1234u);
    uint32_t value = 0;
    EXPECT_EQ(ioctl_kgsl_device_regread(0, 0x40, &value), 0);
    EXPECT_EQ(value, 0x1234u);

    struct Case {
        // The command that failNext is told to fail; it must be the one that call sends.
        GraphicsCommand command;
        const char* line;
        // Takes the out pointer as its argument, so the loop can hand each command a fresh word
        // and look at it afterwards.
        std::function<int32_t(uint32_t*)> call;
    };
    const Case cases[] = {
        {GraphicsCommand::DeviceRegRead, "ioctl_kgsl_device_regread error -1",
         [](uint32_t* out) { return ioctl_kgsl_device_regread(0, 0x40, out); }},
        {GraphicsCommand::ContextCreate, "ioctl_kgsl_context_create error -1",
         [](uint32_t* out) { return ioctl_kgsl_context_create(0, 0, out); }},
        {GraphicsCommand::DeviceWaitIrq, "ioctl_kgsl_device_waitirq error -1",
         [](uint32_t* out) { return ioctl_kgsl_device_waitirq(0, 1, out); }},
        {GraphicsCommand::EglInitSurface, "ioctl_kgsl_egl_init_surface error -1",
         [](uint32_t* out) { return ioctl_kgsl_egl_init_surface(out, 0); }},
    };
    for (const Case& c : cases) {
        // Set again in each round, for the one command about to run.
        graphicsDeviceSimulator().failNext(c.command, kPlatformErrorBusy);
        // A value none of these commands is expected to give, so a stray copy of the out field
        // would be noticed.
        uint32_t out = 0xDEADBEEF;
        EXPECT_EQ(c.call(&out), -1) << c.line;
        EXPECT_EQ(out, 0xDEADBEEFu) << c.line;
        EXPECT_TRUE(logged(0, c.line)) << c.line;
    }
    // A device refusal fails the same way: a register outside the space.
    value = 7;
    EXPECT_EQ(ioctl_kgsl_device_regread(0, 0x40001, &value), -1);
    // Still the 7 set just before; neither 0 nor the 0x1234 read earlier was written over it.
    EXPECT_EQ(value, 7u);
}

// Takes one block of 64 bytes through its life: allocate, write, read, fill, count and free. The
// host address is used directly as a pointer, so the test and the device work on the same bytes.
TEST_F(KernelInterfaceTest, SharedMemoryIsRealMemory)
{
    enter();
    GraphicsMemoryDescriptor memdesc{};
    ASSERT_EQ(ioctl_kgsl_sharedmem_alloc(0, 0x10, 64, &memdesc), 0);
    GraphicsRequest request = lastRequest(GraphicsCommand::SharedMemAlloc);
    EXPECT_EQ(field(request, "flags"), 0x10u);
    EXPECT_EQ(field(request, "size"), 64u);
    // Must be a usable address in this process, because the checks below read through it.
    EXPECT_NE(memdesc.hostAddress, 0u);
    // The first block after a reset starts here in the GPU's address space, which is separate from
    // the host address.
    EXPECT_EQ(memdesc.gpuAddress, 0x10000000u);
    EXPECT_EQ(memdesc.size, 64u);

    const char text[] = "pixels";
    // sizeof counts the terminator, so seven bytes go to offsets 8 to 14 and the block can be read
    // as a string afterwards.
    ASSERT_EQ(ioctl_kgsl_sharedmem_write(&memdesc, text, 8, sizeof text), 0);
    request = lastRequest(GraphicsCommand::SharedMemWrite);
    uintptr_t source;
    std::memcpy(&source,
                request.bytes.data() +
                    graphicsFieldOffset(graphicsCommandLayout(GraphicsCommand::SharedMemWrite), "source"),
                sizeof source);
    // The record carries the address of the text and not the text itself, so the caller's buffer
    // has to stay valid during the call.
    EXPECT_EQ(source, reinterpret_cast<uintptr_t>(text));
    EXPECT_STREQ(reinterpret_cast<const char*>(memdesc.hostAddress + 8), "pixels");
    char back[sizeof text] = {};
    ASSERT_EQ(ioctl_kgsl_sharedmem_read(&memdesc, back, 8, sizeof back), 0);
    EXPECT_STREQ(back, "pixels");
    ASSERT_EQ(ioctl_kgsl_sharedmem_set(&memdesc, 0, 0x7F, 4), 0);
    // Four bytes from offset 0 were set, and index 3 is the last of them.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(memdesc.hostAddress)[3], 0x7F);
    // Outside the block: refused.
    EXPECT_EQ(ioctl_kgsl_sharedmem_read(&memdesc, back, 60, 5), -1);
    // The read before this one fails because 60 + 5 = 65 passes the end of the 64-byte block. This
    // one and the next fail on their pointers, and each log line names the argument at fault.
    EXPECT_EQ(ioctl_kgsl_sharedmem_read(nullptr, back, 0, 1), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_sharedmem_read invalid memdesc=0x00000000"));
    EXPECT_EQ(ioctl_kgsl_sharedmem_read(&memdesc, nullptr, 0, 1), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_sharedmem_read invalid dst=0x00000000"));

    uint32_t stats[kStatisticsBytes / 4] = {};
    ASSERT_EQ(ioctl_kgsl_sharedmem_querystats(stats), 0);
    // One live block and its 64 bytes, so the statistics follow the allocation above.
    EXPECT_EQ(stats[0], 1u);
    EXPECT_EQ(stats[1], 64u);
    EXPECT_EQ(ioctl_kgsl_sharedmem_free(0, &memdesc), 0);
    EXPECT_EQ(graphicsDeviceSimulator().sharedMemoryBlocks(), 0u);
    // The block is already gone, so a second free with the same descriptor is refused.
    EXPECT_EQ(ioctl_kgsl_sharedmem_free(0, &memdesc), -1);
}

// Takes a window surface through a whole frame: display, surface, buffers, one back buffer drawn
// and shown, then release in the reverse order of creation.
TEST_F(KernelInterfaceTest, WindowSurfaceBuffers)
{
    enter();
    uint32_t display = 0;
    ASSERT_EQ(ioctl_kgsl_egl_init_display(&display), 0);
    EXPECT_EQ(display, 1u);
    uint32_t surfaceInfo = 0;
    ASSERT_EQ(ioctl_kgsl_egl_init_surface(&surfaceInfo, 0), 0);
    EXPECT_EQ(surfaceInfo, 0x5100u);

    // 48 pixels of 2 bytes give a stride of 96, and 80 rows of that make 7680 bytes for each of
    // the two buffers.
    GraphicsSurfaceDescription description{};
    description.width = 48;
    description.height = 80;
    description.bytesPerPixel = 2;
    description.bufferCount = 2;
    unsigned char answer[kSurfaceDescriptionBytes] = {};
    uint32_t handle = 0;
    ASSERT_EQ(ioctl_kgsl_egl_alloc_buffers(&surfaceInfo, &description, answer, &handle), 0);
    GraphicsRequest request = lastRequest(GraphicsCommand::EglAllocBuffers);
    EXPECT_EQ(field(request, "surfaceInfoIn"), surfaceInfo);
    EXPECT_EQ(
        std::memcmp(request.bytes.data() +
                        graphicsFieldOffset(graphicsCommandLayout(GraphicsCommand::EglAllocBuffers), "descriptionIn"),
                    &description, sizeof description),
        0);
    // Allocating buffers keeps the surface's handle; no new one is given.
    EXPECT_EQ(handle, surfaceInfo);
    // The description comes back as raw bytes, which are turned into a vector for wordAt. The
    // first word is the buffer count and the second the stride, 48 * 2 = 96.
    EXPECT_EQ(wordAt({answer, answer + sizeof answer}, 0), 2u);
    EXPECT_EQ(wordAt({answer, answer + sizeof answer}, 4), 96u);

    // This call and the next answer a number instead of a status. The free count goes from 2 to 1
    // when an id is taken, and back to 2 when it is released below.
    EXPECT_EQ(ioctl_kgsl_get_num_free_buffers(handle), 2);
    EXPECT_EQ(ioctl_kgsl_get_next_available_buffer_id(handle), 1);
    EXPECT_EQ(ioctl_kgsl_get_num_free_buffers(handle), 1);
    // Uses the id just taken, 1, which the buffer information then reports.
    EXPECT_EQ(ioctl_kgsl_set_back_buffer(handle, 1), 0);
    GraphicsBufferInfo back{};
    ASSERT_EQ(ioctl_kgsl_get_back_buffer_info(handle, &back), 0);
    EXPECT_NE(back.pixels, 0u);
    EXPECT_EQ(back.bufferId, 1u);
    EXPECT_EQ(back.width, 48u);
    EXPECT_EQ(back.height, 80u);
    EXPECT_EQ(back.stride, 96u);
    // Writes the whole buffer, stride times height, through the address the device gave. A mapping
    // smaller than the description promises would fault here.
    std::memset(reinterpret_cast<void*>(back.pixels), 0xFF, 96 * 80);
    EXPECT_EQ(ioctl_kgsl_update_buffers(handle), 0);
    GraphicsBufferInfo front{};
    ASSERT_EQ(ioctl_kgsl_get_front_buffer_info(handle, &front), 0);
    // Updating makes the back buffer the front one by changing its role: the pixels stay at the
    // same address.
    EXPECT_EQ(front.pixels, back.pixels);
    EXPECT_EQ(ioctl_kgsl_release_buffer_id(handle, 1, 0), 0);
    EXPECT_EQ(ioctl_kgsl_get_num_free_buffers(handle), 2);

    // Starts at 5, so the 3 read below must have come from the device.
    uint32_t state = 5;
    EXPECT_EQ(ioctl_kgsl_set_swap_state(handle, 3), 0);
    EXPECT_EQ(ioctl_kgsl_get_swap_state(handle, &state), 0);
    EXPECT_EQ(state, 3u);

    // A failed buffer query clears the second word of the record.
    graphicsDeviceSimulator().failNext(GraphicsCommand::GetFrontBufferInfo, kPlatformErrorBusy);
    EXPECT_EQ(ioctl_kgsl_get_front_buffer_info(handle, &front), -1);
    // A buffer query differs here from the commands that keep the caller's memory untouched on
    // failure, so the id must not be used after a -1.
    EXPECT_EQ(front.bufferId, 0u);

    // Handle 0 is treated as a null pointer and is logged as one.
    EXPECT_EQ(ioctl_kgsl_update_buffers(0), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_update_buffers invalid pSurfaceInfo=0x00000000"));
    EXPECT_EQ(ioctl_kgsl_get_swap_state(handle, nullptr), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_get_swap_state invalid pSwapState=NULL"));
    // The null description is allowed, so only the missing place for the handle is refused.
    EXPECT_EQ(ioctl_kgsl_egl_alloc_buffers(&surfaceInfo, &description, nullptr, nullptr), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_egl_alloc_buffers error pInfoSize is NULL"));

    // Buffers go before the surface that owns them, and the simulator then has no surface left.
    EXPECT_EQ(ioctl_kgsl_egl_free_buffers(handle), 0);
    EXPECT_EQ(ioctl_kgsl_egl_free_surface(handle), 0);
    EXPECT_EQ(graphicsDeviceSimulator().surfaces(), 0u);
    EXPECT_EQ(ioctl_kgsl_egl_deinit_display(display), 0);
    // Display 0 is refused with its own log line; the first real display was 1.
    EXPECT_EQ(ioctl_kgsl_egl_deinit_display(0), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_egl_deinit_display error display=0"));
}

// Follows the started state of the devices through start, stop and failed starts.
TEST_F(KernelInterfaceTest, TheDeviceStartsAndStops)
{
    enter();
    // Started by enter, not by this test.
    EXPECT_TRUE(graphicsDeviceSimulator().started(0));
    EXPECT_EQ(ioctl_kgsl_device_idle(0, 100), 0);
    EXPECT_EQ(field(lastRequest(GraphicsCommand::DeviceIdle), "timeout"), 100u);
    EXPECT_EQ(ioctl_kgsl_device_stop(0), 0);
    EXPECT_FALSE(graphicsDeviceSimulator().started(0));
    // Device 0 is stopped at this point, so finding it still stopped below shows that a failed
    // start changes nothing.
    graphicsDeviceSimulator().failNext(GraphicsCommand::DeviceStart, kPlatformErrorBusy);
    EXPECT_EQ(ioctl_kgsl_device_start(0, 0), -1);
    EXPECT_TRUE(logged(0, "ioctl_kgsl_device_start error -1"));
    EXPECT_FALSE(graphicsDeviceSimulator().started(0));
    // Device 2 is refused while 0 and 1 are accepted, and this refusal does not keep device 1 from
    // starting next.
    EXPECT_EQ(ioctl_kgsl_device_start(2, 0), -1);
    EXPECT_EQ(ioctl_kgsl_device_start(1, 0), 0);
    EXPECT_TRUE(graphicsDeviceSimulator().started(1));
}

} // namespace
