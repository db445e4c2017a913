// The operations database: the copy, blend and fill entries, their hash
// buckets, and the choice among an entry's hardware, vector and scalar
// operations. The requests of RasterFw.cpp run against the process's
// database; tests run the same code against databases of their own.
#pragma once

#include "rasterfw/RasterFw.h"

#include <atomic>
#include <cstdint>

// Whole-bitmap functions: 0 done, kRfwNoOperation when the operation has no
// kernel for the request.
using RasterCopyFn = int32_t (*)(RfwHandle, const BitMap* src, const BitMap* dst, const Opts*);
using RasterBlendFn = int32_t (*)(RfwHandle, const BitMap* src, const BitMap* dst, const BlendOpts*, const Opts*);
using RasterFillFn = int32_t (*)(RfwHandle, const BitMap* dst, uint32_t colour, const BlendOpts*, const Opts*);

// One implementation of an operation. A record serves one kind of request:
// exactly one of the three functions is set. Fill records carry no flags.
struct RasterOp {
    RasterCopyFn copy;
    RasterBlendFn blend;
    RasterFillFn fill;
    int32_t overlapSafe;
    int32_t vflipCapable;
};

// A hardware preference of kRfwPreferSoftware keeps software in charge even
// where a hardware operation is present.
inline constexpr int32_t kRfwPreferSoftware = -1;

inline constexpr uint32_t kRfwNameSize = 28;

// Table entries; a table ends with an entry whose name is empty. Only
// registration writes `next`.
struct copyOp {
    char name[kRfwNameSize];
    uint32_t hash;
    uint32_t srcTypeMask;
    uint32_t dstTypeMask;
    const RasterOp* HW_OP;
    const RasterOp* VEC_OP;
    const RasterOp* C_OP;
    int32_t hwPreference;
    copyOp* next;
};

struct blendOp {
    char name[kRfwNameSize];
    uint32_t hash;
    uint32_t srcTypeMask;
    uint32_t dstTypeMask;
    int32_t dstMode;
    const RasterOp* HW_OP;
    const RasterOp* VEC_OP;
    const RasterOp* C_OP;
    int32_t hwPreference;
    blendOp* next;
};

struct fillOp {
    char name[kRfwNameSize];
    uint32_t hash;
    uint32_t dstTypeMask;
    int32_t dstMode;
    const RasterOp* HW_OP;
    const RasterOp* VEC_OP;
    const RasterOp* C_OP;
    int32_t hwPreference;
    fillOp* next;
};

inline constexpr uint32_t kCopyBuckets = 8;
inline constexpr uint32_t kBlendBuckets = 32;
inline constexpr uint32_t kFillBuckets = 16;

// Bucket heads. A request reads the buckets only once `registered` is set
// (release by registration, acquire by the request), so a request racing
// the first registration sees either an empty or a whole database.
struct RasterOpsDatabase {
    copyOp* copyBuckets[kCopyBuckets];
    blendOp* blendBuckets[kBlendBuckets];
    fillOp* fillBuckets[kFillBuckets];
    std::atomic<bool> registered;
};

// Pushes every entry of the three tables onto the front of its hash's
// bucket, so that a bucket lists its entries in reverse table order. Runs
// once per database.
void registerRasterOpsInto(RasterOpsDatabase& db, copyOp* copies, blendOp* blends, fillOp* fills);
// Registers the process's database once, however many threads call it.
void registerRasterOps();
RasterOpsDatabase& processRasterOps();

// The built-in tables (RasterOpsTables.cpp).
extern copyOp g_copyOps[];
extern blendOp g_blendOps[];
extern fillOp g_fillOps[];

// The type bit of a bitmap type code; 0 for codes outside the table.
uint32_t rasterTypeBit(uint32_t bType);
// 1 when the bytes of the two pixel ranges may meet: equal starts, or one
// range's last pixel reaching the other's start.
int32_t checkBufferOverlap(const BitMap* src, uint32_t srcBpp, const BitMap* dst, uint32_t dstBpp);

// The three requests against a given database, from the argument checks to
// the chosen operation's result (ZolRasterFwCopy and its siblings run them
// on the process's database).
int32_t rasterCopyRequest(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* src, const BitMap* dst,
                          const Opts* opts);
int32_t rasterBlendRequest(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* src, const BitMap* dst,
                           const BlendOpts* blendOpts, const Opts* opts);
int32_t rasterFillRequest(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* dst, uint32_t colour,
                          const BlendOpts* blendOpts, const Opts* opts);

// Bytes per pixel of a type code from the platform's bits per pixel,
// rounded down.
uint32_t rasterBytesPerPixel(uint32_t bType);

// After the checks: hash, option dump, lookup and choice.
int32_t copyLookupAndRun(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* src, const BitMap* dst,
                         const Opts* opts);
int32_t blendLookupAndRun(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* src, const BitMap* dst,
                          const BlendOpts* blendOpts, const Opts* opts);
int32_t fillLookupAndRun(const RasterOpsDatabase& db, RfwHandle handle, const BitMap* dst, uint32_t colour,
                         const BlendOpts* blendOpts, const Opts* opts);

// The software choices; each answers the chosen operation's result, or
// kRfwNoOperation when no software operation can serve the request.
int32_t copySWChooser(RfwHandle handle, const BitMap* src, const BitMap* dst, const Opts* opts, int32_t overlap,
                      const copyOp* entry);
int32_t blendSwChooser(RfwHandle handle, const BitMap* src, const BitMap* dst, const BlendOpts* blendOpts,
                       const Opts* opts, int32_t overlap, const blendOp* entry);
int32_t fillSwChooser(RfwHandle handle, const BitMap* dst, uint32_t colour, const BlendOpts* blendOpts,
                      const Opts* opts, const fillOp* entry);
