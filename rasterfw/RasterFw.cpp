// The requests' argument checks, the handle object and the state dump.
#include "rasterfw/RasterFw.h"

#include "RasterFwHandle.h"
#include "RasterOps.h"

#include "kd/Kd.h"
#include "platform/BitmapType.h"
#include "util/Log.h"

#include <cinttypes>
#include <cstring>
#include <mutex>

namespace {

// The one handle object and the range of handle addresses ever created.
// Written only under g_handleMutex; read without it only after the
// ZolRasterFwInit that published it (or by the checks of a caller that
// passes a handle it was given).
std::mutex g_handleMutex;
// Created by the first ZolRasterFwInit that gets memory and handed out again by later ones;
// nothing here frees or replaces it.
RFW_OBJ* g_handle = nullptr;
// Both bounds start at 0, so before the first handle exists a non-null address is above the range
// and is refused without being read.
std::atomic<uintptr_t> g_lowestHandle{0};
std::atomic<uintptr_t> g_highestHandle{0};

// The requests' texts: each request names itself in its lines.
struct RequestTexts {
    const char* nullPointers;
    const char* unsupportedTypes;
    const char* widthOverStride;
    const char* misaligned;
    // Used as a format itself, so it needs exactly one %d: checkPair passes the rotation as its
    // argument. The other texts are printed through "%s".
    const char* badRotation;
    const char* nullOperation;
};

constexpr RequestTexts kCopyTexts = {
    "Null pointers passed into ZolRasterFwCopy",    "Unsupported surface types",
    "Width greater than stride in ZolRasterFwCopy", "Pixels or stride off the pixel size in ZolRasterFwCopy",
    "Invalid rotation %d in ZolRasterFwCopy",       "Null operation, due to bitmap size, requested",
};
constexpr RequestTexts kBlendTexts = {
    "Null pointers passed into ZolRasterFwBlend",
    "Unsupported surface types",
    "Width greater than stride in ZolRasterFwBlend",
    "Pixels or stride off the pixel size in ZolRasterFwBlend",
    "Invalid rotation %d in ZolRasterFwBlend",
    "Null operation, due to bitmap size, requested in ZolFasterFwBlend",
};
// The rotation text may be null because rasterFillRequest does not go through checkPair and does
// not look at rot.
constexpr RequestTexts kFillTexts = {
    "Null pointers passed into ZolRasterFwFill",
    "Unsupported surface type",
    "Width greater than stride in ZolRasterFwFill",
    "Pixels or stride off the pixel size in ZolRasterFwFill",
    nullptr,
    "Null operation, due to bitmap size, requested in ZolRasterFwFill",
};

// A pixel address must sit on its pixel size where that is a power of two,
// and a stride must hold whole pixels: the kernels address whole pixels and
// refuse anything else without an answer of their own.
bool aligned(const BitMap* bitmap, uint32_t bpp)
{
    // The zero test comes first to keep the remainder from dividing by zero.
    if (bpp == 0 || bitmap->stride % bpp != 0)
        return false;
    // For a non-zero bpp, bpp & (bpp - 1) is 0 just for powers of two: 4 & 3 is 0, so a 4-byte
    // pixel's address is tested, while 3 & 2 is 2 and a 3-byte pixel may start anywhere.
    if ((bpp & (bpp - 1)) == 0 && reinterpret_cast<uintptr_t>(bitmap->pixels) % bpp != 0)
        return false;
    return true;
}

bool widthFits(const BitMap* bitmap, uint32_t bpp)
{
    return uint32_t(bitmap->width) * bpp <= bitmap->stride;
}

// The checks of copy and blend after the null pointers of their options.
int32_t checkPair(const RequestTexts& texts, const BitMap* src, const BitMap* dst, const Opts* opts, bool* proceed)
{
    *proceed = false;
    // The pixel sizes come first, because the width and alignment checks below compute with them.
    // A refusal returns kRfwBadArguments with proceed false, and the caller passes that code on.
    const uint32_t srcBpp = rasterBytesPerPixel(src->bType);
    const uint32_t dstBpp = rasterBytesPerPixel(dst->bType);
    if (srcBpp == 0 || dstBpp == 0) {
        logPrint(3, "%s", texts.unsupportedTypes);
        return kRfwBadArguments;
    }
    if (src->pixels == nullptr || dst->pixels == nullptr) {
        logPrint(3, "%s", texts.nullPointers);
        return kRfwBadArguments;
    }
    if (opts->forceHW != 0) {
        logPrint(3, "No HW support in NDK Raster Framework");
        return kRfwBadArguments;
    }
    if (!widthFits(src, srcBpp) || !widthFits(dst, dstBpp)) {
        logPrint(0, "%s", texts.widthOverStride);
        return kRfwBadArguments;
    }
    if (!aligned(src, srcBpp) || !aligned(dst, dstBpp)) {
        logPrint(0, "%s", texts.misaligned);
        return kRfwBadArguments;
    }
    // Other rotations carry no size comparison in the hash; refused, they
    // cannot copy the source's size into a smaller destination.
    if (opts->rot < 0 || opts->rot > 3) {
        logPrint(0, texts.badRotation, opts->rot);
        return kRfwBadArguments;
    }
    // An empty area is not an error: kRfwDone is returned while proceed stays false, so the
    // request ends before any lookup. This test is last, so bad arguments are still reported for
    // an empty bitmap.
    if (src->width == 0 || src->height == 0 || dst->width == 0 || dst->height == 0) {
        logPrint(0, "%s", texts.nullOperation);
        return kRfwDone;
    }
    *proceed = true;
    return kRfwDone;
}

uint32_t sumOfBytes(const uint8_t* bytes, size_t n)
{
    // Bytes 1, 2, 3 give 6 from the first loop and 1 + 2 * 256 = 513 from the second, 519
    // together; an odd last byte has no pair and counts once. The pairs make the sum notice two
    // swapped bytes of a pair, which a plain byte sum would miss.
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += bytes[i];
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8;
    return sum;
}

// validateRfwHandle's checks, with or without its lines.
bool handleIsIntact(RfwHandle handle, bool log)
{
    // The order matters: null and range are settled from the address alone, and the object's
    // memory is read just after both have passed.
    const uintptr_t address = reinterpret_cast<uintptr_t>(handle);
    if (handle == nullptr) {
        if (log)
            logPrint(0, "Rfw Handle argument is NULL");
        return false;
    }
    // The highest address is stored last: once it is seen, so is the lowest.
    const uintptr_t highest = g_highestHandle.load(std::memory_order_acquire);
    const uintptr_t lowest = g_lowestHandle.load(std::memory_order_acquire);
    // While the range is still 0 to 0, or has its lowest bound but not yet its highest, this
    // refuses every non-null address.
    if (address > highest || address < lowest) {
        if (log)
            logPrint(0, "Rfw Handle %" PRIxPTR " is outside of potential handle range [%" PRIxPTR ", %" PRIxPTR "]",
                     address, lowest, highest);
        return false;
    }
    if (handle->magic != kRfwMagic) {
        if (log)
            logPrint(0, "Rfw Handle (%" PRIxPTR ") is not an RFW_OBJ or has been corrupted", address);
        return false;
    }
    // A field before the checksum that is changed after creation needs the checksum stored anew,
    // or the handle is refused from then on.
    if (rfwChecksum(handle) != handle->checksum) {
        if (log)
            logPrint(0, "Rfw Handle %" PRIxPTR ": RFW_OBJ has changed outside of raster framework. Mem corruption?",
                     address);
        return false;
    }
    return true;
}

} // namespace

// The sum does not depend on the checksum field, so ZolRasterFwInit can take it before that field
// is set and handleIsIntact can take it again afterwards.
uint32_t rfwChecksum(const RFW_OBJ* object)
{
    uint8_t bytes[kRfwChecksummedBytes];
    std::memcpy(bytes, object, sizeof bytes);
    return sumOfBytes(bytes, sizeof bytes);
}

// Checks quietly, so asking about a foreign handle writes no log line. ZolRasterFwInit leaves the
// flag at 0.
uint32_t rfwHardwareEnabled(RfwHandle handle)
{
    return handleIsIntact(handle, false) ? handle->hardwareEnabled : 0;
}

// Works in whole bytes: 16 bits give 2, while a 4-bit type divides down to 0 and is refused by the
// requests as unsupported, like a type whose property is not positive.
uint32_t rasterBytesPerPixel(uint32_t bType)
{
    const int32_t bits = bitmap_type_property(bType, kBitmapPropertyBitsPerPixel);
    return bits > 0 ? uint32_t(bits) / 8 : 0;
}

// Gives the caller the process's single handle, creating it when there is none yet. Returns 1 on
// success and 0 on failure, unlike the requests with their kRfw codes. reserved must be non-null
// although its contents are not read, and a failed allocation leaves *handle as it was.
int32_t ZolRasterFwInit(RfwHandle* handle, RasterFwCaps* caps, void* reserved)
{
    // Runs ahead of the argument checks, so even a refused call registers the operations.
    registerRasterOps();
    logPrint(3, "ZolRasterFwInit: called from UMP");
    if (handle == nullptr) {
        logPrint(3, "Passed in null handle pointer to ZolRasterFwInit");
        return 0;
    }
    if (caps == nullptr || reserved == nullptr) {
        logPrint(3, "Passed in null pointers to ZolRasterFwInit");
        *handle = nullptr;
        return 0;
    }
    RFW_OBJ* object;
    {
        // The lock spans the test, the creation and the publishing, so two threads starting
        // together get the same object.
        std::lock_guard<std::mutex> lock(g_handleMutex);
        if (g_handle == nullptr) {
            auto* fresh = static_cast<RFW_OBJ*>(kdMalloc(sizeof(RFW_OBJ)));
            if (fresh == nullptr) {
                logPrint(0, "Ran out of memory generating RasterFw resources");
                return 0;
            }
            std::memset(static_cast<void*>(fresh), 0, sizeof(RFW_OBJ));
            fresh->magic = kRfwMagic;
            fresh->self = fresh;
            fresh->creatorPid = static_cast<uint32_t>(kdGetProcessId());
            // Last of the field writes: magic, self and creatorPid are part of the sum.
            fresh->checksum = rfwChecksum(fresh);
            // The lowest address goes first: while only it is set the range
            // is empty, so a check never reads below a created object.
            const uintptr_t address = reinterpret_cast<uintptr_t>(fresh);
            const uintptr_t lowest = g_lowestHandle.load(std::memory_order_relaxed);
            if (lowest == 0 || address < lowest)
                g_lowestHandle.store(address, std::memory_order_release);
            if (address > g_highestHandle.load(std::memory_order_relaxed))
                g_highestHandle.store(address, std::memory_order_release);
            g_handle = fresh;
        }
        object = g_handle;
    }
    *handle = object->self;
    for (uint32_t& word : caps->caps)
        word = 1;
    return 1;
}

// db is a parameter, so the same checks serve whichever database is passed; ZolRasterFwCopy gives
// the process's own. The null tests precede checkPair, which reads through all three pointers.
int32_t rasterCopyRequest(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* src, const BitMap* dst,
                          const Opts* opts)
{
    if (src == nullptr || dst == nullptr || opts == nullptr) {
        logPrint(3, "%s", kCopyTexts.nullPointers);
        return kRfwBadArguments;
    }
    bool proceed = false;
    const int32_t checked = checkPair(kCopyTexts, src, dst, opts, &proceed);
    if (!proceed)
        return checked;
    return copyLookupAndRun(db, handle, src, dst, opts);
}

// blendOpts is tested for null here, because checkPair does not see it; the rest runs as in
// rasterCopyRequest.
int32_t rasterBlendRequest(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* src, const BitMap* dst,
                           const BlendOpts* blendOpts, const Opts* opts)
{
    if (src == nullptr || dst == nullptr || opts == nullptr || blendOpts == nullptr) {
        logPrint(3, "%s", kBlendTexts.nullPointers);
        return kRfwBadArguments;
    }
    bool proceed = false;
    const int32_t checked = checkPair(kBlendTexts, src, dst, opts, &proceed);
    if (!proceed)
        return checked;
    return blendLookupAndRun(db, handle, src, dst, blendOpts, opts);
}

// Repeats checkPair's order for a single bitmap, without a rotation check. colour and the contents
// of blendOpts go on to fillLookupAndRun unexamined.
int32_t rasterFillRequest(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* dst, uint32_t colour,
                          const BlendOpts* blendOpts, const Opts* opts)
{
    const RequestTexts& texts = kFillTexts;
    if (dst == nullptr || opts == nullptr || blendOpts == nullptr) {
        logPrint(3, "%s", texts.nullPointers);
        return kRfwBadArguments;
    }
    const uint32_t bpp = rasterBytesPerPixel(dst->bType);
    if (bpp == 0) {
        logPrint(3, "%s", texts.unsupportedTypes);
        return kRfwBadArguments;
    }
    if (dst->pixels == nullptr) {
        logPrint(3, "%s", texts.nullPointers);
        return kRfwBadArguments;
    }
    if (opts->forceHW != 0) {
        logPrint(3, "No HW support in NDK Raster Framework");
        return kRfwBadArguments;
    }
    if (!widthFits(dst, bpp)) {
        logPrint(0, "%s", texts.widthOverStride);
        return kRfwBadArguments;
    }
    if (!aligned(dst, bpp)) {
        logPrint(0, "%s", texts.misaligned);
        return kRfwBadArguments;
    }
    if (dst->width == 0 || dst->height == 0) {
        logPrint(0, "%s", texts.nullOperation);
        return kRfwDone;
    }
    return fillLookupAndRun(db, handle, dst, colour, blendOpts, opts);
}

int32_t ZolRasterFwCopy(RfwHandle handle, const BitMap* src, const BitMap* dst, const Opts* opts)
{
    return rasterCopyRequest(processRasterOps(), handle, src, dst, opts);
}

int32_t ZolRasterFwBlend(RfwHandle handle, const BitMap* src, const BitMap* dst, const BlendOpts* blendOpts,
                         const Opts* opts)
{
    return rasterBlendRequest(processRasterOps(), handle, src, dst, blendOpts, opts);
}

int32_t ZolRasterFwFill(RfwHandle handle, const BitMap* dst, uint32_t colour, const BlendOpts* blendOpts,
                        const Opts* opts)
{
    return rasterFillRequest(processRasterOps(), handle, dst, colour, blendOpts, opts);
}

int32_t validateRfwHandle(RfwHandle handle)
{
    return handleIsIntact(handle, true) ? 1 : 0;
}

// Turns the sense round: 0 means a good handle here, where validateRfwHandle and rfwHandleIsValid
// give 1.
int32_t rfwHandleErrorCode(RfwHandle handle)
{
    return validateRfwHandle(handle) != 0 ? 0 : kRfwBadArguments;
}

int32_t rfwHandleIsValid(RfwHandle handle)
{
    return validateRfwHandle(handle);
}

// The list of active handles stays empty: the handle of ZolRasterFwInit is
// not entered in it.
void dumpRasterFwState()
{
    logPrint(3, "-------- Raster Fw State ---------");
    logPrint(3, " %d active handles", 0);
    logPrint(3, "----------------------------------");
}
