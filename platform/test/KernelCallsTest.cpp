/*
 * Exercises the Linux kernel call table and the double that can stand in front of it. The fixture
 * gives each test a root of its own, in which a graphics node can be created, opened and mapped
 * through the table. Results are checked together with the platform's own error number, which is
 * separate from errno. The last test swaps the double in for a scope and checks that scripted
 * answers, injected failures and forwarded calls all reach its log.
 */
#include "platform/KernelCalls.h"
#include "jvmpeer/ServiceProcess.h"
#include "platform/GraphicsDevice.h"
#include "platform/KernelCallDouble.h"
#include "platform/PlatformErrors.h"
#include "platform/PlatformRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

// 2^31: an address below this still fits a signed 32-bit integer without turning negative.
constexpr uintptr_t kTwoGiB = uintptr_t{1} << 31;

class KernelCallsTest : public ::testing::Test {
protected:
    // The node has to exist before it can be opened, so this creates it first. The caller closes
    // the descriptor. A failed expectation does not stop the test, so a negative descriptor can
    // still be returned.
    int openNode()
    {
        EXPECT_TRUE(createGraphicsDevice());
        int fd = linuxKernelCalls().openDevice(kGraphicsDevicePath, O_RDWR);
        EXPECT_GE(fd, 0);
        return fd;
    }
    static void* map(int fd, uint32_t length)
    {
        return linuxKernelCalls().mapMemory(nullptr, length, kMapProtectReadWrite, kMapShared, fd, 0);
    }
    // Releasing goes through the mapping call too: the release flag with descriptor -1 gives back
    // the address on success and null on refusal.
    static void* release(void* address, uint32_t length)
    {
        return linuxKernelCalls().mapMemory(address, length, kMapProtectReadWrite, kMapRelease, -1, 0);
    }

    jvmpeer::TempRoot m_root;
};

TEST_F(KernelCallsTest, TheNodeLiesUnderTheRoot)
{
    // The root is new and holds no node yet, so the open fails, and the error arrives in the
    // platform's numbering.
    EXPECT_EQ(linuxKernelCalls().openDevice(kGraphicsDevicePath, O_RDWR), -1);
    EXPECT_EQ(platformErrno(), platformErrorFromLinux(ENOENT));
    ASSERT_TRUE(createGraphicsDevice());
    EXPECT_EQ(access((m_root.path() + "/dev/graphics/driver").c_str(), R_OK | W_OK), 0);
    int fd = linuxKernelCalls().openDevice(kGraphicsDevicePath, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(isGraphicsDeviceDescriptor(fd));
    close(fd);
    EXPECT_FALSE(isGraphicsDeviceDescriptor(0));
}

TEST_F(KernelCallsTest, EachNodeMappingIsFreshZeroedMemoryBelowTwoGiB)
{
    int fd = openNode();
    const uint32_t kLength = 3 * 4096;
    auto* first = static_cast<unsigned char*>(map(fd, kLength));
    auto* second = static_cast<unsigned char*>(map(fd, kLength));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_LT(reinterpret_cast<uintptr_t>(first) + kLength, kTwoGiB);
    EXPECT_LT(reinterpret_cast<uintptr_t>(second) + kLength, kTwoGiB);
    // The OR of two bytes is zero only when both are, so one loop checks both blocks.
    for (uint32_t i = 0; i < kLength; ++i)
        ASSERT_EQ(first[i] | second[i], 0) << "byte " << i;

    // Both blocks come from the same descriptor at offset 0 with the shared flag, yet a write to
    // one must not appear in the other.
    std::memset(first, 0xAB, kLength);
    for (uint32_t i = 0; i < kLength; ++i)
        ASSERT_EQ(second[i], 0) << "byte " << i;

    EXPECT_EQ(release(first, kLength), first);
    EXPECT_EQ(release(second, kLength), second);
    close(fd);
}

TEST_F(KernelCallsTest, AReleaseThatMatchesNoLiveMappingIsRefused)
{
    int fd = openNode();
    void* block = map(fd, 8192);
    ASSERT_NE(block, nullptr);

    // Cleared so that the check below cannot pass on a number left by an earlier call.
    setPlatformErrno(0);
    // A release must name both the start and the full length of a live mapping. Half the length,
    // an address 4096 bytes in, and a stack address each match nothing, and the 8192-byte block
    // stays releasable afterwards.
    EXPECT_EQ(release(block, 4096), nullptr);
    EXPECT_EQ(platformErrno(), kPlatformErrorInvalid);
    EXPECT_EQ(release(static_cast<char*>(block) + 4096, 4096), nullptr);
    int local = 0;
    EXPECT_EQ(release(&local, 4096), nullptr);

    EXPECT_EQ(release(block, 8192), block);
    // Released once, it is no longer live.
    EXPECT_EQ(release(block, 8192), nullptr);
    close(fd);
}

TEST_F(KernelCallsTest, AFailedMappingAnswersNull)
{
    int fd = openNode();
    setPlatformErrno(0);
    EXPECT_EQ(map(fd, 0), nullptr);
    EXPECT_EQ(platformErrno(), kPlatformErrorInvalid);
    EXPECT_EQ(map(-1, 4096), nullptr);
    EXPECT_EQ(platformErrno(), kPlatformErrorBadDescriptor);
    // Everything but the flags argument would make a good mapping, so the refusal comes from the
    // flags.
    EXPECT_EQ(linuxKernelCalls().mapMemory(nullptr, 4096, kMapProtectReadWrite, 1, fd, 0), nullptr);
    EXPECT_EQ(platformErrno(), kPlatformErrorInvalid);
    close(fd);
}

TEST_F(KernelCallsTest, AnOrdinaryFileMapsItsOwnPages)
{
    std::string path = m_root.path() + "/plain";
    std::ofstream(path) << std::string(4096, 'x');
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // For a descriptor that is not the graphics node the mapping shows the file's contents instead
    // of zeroed memory, while the release works the same way.
    auto* bytes = static_cast<char*>(map(fd, 4096));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 'x');
    EXPECT_EQ(release(bytes, 4096), bytes);
    close(fd);
}

TEST_F(KernelCallsTest, LinuxClocksAndFixedAnswers)
{
    const KernelCallTable& calls = linuxKernelCalls();
    EXPECT_EQ(calls.getTicksPerSecond(), 1000u);
    uint64_t before = calls.getTicks();
    EXPECT_GE(calls.getTicks(), before);
    EXPECT_EQ(calls.getProcessId(), getpid());
    // A request for 16 is raised to 32, while 4096 comes back unchanged.
    EXPECT_EQ(calls.getAllocationAlignment(16), 32u);
    EXPECT_EQ(calls.getAllocationAlignment(4096), 4096u);
    ProfileCounterRecord record{};
    alignas(4096) static unsigned char block[kProfileCounterBlockSize];
    EXPECT_EQ(calls.mapProfileCounter(block, &record), kProfileCounterNotSupported);
    EXPECT_EQ(calls.call167(1, 2, 3, 4, 5), -1);

    // Only display 3 is given information, so asking for display 4 fails. The reset at the end
    // keeps the entry from reaching later tests.
    setDisplayInformation(3, {480, 800, 10, 11});
    DisplayInformation info{};
    EXPECT_EQ(calls.getDisplayInfo(3, &info), 0);
    EXPECT_EQ(info, (DisplayInformation{480, 800, 10, 11}));
    EXPECT_EQ(calls.getDisplayInfo(4, &info), -1);
    resetDisplayService();
}

TEST_F(KernelCallsTest, TheDoubleScriptsFailsCountsAndForwards)
{
    {
        // The double takes over kernelCalls() for as long as it lives. The closing brace ends
        // that, which the check after the block relies on.
        KernelCallDouble calls;
        EXPECT_EQ(&kernelCalls(), &kernelCalls());
        EXPECT_NE(&kernelCalls(), &linuxKernelCalls());

        calls.setTicks(uint64_t{1} << 40);
        calls.setTickRate(7);
        calls.setProcessTicks(12);
        EXPECT_EQ(kernelCalls().getTicks(), uint64_t{1} << 40);
        EXPECT_EQ(kernelCalls().getTicksPerSecond(), 7u);
        EXPECT_EQ(kernelCalls().getProcessTicks(), 12u);

        sem_t semaphore;
        // The injected failure is used up by one call. The second semInit succeeds with a count of
        // 1, so the semWait after it returns without a post.
        calls.failNext(KernelCall::SemInit, kPlatformErrorNoMemory);
        EXPECT_EQ(kernelCalls().semInit(&semaphore, 0, 1), -1);
        EXPECT_EQ(platformErrno(), kPlatformErrorNoMemory);
        ASSERT_EQ(kernelCalls().semInit(&semaphore, 0, 1), 0);
        EXPECT_EQ(kernelCalls().semWait(&semaphore), 0);
        EXPECT_EQ(kernelCalls().semDestroy(&semaphore), 0);

        ASSERT_TRUE(createGraphicsDevice());
        int fd = kernelCalls().openDevice(kGraphicsDevicePath, O_RDWR);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(calls.opens(kGraphicsDevicePath), 1u);
        EXPECT_EQ(calls.opens("/dev/nfc"), 0u);

        calls.failNext(KernelCall::MapProfileCounter, 84);
        ProfileCounterRecord record{};
        EXPECT_EQ(kernelCalls().mapProfileCounter(nullptr, &record), 84);
        // With the failure spent and nothing scripted, the double answers that the counter is not
        // supported.
        EXPECT_EQ(kernelCalls().mapProfileCounter(nullptr, &record), kProfileCounterNotSupported);
        calls.scriptProfileCounter(kProfileCounterMapped);
        calls.setProfileCounter(1234, 99);
        EXPECT_EQ(kernelCalls().mapProfileCounter(nullptr, &record), kProfileCounterMapped);
        ASSERT_NE(record.counter, nullptr);
        EXPECT_EQ(*record.counter, 1234u);
        EXPECT_EQ(record.info, 99u);

        // The log keeps call order and includes calls that were made to fail: SemInit appears
        // twice, once failed and once good, and MapProfileCounter three times, for the failed,
        // unscripted and scripted answers.
        EXPECT_EQ(calls.calls(), (std::vector<KernelCall>{
                                     KernelCall::GetTicks, KernelCall::GetTicksPerSecond, KernelCall::GetProcessTicks,
                                     KernelCall::SemInit, KernelCall::SemInit, KernelCall::SemWait,
                                     KernelCall::SemDestroy, KernelCall::OpenDevice, KernelCall::MapProfileCounter,
                                     KernelCall::MapProfileCounter, KernelCall::MapProfileCounter}));
        EXPECT_EQ(calls.count(KernelCall::MapProfileCounter), 3u);
    }
    EXPECT_EQ(&kernelCalls(), &linuxKernelCalls());
}

} // namespace
