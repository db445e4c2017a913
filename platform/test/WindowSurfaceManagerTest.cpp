/*
 * Drives the simulated window manager and surface manager through their call interfaces and uses
 * the simulators to set up state, inject failures and inspect results. On the window side,
 * properties are read and written and buffers are shown as numbered frames. On the surface side, a
 * surface is created from attribute pairs, then each frame runs from a start call, which hands out
 * a buffer, to an end call, which gives the frame its number. Both simulators are shared by all
 * the tests here, so the fixture resets them before and after each.
 */
#include "platform/BitmapType.h"
#include "platform/SurfaceManager.h"
#include "platform/WindowManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

class ManagersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windowManagerSimulator().reset();
        surfaceManagerSimulator().reset();
    }
    void TearDown() override
    {
        windowManagerSimulator().reset();
        surfaceManagerSimulator().reset();
    }
};

// Builds the flat list the surface calls take, each attribute followed by its value. The count
// passed along with it is the number of pairs, not of integers. Type and kind are fixed, as the
// tests vary only size, buffers and swap.
std::vector<int32_t> pairs(int32_t width, int32_t height, int32_t buffers, int32_t swap)
{
    return {kSurfManAttrWidth,   width,
            kSurfManAttrHeight,  height,
            kSurfManAttrType,    static_cast<int32_t>(kBitmapTypeRgb565),
            kSurfManAttrKind,    4,
            kSurfManAttrBuffers, buffers,
            kSurfManAttrSwap,    swap};
}

TEST_F(ManagersTest, WindowPropertiesAndTheirErrors)
{
    void* window = windowManagerSimulator().createWindow(30, 20, 2);
    int32_t size[2] = {};
    EXPECT_EQ(WMGetWindowPropertyiv(window, kWMPropertySize, size), 0);
    EXPECT_EQ(size[0], 30);
    EXPECT_EQ(size[1], 20);
    windowManagerSimulator().resizeWindow(window, 31, 21);
    windowManagerSimulator().setDirtyRect(window, 1, 2, 3, 4);
    int32_t dirty[4] = {};
    EXPECT_EQ(WMIntGetWindowProperty(window, kWMPropertyDirtyRect, dirty), 0);
    EXPECT_EQ(std::vector<int32_t>(dirty, dirty + 4), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(WMGetWindowPropertyiv(window, kWMPropertySize, size), 0);
    EXPECT_EQ(size[0], 31);
    uint32_t display = 0;
    EXPECT_EQ(WMGetWindowDisplay(window, &display), 0);
    EXPECT_EQ(display, 2u);
    // Pointer-sized client properties keep every bit.
    const uintptr_t word = static_cast<uintptr_t>(0x1234567890ABCDEFull & UINTPTR_MAX);
    // On a 32-bit build the mask above leaves the low half of the constant, so the value fits
    // uintptr_t either way.
    EXPECT_EQ(WMIntSetWindowProperty(window, kWMPropertySurfaceRecord, word), 0);
    uintptr_t read = 0;
    EXPECT_EQ(WMIntGetWindowProperty(window, kWMPropertySurfaceRecord, &read), 0);
    EXPECT_EQ(read, word);
    // The size can be read but not set through this call; only the simulator's resize changes it.
    EXPECT_EQ(WMIntSetWindowProperty(window, kWMPropertySize, 1), kWMErrorBadProperty);
    EXPECT_EQ(WMGetWindowPropertyiv(nullptr, kWMPropertySize, size), kWMErrorBadWindow);
    // The last argument is how many calls fail: two answer 42 and the third works again.
    windowManagerSimulator().failNext(WMCall::GetWindowDisplay, 42, 2);
    EXPECT_EQ(WMGetWindowDisplay(window, &display), 42);
    EXPECT_EQ(WMGetWindowDisplay(window, &display), 42);
    EXPECT_EQ(WMGetWindowDisplay(window, &display), 0);
    windowManagerSimulator().destroyWindow(window);
    EXPECT_EQ(WMGetWindowDisplay(window, &display), kWMErrorBadWindow);
}

TEST_F(ManagersTest, ShowsAndPostsRecordNumberedFrames)
{
    void* window = windowManagerSimulator().createWindow(2, 2, 0);
    uint16_t pixels[4] = {1, 2, 3, 4};
    // The stride counts bytes: 2 pixels of 2 bytes each make 4.
    PlatformBitmap buffer{kBitmapTypeRgb565, 2, 2, pixels, 4};
    EXPECT_EQ(WMIntSetWindowBuffer(window, &buffer, kWMBufferShow), 0);
    // Changed after the first show. Frame 1 must still hold 1 and frame 2 must hold 9, which
    // proves that each frame copies the pixels.
    pixels[0] = 9;
    EXPECT_EQ(WMIntSetWindowBuffer(window, &buffer, kWMBufferPost), 0);
    const std::vector<WindowFrame> frames = windowManagerSimulator().frames(window);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].number, 1u);
    EXPECT_EQ(frames[1].number, 2u);
    EXPECT_EQ(frames[0].pixels[0], 1);
    EXPECT_EQ(frames[1].pixels[0], 9);
    EXPECT_EQ(frames[1].type, kBitmapTypeRgb565);
    EXPECT_EQ(frames[1].stride, 4u);
    EXPECT_TRUE(windowManagerSimulator().bufferBound(window));
    EXPECT_EQ(WMIntSetWindowBuffer(window, nullptr, kWMBufferUnbind), 0);
    EXPECT_EQ(windowManagerSimulator().bindings(), 0u);
    // A show that fails must neither record a frame nor bind the buffer, so the counts below stay
    // at 2 and 0.
    windowManagerSimulator().failNext(WMCall::SetWindowBuffer, 5);
    EXPECT_EQ(WMIntSetWindowBuffer(window, &buffer, kWMBufferShow), 5);
    EXPECT_EQ(windowManagerSimulator().frames(window).size(), 2u);
    EXPECT_EQ(windowManagerSimulator().bindings(), 0u);
}

TEST_F(ManagersTest, SurfacesOfOneOrThreeBuffersAndTheirCounts)
{
    struct Case {
        int32_t buffers;
        int32_t answer;
    };
    // One or three buffers are accepted; the counts between and above are refused.
    for (const Case& c :
         {Case{1, 0}, Case{3, 0}, Case{2, kSurfManErrorBadParameter}, Case{4, kSurfManErrorBadParameter}}) {
        uint32_t handle = 0;
        const std::vector<int32_t> attributes = pairs(3, 2, c.buffers, 0);
        EXPECT_EQ(SurfManCreateSurface(attributes.data(), kSurfManAttrCount, &handle), c.answer) << c.buffers;
        if (c.answer != 0)
            continue;
        EXPECT_EQ(surfaceManagerSimulator().buffers(), static_cast<size_t>(c.buffers));
        EXPECT_EQ(surfaceManagerSimulator().attributes(handle), (std::vector<int32_t>{3, 2, 0xC5, 4, c.buffers, 0}));
        PlatformBitmap buffer{};
        EXPECT_EQ(SurfManStartRender(handle, &buffer), 0);
        // A row of 3 pixels takes 6 bytes, rounded up to 8.
        EXPECT_EQ(buffer.stride, 8u);
        EXPECT_LT(reinterpret_cast<uintptr_t>(buffer.pixels), uintptr_t{1} << 31);
        EXPECT_EQ(SurfManDeleteSurface(handle), 0);
        EXPECT_EQ(surfaceManagerSimulator().surfaces(), 0u);
        EXPECT_EQ(surfaceManagerSimulator().buffers(), 0u);
    }
}

TEST_F(ManagersTest, APreservedSurfaceStartsFromTheLastEndedFrame)
{
    // Swap 0 preserves the picture from frame to frame, while 1 hands out a buffer without it.
    for (int32_t swap : {0, 1}) {
        uint32_t handle = 0;
        const std::vector<int32_t> attributes = pairs(4, 1, 3, swap);
        ASSERT_EQ(SurfManCreateSurface(attributes.data(), kSurfManAttrCount, &handle), 0);
        PlatformBitmap buffer{};
        ASSERT_EQ(SurfManStartRender(handle, &buffer), 0);
        // Four 2-byte pixels in one row are 8 bytes, so this fills the whole buffer.
        std::memset(buffer.pixels, 0x7E, 8);
        const int32_t rect[4] = {0, 0, 4, 1};
        uint32_t id = 0;
        ASSERT_EQ(SurfManEndRender(handle, rect, &id), 0);
        EXPECT_EQ(id, 1u);
        // Copying back needs a frame in progress, and the one above has just ended.
        EXPECT_EQ(SurfManTranslateAndCopyBack(handle, nullptr, nullptr), kSurfManErrorNotRendering);
        PlatformBitmap next{};
        ASSERT_EQ(SurfManStartRender(handle, &next), 0);
        EXPECT_NE(next.pixels, buffer.pixels);
        // A new buffer from the ring already shows the last ended frame when swap is 0. With swap
        // 1 it starts at zero until the copy back below fills it.
        EXPECT_EQ(static_cast<unsigned char*>(next.pixels)[0], swap == 0 ? 0x7E : 0) << swap;
        EXPECT_EQ(SurfManTranslateAndCopyBack(handle, nullptr, nullptr), 0);
        // The last byte of the row is checked, so a copy that stopped short would show.
        EXPECT_EQ(static_cast<unsigned char*>(next.pixels)[7], 0x7E);
        int32_t read[2] = {kSurfManAttrKind, 0};
        EXPECT_EQ(SurfManGetConfig(handle, read, 1), 0);
        EXPECT_EQ(read[1], 4);
        EXPECT_EQ(SurfManDeleteSurface(handle), 0);
    }
    uint32_t handle = 0;
    const std::vector<int32_t> attributes = pairs(4, 1, 1, 0);
    ASSERT_EQ(SurfManCreateSurface(attributes.data(), kSurfManAttrCount, &handle), 0);
    PlatformBitmap buffer{};
    ASSERT_EQ(SurfManStartRender(handle, &buffer), 0);
    // With a single buffer there is no other one to copy from, which has an answer of its own.
    EXPECT_EQ(SurfManTranslateAndCopyBack(handle, nullptr, nullptr), kSurfManNothingToCopy);
    EXPECT_EQ(SurfManDeleteSurface(handle), 0);
}

TEST_F(ManagersTest, SetConfigResizesTheRingAndRefusesWhatItCannotChange)
{
    auto attributes = pairs(10, 6, 3, 0);
    uint32_t handle = 0;
    ASSERT_EQ(SurfManCreateSurface(attributes.data(), kSurfManAttrCount, &handle), 0);
    PlatformBitmap buffer{};
    ASSERT_EQ(SurfManStartRender(handle, &buffer), 0);
    const int32_t grow[4] = {kSurfManAttrWidth, 33, kSurfManAttrHeight, 21};
    // The buffers cannot be replaced while one is handed out for rendering, so the change is
    // refused until the frame ends.
    EXPECT_EQ(SurfManSetConfig(handle, grow, 2), kSurfManErrorBusy);
    const int32_t rect[4] = {0, 0, 10, 6};
    uint32_t id = 0;
    ASSERT_EQ(SurfManEndRender(handle, rect, &id), 0);

    struct Refused {
        int32_t attribute;
        int32_t value;
    };
    for (const Refused& r :
         {Refused{kSurfManAttrWidth, 0}, Refused{kSurfManAttrHeight, 4097}, Refused{kSurfManAttrType, 0x1C00},
          Refused{kSurfManAttrBuffers, 1}, Refused{kSurfManAttrSwap, 2}}) {
        // A valid new width comes first in every list. The refusal of the second pair must undo or
        // hold back the first too, so the width stays 10 and never becomes 40.
        const int32_t change[4] = {kSurfManAttrWidth, 40, r.attribute, r.value};
        EXPECT_EQ(SurfManSetConfig(handle, change, 2), kSurfManErrorBadParameter) << r.attribute;
    }
    // The simulator's list is indexed by attribute number and holds values only, unlike the pairs
    // passed to the calls.
    EXPECT_EQ(surfaceManagerSimulator().attributes(handle)[kSurfManAttrWidth], 10);

    ASSERT_EQ(SurfManSetConfig(handle, grow, 2), 0);
    int32_t read[4] = {kSurfManAttrWidth, 0, kSurfManAttrHeight, 0};
    ASSERT_EQ(SurfManGetConfig(handle, read, 2), 0);
    EXPECT_EQ(read[1], 33);
    EXPECT_EQ(read[3], 21);
    // Resizing forgets the ended frame: the number goes back to 0 and the three buffers are new.
    EXPECT_EQ(surfaceManagerSimulator().lastEnded(handle), 0u);
    EXPECT_EQ(surfaceManagerSimulator().buffers(), 3u);
    ASSERT_EQ(SurfManStartRender(handle, &buffer), 0);
    EXPECT_EQ(buffer.width, 33);
    EXPECT_EQ(buffer.height, 21);
    EXPECT_EQ(buffer.stride, 72u); // 66 bytes rounded up to 8
    const auto* bytes = static_cast<const unsigned char*>(buffer.pixels);
    // All 21 rows of 72 bytes are zero, padding included, so nothing of the old picture is carried
    // into the new size.
    EXPECT_EQ(std::count(bytes, bytes + 21 * 72, 0), 21 * 72);
    EXPECT_EQ(SurfManDeleteSurface(handle), 0);
}

TEST_F(ManagersTest, InjectedFailuresChangeNothing)
{
    surfaceManagerSimulator().failNext(SurfManCall::CreateSurface, 77);
    uint32_t handle = 0;
    const std::vector<int32_t> attributes = pairs(4, 4, 3, 0);
    EXPECT_EQ(SurfManCreateSurface(attributes.data(), kSurfManAttrCount, &handle), 77);
    EXPECT_EQ(surfaceManagerSimulator().surfaces(), 0u);
    ASSERT_EQ(SurfManCreateSurface(attributes.data(), kSurfManAttrCount, &handle), 0);
    // The failed delete leaves the surface alive, so the same handle can be deleted once more.
    // After that the handle is no longer valid.
    surfaceManagerSimulator().failNext(SurfManCall::DeleteSurface, 78);
    EXPECT_EQ(SurfManDeleteSurface(handle), 78);
    EXPECT_EQ(surfaceManagerSimulator().surfaces(), 1u);
    EXPECT_EQ(SurfManDeleteSurface(handle), 0);
    EXPECT_EQ(SurfManDeleteSurface(handle), kSurfManErrorBadHandle);
    // The log includes calls that were made to fail and the one refused for its handle: two
    // creates and three deletes.
    EXPECT_EQ(
        surfaceManagerSimulator().calls(),
        (std::vector<SurfManCall>{SurfManCall::CreateSurface, SurfManCall::CreateSurface, SurfManCall::DeleteSurface,
                                  SurfManCall::DeleteSurface, SurfManCall::DeleteSurface}));
}

} // namespace
