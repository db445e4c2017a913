// Registration, the request hashes, the lookups and the choice among an
// entry's operations.
#include "RasterFwHandle.h"
#include "RasterOps.h"

#include "kd/Kd.h"
#include "platform/BitmapType.h"
#include "util/Log.h"

#include <cinttypes>
#include <cstring>
#include <mutex>

namespace {

// Picks and runs an implementation for a copy, blend or fill request. Registration links table
// entries into hash buckets and then sets a flag; a lookup hashes the request, walks one bucket
// for the first entry whose masks and mode match, and chooses among that entry's hardware, vector
// and scalar operations. Copies and blends also test whether the two pixel ranges overlap, and the
// run helpers substitute a temporary copy of the source where the chosen operation needs one.
// Requests without a usable operation end in kRfwNoOperation, or in kRfwHardwareCannotServe when a
// hardware-only entry cannot flip.
template <typename Entry, size_t N>
void pushAll(Entry* table, Entry* (&buckets)[N])
{
    for (Entry* entry = table; entry->name[0] != '\0'; ++entry) {
        entry->next = buckets[entry->hash];
        buckets[entry->hash] = entry;
    }
}

template <typename Entry, size_t N>
const Entry* bucketHead(const RasterOpsDatabase& db, Entry* const (&buckets)[N], uint32_t hash)
{
    // The acquire load pairs with the release store in registerRasterOpsInto: seeing the flag
    // means seeing the finished lists. Before that, or for a hash past the array, the request
    // finds an empty bucket.
    if (!db.registered.load(std::memory_order_acquire) || hash >= N)
        return nullptr;
    return buckets[hash];
}

// Packs the request into 0 to 7: the even part reflects the rotation and whether the sizes match,
// the low bit marks differing types. Table entries are filed under the same numbers, so a change
// here must be matched in their hash fields.
uint32_t copyHashOf(const BitMap* src, const BitMap* dst, const Opts* opts)
{
    const bool sameSize = src->width == dst->width && src->height == dst->height;
    uint32_t hash = 0;
    switch (opts->rot) {
    case 0:
        hash = sameSize ? 0 : 2;
        break;
    case 1:
    case 3:
        // A quarter turn swaps the sides: 640x480 onto 480x640 gives 4, other destination sizes
        // give 6.
        hash = dst->width == src->height && dst->height == src->width ? 4 : 6;
        break;
    case 2:
        hash = sameSize ? 4 : 6;
        break;
    default:
        break;
    }
    // Two types without a bit both read as 0 and count as equal here. The lookup still rejects
    // them, since 0 matches no mask.
    if (rasterTypeBit(src->bType) != rasterTypeBit(dst->bType))
        hash += 1;
    return hash;
}

// Steps of 8 leave room below for the copy hash of 0 to 7, so a blend hash stays within 0 to 31
// and fits the 32 blend buckets. Unlisted modes share the lowest group.
uint32_t blendModeHash(int32_t srcMode)
{
    switch (srcMode) {
    case kRfwSrcModePerPixel:
        return 8;
    case kRfwSrcModeGlobalOnly:
        return 16;
    case kRfwSrcModePerPixelAndGlobal:
        return 24;
    default:
        return 0;
    }
}

// False for a destination type outside the fill hash's list.
bool fillHashOf(const BitMap* dst, const BlendOpts* blendOpts, uint32_t* hash)
{
    *hash = blendModeHash(blendOpts->srcMode) / 2;
    // The halved mode part is 0, 4, 8 or 12 and the type group adds 0, 1 or 2, so the result is at
    // most 14 and fits the 16 fill buckets. Per-pixel mode on Argb8888 gives 4 + 2 = 6.
    switch (dst->bType) {
    case kBitmapTypeXrgb8888:
    case kBitmapTypeRgbx8888:
    case kBitmapTypeArgb8888:
    case kBitmapTypeRgba8888:
    case kBitmapTypeArgb8888Premultiplied:
    case kBitmapTypeRgba8888Premultiplied:
        *hash += 2;
        return true;
    case 0x1000:
    case 0x5400:
        *hash += 1;
        return true;
    case 0x45:
    case kBitmapTypeRgb565:
    case 0x400:
        return true;
    default:
        return false;
    }
}

bool dumping()
{
    // Relaxed is enough: the value gates log output and orders no other data.
    return graphicsVerbosity.load(std::memory_order_relaxed) >= 2;
}

// The first pixel's bytes as one value (never more than the pixel holds).
uint32_t samplePixel(const BitMap* bitmap)
{
    // Starts at 0 so that a pixel narrower than 4 bytes leaves the remaining bytes clear.
    uint32_t value = 0;
    const uint32_t bpp = rasterBytesPerPixel(bitmap->bType);
    std::memcpy(&value, bitmap->pixels, bpp < sizeof value ? bpp : sizeof value);
    return value;
}

// The format must take one PRIxPTR address and then three ints, as kSrcLine and kDstLine do.
void dumpBitmap(const char* format, const BitMap* bitmap)
{
    logPrint(3, format, reinterpret_cast<uintptr_t>(bitmap->pixels), static_cast<int>(bitmap->stride),
             static_cast<int>(bitmap->width), static_cast<int>(bitmap->height));
}

void dumpOpts(RfwHandle handle, const Opts* opts)
{
    logPrint(3, "Opts: srcCacheable %d, dstCacheable %d, vFlip %d, async %d, rot %d", opts->srcCacheable,
             opts->dstCacheable, opts->vFlip, opts->async, opts->rot);
    logPrint(3, "Opts: forceHW %d, forceSW %d, hardwareEnabled? %d", opts->forceHW, opts->forceSW,
             static_cast<int>(rfwHardwareEnabled(handle)));
}

void dumpBlendOpts(const BlendOpts* blendOpts)
{
    logPrint(3, "BlendOpts: srcMode %d, srcGlblAlpha %d, dstMode %d, dstGlobalAlpha %d", blendOpts->srcMode,
             blendOpts->srcGlblAlpha, blendOpts->dstMode, blendOpts->dstGlobalAlpha);
}

constexpr const char* kSrcLine = "srcAddr %" PRIxPTR ", srcStride %d, srcW %d, srcH %d";
constexpr const char* kDstLine = "dstAddr %" PRIxPTR ", dstStride %d, dstW %d, dstH %d";

// The kernels order an overlapping pass only where source and destination
// walk the memory in the same steps, unflipped; anything else reads from a
// copy of the source.
bool needsStaging(const RasterOp* op, const BitMap* src, const BitMap* dst, const Opts* opts, int32_t overlap)
{
    if (overlap == 0)
        return false;
    // One of these conditions suffices: an overlap-safe operation going from stride 400 to stride
    // 800 still gets a staged source.
    return opts->vFlip != 0 || op->overlapSafe == 0 || src->stride != dst->stride ||
           rasterBytesPerPixel(src->bType) != rasterBytesPerPixel(dst->bType);
}

// A copy of the source's pixels in a block of kdMalloc, rows packed. The
// block goes back with kdFree.
class StagedSource {
public:
    // Starts from the caller's bitmap header and swaps in the new pixels and stride only once the
    // block is filled; the other fields stay. For 100x50 pixels of 4 bytes with stride 512, the
    // block is 400 * 50 = 20000 bytes and the new stride is 400.
    explicit StagedSource(const BitMap* src) : m_bitmap(*src)
    {
        const uint64_t rowBytes = uint64_t(src->width) * rasterBytesPerPixel(src->bType);
        const uint64_t size = rowBytes * src->height;
        // kdMalloc is given a 32-bit size, so a larger total is refused instead of being cut down
        // by the cast. An empty bitmap also leaves ok() false.
        if (size == 0 || size > UINT32_MAX)
            return;
        m_block = kdMalloc(static_cast<uint32_t>(size));
        if (m_block == nullptr)
            return;
        auto* out = static_cast<uint8_t*>(m_block);
        const auto* in = static_cast<const uint8_t*>(src->pixels);
        // BitMap strides count bytes, while those passed to the functions in RasterNeon.cpp count
        // pixels. Row padding is not copied.
        for (uint32_t y = 0; y < src->height; ++y)
            std::memcpy(out + y * rowBytes, in + size_t(y) * src->stride, rowBytes);
        m_bitmap.pixels = m_block;
        m_bitmap.stride = static_cast<uint32_t>(rowBytes);
    }
    ~StagedSource()
    {
        if (m_block != nullptr)
            kdFree(m_block);
    }
    // A copied object would free the same block a second time.
    StagedSource(const StagedSource&) = delete;
    StagedSource& operator=(const StagedSource&) = delete;

    bool ok() const { return m_block != nullptr; }
    const BitMap* bitmap() const { return &m_bitmap; }

private:
    BitMap m_bitmap;
    void* m_block = nullptr;
};

// Gives the same code as a request that nothing matched; the log line tells the two apart.
int32_t stagingFailed()
{
    logPrint(0, "Ran out of memory staging the source of a raster op");
    return kRfwNoOperation;
}

int32_t runCopy(const RasterOp* op, RfwHandle handle, const BitMap* src, const BitMap* dst, const Opts* opts,
                int32_t overlap)
{
    if (!needsStaging(op, src, dst, opts, overlap))
        return op->copy(handle, src, dst, opts);
    // The block is freed when this function returns, so the operation must be finished with the
    // source pixels by then. opts goes on unchanged, so a requested flip is still the operation's
    // work.
    StagedSource staged(src);
    if (!staged.ok())
        return stagingFailed();
    return op->copy(handle, staged.bitmap(), dst, opts);
}

int32_t runBlend(const RasterOp* op, RfwHandle handle, const BitMap* src, const BitMap* dst, const BlendOpts* blendOpts,
                 const Opts* opts, int32_t overlap)
{
    if (!needsStaging(op, src, dst, opts, overlap))
        return op->blend(handle, src, dst, blendOpts, opts);
    // The staged pixels have the same lifetime as in runCopy.
    StagedSource staged(src);
    if (!staged.ok())
        return stagingFailed();
    return op->blend(handle, staged.bitmap(), dst, blendOpts, opts);
}

// An overlap the vector operation cannot take itself counts against it here, even though runCopy
// or runBlend could stage it. That gives a scalar operation in the same entry its turn.
bool vecFits(const RasterOp* op, const Opts* opts, int32_t overlap)
{
    return (op->vflipCapable != 0 || opts->vFlip == 0) && (op->overlapSafe != 0 || overlap == 0);
}

// Asked only when the entry also has software to fall back on. An entry with hardware alone skips
// this test, the preference included.
bool hardwareServes(const RasterOp* hw, int32_t preference, const Opts* opts, int32_t overlap)
{
    return preference != kRfwPreferSoftware && (opts->vFlip == 0 || hw->vflipCapable != 0) &&
           (overlap == 0 || hw->overlapSafe != 0);
}

} // namespace

RasterOpsDatabase& processRasterOps()
{
    // A function-local static is initialised once even if several threads arrive together. The
    // braces leave the buckets null and the flag false, so lookups find nothing until
    // registration.
    static RasterOpsDatabase db{};
    return db;
}

void registerRasterOpsInto(RasterOpsDatabase& db, copyOp* copies, blendOp* blends, fillOp* fills)
{
    pushAll(copies, db.copyBuckets);
    pushAll(blends, db.blendBuckets);
    pushAll(fills, db.fillBuckets);
    // Must come last: this release store publishes the links written above to requests that load
    // the flag with acquire.
    db.registered.store(true, std::memory_order_release);
}

void registerRasterOps()
{
    // A second registration would link entries into loops.
    static std::once_flag once;
    // Threads arriving during the first call wait for it, so the database is filled by the time
    // they return.
    std::call_once(once, [] { registerRasterOpsInto(processRasterOps(), g_copyOps, g_blendOps, g_fillOps); });
}

// Each listed type has a bit of its own, so an entry can accept several: a mask of 3 takes Rgb565
// and Xrgb8888. The 0 for other codes fails every mask test in the lookups.
uint32_t rasterTypeBit(uint32_t bType)
{
    switch (bType) {
    case kBitmapTypeRgb565:
        return 1;
    case kBitmapTypeXrgb8888:
        return 2;
    case kBitmapTypeRgbx8888:
        return 4;
    case kBitmapTypeArgb8888:
        return 8;
    case kBitmapTypeRgba8888:
        return 16;
    case kBitmapTypeArgb8888Premultiplied:
        return 32;
    case kBitmapTypeRgba8888Premultiplied:
        return 64;
    case 0x5C00:
        return 128;
    case 0x6000:
        return 256;
    default:
        return 0;
    }
}

// Compares whole spans from first to last pixel, gaps between rows included, so it can answer 1
// for rectangles that share no pixel. Take stride 400 and two rectangles of 50 pixels by 2 rows, 4
// bytes per pixel, at bytes 0 and 200: srcEnd is 400 + 200 = 600, which is past 200.
int32_t checkBufferOverlap(const BitMap* src, uint32_t srcBpp, const BitMap* dst, uint32_t dstBpp)
{
    const uintptr_t srcStart = reinterpret_cast<uintptr_t>(src->pixels);
    const uintptr_t dstStart = reinterpret_cast<uintptr_t>(dst->pixels);
    // One past the last pixel, so ranges that merely touch do not overlap. The height must be at
    // least 1, or height - 1u wraps to a huge value.
    const uintptr_t srcEnd = srcStart + uintptr_t(src->stride) * (src->height - 1u) + uintptr_t(srcBpp) * src->width;
    const uintptr_t dstEnd = dstStart + uintptr_t(dst->stride) * (dst->height - 1u) + uintptr_t(dstBpp) * dst->width;
    if (srcStart <= dstStart && srcEnd > dstStart) {
        logPrint(3, "Potential overlap, src before dst");
        return 1;
    }
    if (dstStart < srcStart && dstEnd > srcStart) {
        logPrint(3, "Potential overlap, dst before src");
        return 1;
    }
    return 0;
}

int32_t copyLookupAndRun(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* src, const BitMap* dst,
                         const Opts* opts)
{
    const uint32_t hash = copyHashOf(src, dst, opts);
    logPrint(3, "Final copy hash %x", hash);
    const uint32_t srcBit = rasterTypeBit(src->bType);
    const uint32_t dstBit = rasterTypeBit(dst->bType);
    if (dumping()) {
        logPrint(3, "src Type: %x, dstType %x", srcBit, dstBit);
        dumpOpts(handle, opts);
        dumpBitmap(kSrcLine, src);
        dumpBitmap(kDstLine, dst);
    }
    // Registration pushes onto the front, so where several entries in a bucket match, the one
    // later in the table wins.
    const copyOp* entry = bucketHead(db, db.copyBuckets, hash);
    for (; entry != nullptr; entry = entry->next) {
        logPrint(3, "Checking entry %s", entry->name);
        logPrint(3, " match srcType %x dstType %x", entry->srcTypeMask, entry->dstTypeMask);
        if ((entry->srcTypeMask & srcBit) != 0 && (entry->dstTypeMask & dstBit) != 0)
            break;
    }
    if (entry == nullptr)
        return kRfwNoOperation;
    logPrint(3, "Matching entry found: %s", entry->name);
    const int32_t overlap =
        checkBufferOverlap(src, rasterBytesPerPixel(src->bType), dst, rasterBytesPerPixel(dst->bType));
    // An entry with hardware alone also goes this way when forceSW is set, and then ends in
    // kRfwNoOperation.
    if (entry->HW_OP == nullptr || rfwHardwareEnabled(handle) == 0 || opts->forceSW != 0)
        return copySWChooser(handle, src, dst, opts, overlap, entry);
    // With no software to fall back on, hardware runs whatever hwPreference says, and an overlap
    // is left to runCopy's staging. An unsupported flip is refused with a code that differs from
    // that of a failed lookup.
    if (entry->VEC_OP == nullptr && entry->C_OP == nullptr) {
        if (opts->vFlip != 0 && entry->HW_OP->vflipCapable == 0) {
            logPrint(3, "Unsupported vflip in HW op");
            return kRfwHardwareCannotServe;
        }
        logPrint(3, "Calling copyOp->HW_OP->op");
        return runCopy(entry->HW_OP, handle, src, dst, opts, overlap);
    }
    // Where software exists, hardware that is not overlap-safe gives way to it on an overlap.
    if (hardwareServes(entry->HW_OP, entry->hwPreference, opts, overlap)) {
        logPrint(3, "Calling copyOp->HW_OP->op");
        return runCopy(entry->HW_OP, handle, src, dst, opts, overlap);
    }
    return copySWChooser(handle, src, dst, opts, overlap, entry);
}

int32_t copySWChooser(RfwHandle handle, const BitMap* src, const BitMap* dst, const Opts* opts, int32_t overlap,
                      const copyOp* entry)
{
    const RasterOp* vec = entry->VEC_OP;
    const RasterOp* c = entry->C_OP;
    if (vec != nullptr && c != nullptr) {
        logPrint(3, "Comparing copyOp->VEC_OP against copyOp->C_OP ");
        // No speeds are compared: the vector operation wins whenever it can take the flip and the
        // overlap itself.
        if (vecFits(vec, opts, overlap)) {
            logPrint(3, "Decided that VEC_OP is capable, and superior, calling copyOp->VEC_OP->op");
            return runCopy(vec, handle, src, dst, opts, overlap);
        }
        // Overlap needs no test here, because runCopy stages the source if the scalar operation is
        // not overlap-safe.
        if (opts->vFlip == 0 || c->vflipCapable != 0) {
            logPrint(3, "VEC_OP is either not capable or not superior, and we've decided that C_OP is capable.  "
                        "Calling copyOp->C_OP->op");
            return runCopy(c, handle, src, dst, opts, overlap);
        }
        return kRfwNoOperation;
    }
    if (c != nullptr) {
        // A scalar operation on its own must be overlap-safe to take an overlapping request; this
        // branch refuses before staging comes into play.
        if ((opts->vFlip != 0 && c->vflipCapable == 0) || (overlap != 0 && c->overlapSafe == 0)) {
            logPrint(0, "No software support for raster op");
            return kRfwNoOperation;
        }
        logPrint(3, "copyOp->C_OP appears to be both present and capable, calling copyOp->C_OP->op");
        return runCopy(c, handle, src, dst, opts, overlap);
    }
    if (vec != nullptr) {
        // Only the flip is checked, as staging in runCopy covers an overlap.
        if (opts->vFlip != 0 && vec->vflipCapable == 0) {
            logPrint(0, "Unsupported vflip in VEC op");
            return kRfwNoOperation;
        }
        logPrint(3, "vFlip check pass.  Calling copyOp->VEC_OP->op");
        return runCopy(vec, handle, src, dst, opts, overlap);
    }
    logPrint(0, "No software support for raster op");
    return kRfwNoOperation;
}

int32_t blendLookupAndRun(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* src, const BitMap* dst,
                          const BlendOpts* blendOpts, const Opts* opts)
{
    // The two parts cannot collide. A quarter turn with matching sizes and differing types gives
    // 5, per-pixel mode adds 8, and the request looks in bucket 13.
    const uint32_t hash = copyHashOf(src, dst, opts) + blendModeHash(blendOpts->srcMode);
    logPrint(3, "Final blend hash %x", hash);
    const uint32_t srcBit = rasterTypeBit(src->bType);
    const uint32_t dstBit = rasterTypeBit(dst->bType);
    if (dumping()) {
        logPrint(3, "src Type: %x, dstType %x", srcBit, dstBit);
        dumpBlendOpts(blendOpts);
        dumpOpts(handle, opts);
        dumpBitmap(kSrcLine, src);
        dumpBitmap(kDstLine, dst);
        // Reads the first pixel of both bitmaps, so with dumping on, their memory must be readable
        // from the CPU.
        logPrint(3, "src sample %x, dst sample %x", samplePixel(src), samplePixel(dst));
    }
    const blendOp* entry = bucketHead(db, db.blendBuckets, hash);
    for (; entry != nullptr; entry = entry->next) {
        logPrint(3, "Checking %s", entry->name);
        // dstMode is not part of the hash, so entries for different destination modes can share a
        // bucket and are told apart here.
        if ((entry->srcTypeMask & srcBit) != 0 && (entry->dstTypeMask & dstBit) != 0 &&
            entry->dstMode == blendOpts->dstMode)
            break;
    }
    if (entry == nullptr)
        return kRfwNoOperation;
    logPrint(3, "It's a match!");
    const int32_t overlap =
        checkBufferOverlap(src, rasterBytesPerPixel(src->bType), dst, rasterBytesPerPixel(dst->bType));
    // From here the choice follows the same steps as copyLookupAndRun, with runBlend doing the
    // staging.
    if (entry->HW_OP == nullptr || rfwHardwareEnabled(handle) == 0 || opts->forceSW != 0)
        return blendSwChooser(handle, src, dst, blendOpts, opts, overlap, entry);
    if (entry->VEC_OP == nullptr && entry->C_OP == nullptr) {
        if (opts->vFlip != 0 && entry->HW_OP->vflipCapable == 0) {
            logPrint(3, "Unsupported vflip in HW op");
            return kRfwHardwareCannotServe;
        }
        logPrint(3, "Calling blendOp->HW_OP->op");
        return runBlend(entry->HW_OP, handle, src, dst, blendOpts, opts, overlap);
    }
    if (hardwareServes(entry->HW_OP, entry->hwPreference, opts, overlap)) {
        logPrint(3, "Calling blendOp->HW_OP->op");
        return runBlend(entry->HW_OP, handle, src, dst, blendOpts, opts, overlap);
    }
    return blendSwChooser(handle, src, dst, blendOpts, opts, overlap, entry);
}

// Keeps copySWChooser's order: vector if it can take flip and overlap itself, then scalar, then
// whichever of the two exists alone.
int32_t blendSwChooser(RfwHandle handle, const BitMap* src, const BitMap* dst, const BlendOpts* blendOpts,
                       const Opts* opts, int32_t overlap, const blendOp* entry)
{
    const RasterOp* vec = entry->VEC_OP;
    const RasterOp* c = entry->C_OP;
    if (vec != nullptr && c != nullptr) {
        logPrint(3, "Comparing blendOp->VEC_OP against blendOp->C_OP ");
        if (vecFits(vec, opts, overlap)) {
            logPrint(3, "VEC_OP is desirable and capable of performing the requested operations, calling "
                        "blendOp->VEC_OP->op");
            return runBlend(vec, handle, src, dst, blendOpts, opts, overlap);
        }
        // As for copies, an overlap the scalar operation cannot order is staged by runBlend.
        if (opts->vFlip == 0 || c->vflipCapable != 0) {
            logPrint(3, "VEC_OP was either not desirable or capable of performing the requested operations.  C_OP "
                        "is capable, calling blendOp->C_OP->op");
            return runBlend(c, handle, src, dst, blendOpts, opts, overlap);
        }
        logPrint(3, "Unsupported vflip in C op");
        return kRfwNoOperation;
    }
    if (c != nullptr) {
        // Alone in its entry, the scalar operation is refused for an overlap it cannot take, not
        // staged.
        if ((opts->vFlip != 0 && c->vflipCapable == 0) || (overlap != 0 && c->overlapSafe == 0)) {
            logPrint(0, "No software support for operation");
            return kRfwNoOperation;
        }
        logPrint(3, "blendOp->C_OP is present, and capable of performing the requested operations.  Calling "
                    "blendOp->C_OP->op");
        return runBlend(c, handle, src, dst, blendOpts, opts, overlap);
    }
    if (vec != nullptr) {
        // The overlap is not tested, since runBlend stages the source where the vector operation
        // needs it.
        if (opts->vFlip != 0 && vec->vflipCapable == 0) {
            logPrint(3, "Unsupported vflip in VEC op");
            return kRfwNoOperation;
        }
        logPrint(3, "VEC_OP can perform the requested operation, calling blendOp->VEC_OP->op");
        return runBlend(vec, handle, src, dst, blendOpts, opts, overlap);
    }
    logPrint(0, "No software support for operation");
    return kRfwNoOperation;
}

int32_t fillLookupAndRun(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* dst, uint32_t colour,
                         const BlendOpts* blendOpts, const Opts* opts)
{
    uint32_t hash = 0;
    // Destination types outside the list stop here, before a bucket is searched.
    if (!fillHashOf(dst, blendOpts, &hash)) {
        logPrint(0, "Colour format not supported!");
        return kRfwNoOperation;
    }
    logPrint(3, "Final hash %x", hash);
    const uint32_t dstBit = rasterTypeBit(dst->bType);
    if (dumping()) {
        logPrint(3, "dstType %x", dstBit);
        dumpBlendOpts(blendOpts);
        dumpOpts(handle, opts);
        dumpBitmap(kDstLine, dst);
        logPrint(3, "Fill colour: %x", colour);
    }
    const fillOp* entry = bucketHead(db, db.fillBuckets, hash);
    for (; entry != nullptr; entry = entry->next) {
        logPrint(3, "Checking %s", entry->name);
        if ((entry->dstTypeMask & dstBit) != 0 && entry->dstMode == blendOpts->dstMode)
            break;
    }
    if (entry == nullptr) {
        logPrint(3, "Didn't match the requested fill op against any in the database");
        return kRfwNoOperation;
    }
    logPrint(3, "It's a match!");
    // A fill has no source to overlap and its records carry no flags, so no flip or overlap test
    // takes part in this choice.
    if (entry->HW_OP != nullptr && rfwHardwareEnabled(handle) != 0 && opts->forceSW == 0) {
        // A preference for software counts only if the entry has software; otherwise hardware
        // still runs.
        if ((entry->VEC_OP == nullptr && entry->C_OP == nullptr) || entry->hwPreference != kRfwPreferSoftware) {
            logPrint(3, "Calling fillOp->HW_OP->op");
            return entry->HW_OP->fill(handle, dst, colour, blendOpts, opts);
        }
        logPrint(3, "Calling fillSwChooser and returning its return value");
        return fillSwChooser(handle, dst, colour, blendOpts, opts, entry);
    }
    // The branch selects only the log text. Both cases go on to fillSwChooser.
    if (opts->forceSW != 0)
        logPrint(3, "Calling fillSwChooser and returning its return value");
    else
        logPrint(3, "fillOp->HW_OP is not present, defaulting to SW and calling fillSwChooser, then returning its "
                    "return value");
    return fillSwChooser(handle, dst, colour, blendOpts, opts, entry);
}

int32_t fillSwChooser(RfwHandle handle, const BitMap* dst, uint32_t colour, const BlendOpts* blendOpts,
                      const Opts* opts, const fillOp* entry)
{
    // This test and the next end in the same call and differ in what they log: a vector operation
    // is used whenever there is one, the scalar one only without it.
    if (entry->VEC_OP != nullptr && entry->C_OP != nullptr) {
        logPrint(3, "Comparing fillOp->VEC_OP against fillOp->C_OP ");
        logPrint(3, "Chose fillOp->VEC_OP");
        return entry->VEC_OP->fill(handle, dst, colour, blendOpts, opts);
    }
    if (entry->VEC_OP != nullptr) {
        logPrint(3, "No fillOp->C_OP available, defaulting to fillOp->VEC_OP");
        return entry->VEC_OP->fill(handle, dst, colour, blendOpts, opts);
    }
    if (entry->C_OP != nullptr) {
        logPrint(3, "fillOp->C_OP available and is the only remaining option, selecting");
        return entry->C_OP->fill(handle, dst, colour, blendOpts, opts);
    }
    // Reached by an entry with hardware alone when forceSW is set or the handle has hardware
    // disabled.
    logPrint(3, "No software support for operation");
    return kRfwNoOperation;
}
