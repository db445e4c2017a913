/*
 * Follows blocks from kdMmapZol to kdMunmapZol and checks the addresses, the traces, the error
 * word and the number of device opens. The device node is absent until a test calls
 * createGraphicsDevice(), so a test can also see what happens without it. The kernel call double
 * counts the opens and injects failures.
 */
#include "KdTestSupport.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/GraphicsDevice.h"
#include "platform/KernelCallDouble.h"
#include "platform/PlatformErrors.h"

#include <cstdio>
#include <cstring>

namespace {

class KdMappingTest : public KdTest {
protected:
    // Formats an address as %p does, so that an expected trace can be built from a pointer known
    // only at run time.
    static std::string pointerText(const void* pointer)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%p", pointer);
        return text;
    }

    // Both members outlive TearDown, which closes the device, because gtest destroys the fixture
    // object after it.
    jvmpeer::TempRoot m_root;
    KernelCallDouble m_calls;
};

TEST_F(KdMappingTest, TwoMappingsOpenTheDeviceOnceAndNeverAlias)
{
    ASSERT_TRUE(createGraphicsDevice());
    const uint32_t kBytes = 64 * 1024;
    auto* first = static_cast<unsigned char*>(kdMmapZol(kBytes));
    auto* second = static_cast<unsigned char*>(kdMmapZol(kBytes));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(m_calls.opens(kGraphicsDevicePath), 1u);
    // Both blocks must start in the low 2 GB, so that the address fits in 31 bits.
    EXPECT_LT(reinterpret_cast<uintptr_t>(first), uintptr_t{1} << 31);
    EXPECT_LT(reinterpret_cast<uintptr_t>(second), uintptr_t{1} << 31);

    // Both blocks are filled before either is read. If they shared memory, the first would read
    // back 0x22.
    std::memset(first, 0x11, kBytes);
    std::memset(second, 0x22, kBytes);
    for (uint32_t i = 0; i < kBytes; ++i) {
        ASSERT_EQ(first[i], 0x11) << i;
        ASSERT_EQ(second[i], 0x22) << i;
    }

    kdMunmapZol(first, kBytes);
    kdMunmapZol(second, kBytes);
    EXPECT_EQ(m_calls.opens(kGraphicsDevicePath), 1u);
    EXPECT_EQ(kdGetError(), 0);
    EXPECT_TRUE(logged(3, "kdMmapZol numBytes 65536"));
    EXPECT_TRUE(logged(3, "kdMunmapZol addr " + pointerText(first) + " numBytes 65536"));
}

TEST_F(KdMappingTest, AMissingNodeGivesNullAndError24)
{
    clearLog();
    EXPECT_EQ(kdMmapZol(4096), nullptr);
    EXPECT_EQ(kdGetError(), 24);
    EXPECT_EQ(lines(), (std::vector<LogLine>{{3, "kdMmapZol numBytes 4096"},
                                             {0, "kdMmapZol unable to open /dev/graphics/driver"}}));

    kdSetError(0);
    // Nothing is mapped, so any address will do. The error is 24 from the failed open, not the
    // KD_EINVAL of an unknown block.
    int local = 0;
    kdMunmapZol(&local, 4096);
    EXPECT_EQ(kdGetError(), 24);
    EXPECT_TRUE(logged(0, "kdMunmapZol unable to open /dev/graphics/driver"));

    // Once the node exists the next mapping opens it.
    ASSERT_TRUE(createGraphicsDevice());
    void* block = kdMmapZol(4096);
    ASSERT_NE(block, nullptr);
    kdMunmapZol(block, 4096);
    // The two failed tries count as opens, and the third open served both the mapping and its
    // release.
    EXPECT_EQ(m_calls.opens(kGraphicsDevicePath), 3u);
}

TEST_F(KdMappingTest, AnUnknownReleaseIsRefused)
{
    ASSERT_TRUE(createGraphicsDevice());
    void* block = kdMmapZol(8192);
    ASSERT_NE(block, nullptr);
    clearLog();
    // The address is right but the size is not the mapped 8192, which is enough for a refusal.
    kdMunmapZol(block, 4096);
    EXPECT_EQ(kdGetError(), KD_EINVAL);
    EXPECT_TRUE(logged(0, "Invalid argument"));

    // The block is still mapped and writable; its exact release succeeds.
    std::memset(block, 0x5A, 8192);
    kdSetError(0);
    kdMunmapZol(block, 8192);
    EXPECT_EQ(kdGetError(), 0);
    // Once released, the same address and size are unknown again.
    kdMunmapZol(block, 8192);
    EXPECT_EQ(kdGetError(), KD_EINVAL);
}

TEST_F(KdMappingTest, AFailedMappingAnswersNullWithTheMappedError)
{
    ASSERT_TRUE(createGraphicsDevice());
    m_calls.failNext(KernelCall::MapMemory, kPlatformErrorNoMemory);
    EXPECT_EQ(kdMmapZol(4096), nullptr);
    EXPECT_EQ(kdGetError(), KD_ENOMEM);
    // The injected failure was used up by the call before, so a size of zero gives an error of its
    // own.
    EXPECT_EQ(kdMmapZol(0), nullptr);
    EXPECT_EQ(kdGetError(), KD_EINVAL);
}

} // namespace
