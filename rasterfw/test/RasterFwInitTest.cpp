// ZolRasterFwInit and the handle checks, in one process from its start:
// requests before the first init, an init without memory, then the handle
// and its checksum. The tests run in the order written.
#include "rasterfw/RasterFw.h"

#include "RasterFwHandle.h"

#include "RasterFwTestSupport.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>

using namespace rastertest;

namespace {

// Raised just around the one init that has to run out of memory; while it is down, failingMalloc
// behaves as plain malloc.
std::atomic<bool> g_failAllocations{false};
// Once registered, this hook stays in place for the tests that follow, so it must hand out real
// memory whenever the flag is down.
void* failingMalloc(size_t size)
{
    return g_failAllocations.load() ? nullptr : std::malloc(size);
}

// Has to be the first test of the process: later ones call ZolRasterFwInit, after which there is
// an object to be found.
TEST(RasterFwInit, RequestsBeforeTheFirstInitFindNothing)
{
    // Different seeds give the two images different patterns, so pixels that were copied or
    // blended by mistake would show in dst.
    Image src(kBitmapTypeArgb8888, 4, 4, 1), dst(kBitmapTypeArgb8888, 4, 4, 2);
    // The snapshot covers the whole storage, row padding and tail included, so stray writes beside
    // the pixels are noticed too.
    const std::vector<uint8_t> before = dst.bytes();
    Opts opts = plainOpts();
    BlendOpts blendOpts{1, 0, 1, 0};
    TracedLog log;
    EXPECT_EQ(ZolRasterFwCopy(nullptr, &src.bitmap, &dst.bitmap, &opts), kRfwNoOperation);
    EXPECT_EQ(ZolRasterFwBlend(nullptr, &src.bitmap, &dst.bitmap, &blendOpts, &opts), kRfwNoOperation);
    blendOpts = {0, 0, 0, 0};
    EXPECT_EQ(ZolRasterFwFill(nullptr, &dst.bitmap, 0, &blendOpts, &opts), kRfwNoOperation);
    EXPECT_EQ(dst.bytes(), before);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"Final copy hash 0", "Final blend hash 8", "Final hash 2",
                                        "Didn't match the requested fill op against any in the database"}));
}

TEST(RasterFwInit, NullArgumentsAndNoMemory)
{
    // A marker address that is never dereferenced. It tells a handle that init has set to null
    // from one it has left alone.
    RfwHandle handle = reinterpret_cast<RfwHandle>(uintptr_t(0x1234));
    RasterFwCaps caps{};
    int reserved = 0;
    TracedLog log;
    EXPECT_EQ(ZolRasterFwInit(nullptr, &caps, &reserved), 0);
    EXPECT_EQ(ZolRasterFwInit(&handle, nullptr, &reserved), 0);
    EXPECT_EQ(handle, nullptr);
    // The marker goes back in, since the call before has nulled the handle.
    handle = reinterpret_cast<RfwHandle>(uintptr_t(0x1234));
    EXPECT_EQ(ZolRasterFwInit(&handle, &caps, nullptr), 0);
    EXPECT_EQ(handle, nullptr);
    // Registered after the argument checks have run. The expected lines show no kdMalloc entry for
    // those, so bad arguments are refused before memory is asked for.
    kdRegisterMallocZol(failingMalloc);
    g_failAllocations = true;
    handle = reinterpret_cast<RfwHandle>(uintptr_t(0x1234));
    EXPECT_EQ(ZolRasterFwInit(&handle, &caps, &reserved), 0);
    g_failAllocations = false;
    // Unlike a null argument, running out of memory leaves the caller's handle as it was. A caller
    // must therefore go by the return value and not by the handle.
    EXPECT_EQ(handle, reinterpret_cast<RfwHandle>(uintptr_t(0x1234)));
    // The lines of all four calls in order. The size comes from sizeof, so a change to RFW_OBJ
    // needs no edit here.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "ZolRasterFwInit: called from UMP",
                               "Passed in null handle pointer to ZolRasterFwInit",
                               "ZolRasterFwInit: called from UMP",
                               "Passed in null pointers to ZolRasterFwInit",
                               "ZolRasterFwInit: called from UMP",
                               "Passed in null pointers to ZolRasterFwInit",
                               "ZolRasterFwInit: called from UMP",
                               "kdMalloc() (nil) size=" + std::to_string(sizeof(RFW_OBJ)) + " bytes",
                               "Ran out of memory generating RasterFw resources",
                           }));
    // The failed call left no object: this one creates it.
    EXPECT_EQ(ZolRasterFwInit(&handle, &caps, &reserved), 1);
    EXPECT_EQ(validateRfwHandle(handle), 1);
}

TEST(RasterFwInit, OneHandleWithItsFieldsAndChecksum)
{
    RfwHandle first = nullptr, second = nullptr;
    RasterFwCaps caps{};
    int reserved = 0;
    EXPECT_EQ(ZolRasterFwInit(&first, &caps, &reserved), 1);
    EXPECT_EQ(caps.caps[0], 1u);
    EXPECT_EQ(caps.caps[1], 1u);
    EXPECT_EQ(caps.caps[2], 1u);
    // Cleared so that the values checked next can come from the second call alone: a repeated init
    // fills the caps again and hands out the same object.
    caps = {};
    EXPECT_EQ(ZolRasterFwInit(&second, &caps, &reserved), 1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(caps.caps[2], 1u);
    EXPECT_EQ(first->magic, 5481u);
    EXPECT_EQ(first->self, first);
    EXPECT_EQ(first->creatorPid, static_cast<uint32_t>(kdGetProcessId()));
    EXPECT_EQ(first->hardwareEnabled, 0u);
    EXPECT_EQ(first->surfaceCount, 0u);
    EXPECT_EQ(first->surfaces, nullptr);
    // The checksum by its definition: bytes plus 16-bit little-endian words
    // of everything before it.
    const auto* bytes = reinterpret_cast<const uint8_t*>(first);
    // Each byte counts once by itself and once within its word. Bytes 01 02 give 3 + 0x0201 = 516.
    uint32_t sum = 0;
    for (size_t i = 0; i < offsetof(RFW_OBJ, checksum); ++i)
        sum += bytes[i];
    // Reads in pairs, so the checksum must lie at an even offset; at an odd one its own first byte
    // would enter the sum.
    for (size_t i = 0; i < offsetof(RFW_OBJ, checksum); i += 2)
        sum += bytes[i] | bytes[i + 1] << 8;
    EXPECT_EQ(first->checksum, sum);
}

TEST(RasterFwInit, HandleChecks)
{
    // Taken before the log exists, so the lines of init are not captured and the empty check below
    // holds.
    const RfwHandle handle = processHandle();
    const uintptr_t address = reinterpret_cast<uintptr_t>(handle);
    TracedLog log;
    EXPECT_EQ(validateRfwHandle(handle), 1);
    EXPECT_EQ(rfwHandleIsValid(handle), 1);
    EXPECT_EQ(rfwHandleErrorCode(handle), 0);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(validateRfwHandle(nullptr), 0);
    EXPECT_EQ(rfwHandleErrorCode(nullptr), kRfwBadArguments);
    // With one object the permitted range has the same address at both ends, so even four bytes
    // further on is refused.
    EXPECT_EQ(validateRfwHandle(reinterpret_cast<RfwHandle>(address + 4)), 0);
    const std::string range = format("[%" PRIxPTR ", %" PRIxPTR "]", address, address);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  "Rfw Handle argument is NULL",
                  "Rfw Handle argument is NULL",
                  format("Rfw Handle %" PRIxPTR " is outside of potential handle range ", address + 4) + range,
              }));
    // Any change to the checksummed bytes is seen.
    auto* bytes = reinterpret_cast<uint8_t*>(handle);
    const std::string corrupted =
        format("Rfw Handle %" PRIxPTR ": RFW_OBJ has changed outside of raster framework. Mem corruption?", address);
    // Starts at byte 4 because a damaged magic is reported with a different line, tried after the
    // loop.
    for (size_t i = 4; i < offsetof(RFW_OBJ, checksum); ++i) {
        log.clear();
        // Flipping one bit moves the sum by 128 at an even offset (64 + 64) and by 16448 at an odd
        // one (64 + 64 * 256), so the change cannot cancel out. The same XOR later restores the
        // byte.
        bytes[i] ^= 0x40;
        EXPECT_EQ(validateRfwHandle(handle), 0) << "byte " << i;
        EXPECT_EQ(log.texts(), std::vector<std::string>{corrupted}) << "byte " << i;
        bytes[i] ^= 0x40;
    }
    log.clear();
    // One off the right value. A single line is expected, so the checksum complaint does not
    // follow the one about the magic.
    handle->magic = 5482;
    EXPECT_EQ(validateRfwHandle(handle), 0);
    handle->magic = kRfwMagic;
    EXPECT_EQ(log.texts(), std::vector<std::string>{
                               format("Rfw Handle (%" PRIxPTR ") is not an RFW_OBJ or has been corrupted", address)});
    // The object is shared by the whole process, so it has to be left valid for whatever runs
    // next.
    EXPECT_EQ(validateRfwHandle(handle), 1);
}

// The expected count is 0 even after the earlier tests have created the process's handle, so the
// dump does not count that object.
TEST(RasterFwInit, StateDump)
{
    TracedLog log;
    dumpRasterFwState();
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"-------- Raster Fw State ---------", " 0 active handles",
                                                     "----------------------------------"}));
}

} // namespace
