// The choice among an entry's operations, on databases of one entry whose
// operations only record their calls: presence of the hardware, vector and
// scalar operations, their overlap and flip flags, the request's flip and
// overlap, forceSW and the hardware preference; the staging of the source
// where the chosen operation cannot take the overlap; the overlap test.
#include "RasterFwHandle.h"
#include "RasterOps.h"

#include "RasterFwTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace rastertest;

namespace {

// What an operation was handed. The source pointer is kept so that checkRow can tell the caller's
// pixels from a staged copy.
struct Call {
    std::string op; // "HW", "VEC" or "C"
    const void* srcPixels;
    uint32_t srcStride;
};
// Shared by all the recorders and cleared before each request, so after a request it holds that
// request's calls alone.
std::vector<Call> g_calls;

// Operations are plain function pointers, so each slot gets its own instantiation to know its
// name: 0 is hardware, 1 vector, 2 scalar.
template <int Which>
const char* opName()
{
    return Which == 0 ? "HW" : Which == 1 ? "VEC" : "C";
}

// Touches no pixels and reports success, so any result but kRfwDone comes from the choice and not
// from the operation.
template <int Which>
int32_t recordCopy(RfwHandle, const BitMap* src, const BitMap*, const Opts*)
{
    g_calls.push_back({opName<Which>(), src->pixels, src->stride});
    return kRfwDone;
}
template <int Which>
int32_t recordBlend(RfwHandle, const BitMap* src, const BitMap*, const BlendOpts*, const Opts*)
{
    g_calls.push_back({opName<Which>(), src->pixels, src->stride});
    return kRfwDone;
}
// A fill has no source. The null recorded here is never compared, because FillMatrix also passes
// null to checkRow.
template <int Which>
int32_t recordFill(RfwHandle, const BitMap*, uint32_t, const BlendOpts*, const Opts*)
{
    g_calls.push_back({opName<Which>(), nullptr, 0});
    return kRfwDone;
}

// Which operations an entry has and their flags (overlap-safe,
// flip-capable); -1 for absent.
struct OpFlags {
    int overlapSafe = -1;
    int vflipCapable = -1;
    // Presence is read from overlapSafe alone, so a present operation needs that flag set to 0 or
    // 1 and not left at -1.
    bool present() const { return overlapSafe >= 0; }
};
// In the constants below the first number is overlapSafe and the second vflipCapable: kSafeOnly,
// {1, 0}, takes overlapping buffers but not a flip.
constexpr OpFlags kAbsent{};
constexpr OpFlags kBoth{1, 1};
constexpr OpFlags kNeither{0, 0};
constexpr OpFlags kSafeOnly{1, 0};
constexpr OpFlags kFlipOnly{0, 1};

// Turns the process handle's hardware flag on, checksum and all, while it
// lives.
class HardwareOn {
public:
    explicit HardwareOn(RfwHandle handle) : m_handle(handle) { set(1); }
    // Sets the flag to 0 and does not bring back an earlier value, so nesting two of these would
    // turn the hardware off when the inner one ends.
    ~HardwareOn() { set(0); }

private:
    void set(uint32_t value)
    {
        // The flag is written before the checksum is computed, so the checksum is taken from the
        // handle as it now stands.
        m_handle->hardwareEnabled = value;
        m_handle->checksum = rfwChecksum(m_handle);
    }
    RfwHandle m_handle;
};

// One row: the operations present and the entry's preference, then the state of the handle and the
// request, then what must come out. The rows are positional initialisers, so a new field has to go
// into each of them.
struct Matrix {
    const char* what;
    OpFlags hw, vec, c;
    // In the rows below, 0 lets enabled hardware run ahead of the software operations. With -1
    // software runs instead, unless hardware is the only operation present, in which case it still
    // runs.
    int32_t preference;
    bool hardware; // the handle's hardwareEnabled
    // FillMatrix reads neither vFlip nor overlap; its rows leave both at zero.
    int32_t vFlip, forceSW;
    bool overlap;
    const char* ran; // "" for none
    // Looked at only when an operation ran on a source, so it says nothing in fill rows or in rows
    // whose `ran` is empty.
    bool staged;     // the operation saw a copy of the source
    // 0 when an operation ran, 2 when no operation could take the request, and 4 when hardware is
    // the only operation and cannot flip.
    int32_t result;
    const char* line; // a line the choice writes; "" for none
};

// Not a row's own line: CopyMatrix works out from the row whether this one has to appear.
const char* const kCopyBoth = "Comparing copyOp->VEC_OP against copyOp->C_OP ";
const char* const kCOnlyCopy = "copyOp->C_OP appears to be both present and capable, calling copyOp->C_OP->op";
const char* const kVecOnlyCopy = "vFlip check pass.  Calling copyOp->VEC_OP->op";

// Flip and overlap together stage the source even for a scalar operation flagged for both, as the
// sixth row shows. With overlap alone, an operation that is not overlap-safe gets a copy if it is
// the vector one, the hardware one, or the scalar one chosen over a vector one. A lone scalar
// operation is refused with 2 instead. StagingWithoutMemoryAnswersNoOperation takes the sixth row
// by its index, so new rows belong after it.
const Matrix kCopyMatrix[] = {
    {"both, plain", kAbsent, kSafeOnly, kBoth, 0, false, 0, 0, false, "VEC", false, 0, kCopyVecLine},
    {"both, flip passes the vector op over", kAbsent, kSafeOnly, kBoth, 0, false, 1, 0, false, "C", false, 0,
     kCopyCLine},
    {"both, flip-capable vector op", kAbsent, kBoth, kBoth, 0, false, 1, 0, false, "VEC", false, 0, kCopyVecLine},
    {"both, overlap passes an unsafe vector op over", kAbsent, kFlipOnly, kNeither, 0, false, 0, 0, true, "C", true, 0,
     kCopyCLine},
    {"both, overlap with a safe vector op", kAbsent, kSafeOnly, kBoth, 0, false, 0, 0, true, "VEC", false, 0,
     kCopyVecLine},
    {"both, flip and overlap stage the source", kAbsent, kSafeOnly, kBoth, 0, false, 1, 0, true, "C", true, 0,
     kCopyCLine},
    {"both, flip neither can take", kAbsent, kSafeOnly, kSafeOnly, 0, false, 1, 0, false, "", false, 2, ""},
    {"scalar only", kAbsent, kAbsent, kBoth, 0, false, 0, 0, false, "C", false, 0, kCOnlyCopy},
    {"scalar only, flip it cannot take", kAbsent, kAbsent, kSafeOnly, 0, false, 1, 0, false, "", false, 2,
     "No software support for raster op"},
    {"scalar only, overlap it cannot take", kAbsent, kAbsent, kFlipOnly, 0, false, 0, 0, true, "", false, 2,
     "No software support for raster op"},
    {"vector only", kAbsent, kSafeOnly, kAbsent, 0, false, 0, 0, false, "VEC", false, 0, kVecOnlyCopy},
    {"vector only, flip it cannot take", kAbsent, kSafeOnly, kAbsent, 0, false, 1, 0, false, "", false, 2,
     "Unsupported vflip in VEC op"},
    {"vector only, unsafe under overlap stages", kAbsent, kFlipOnly, kAbsent, 0, false, 0, 0, true, "VEC", true, 0,
     kVecOnlyCopy},
    {"neither", kAbsent, kAbsent, kAbsent, 0, false, 0, 0, false, "", false, 2, "No software support for raster op"},
    {"hardware present but disabled", kBoth, kSafeOnly, kBoth, 0, false, 0, 0, false, "VEC", false, 0, kCopyVecLine},
    {"hardware preferred", kBoth, kSafeOnly, kBoth, 0, true, 0, 0, false, "HW", false, 0, "Calling copyOp->HW_OP->op"},
    {"hardware, forceSW", kBoth, kSafeOnly, kBoth, 0, true, 0, 1, false, "VEC", false, 0, kCopyVecLine},
    {"hardware, software preferred", kBoth, kSafeOnly, kBoth, -1, true, 0, 0, false, "VEC", false, 0, kCopyVecLine},
    {"hardware cannot flip", kSafeOnly, kSafeOnly, kBoth, 0, true, 1, 0, false, "C", false, 0, kCopyCLine},
    {"hardware cannot take the overlap", kFlipOnly, kSafeOnly, kBoth, 0, true, 0, 0, true, "VEC", false, 0,
     kCopyVecLine},
    {"hardware only", kNeither, kAbsent, kAbsent, 0, true, 0, 0, false, "HW", false, 0, "Calling copyOp->HW_OP->op"},
    {"hardware only, preference ignored", kNeither, kAbsent, kAbsent, -1, true, 0, 0, false, "HW", false, 0,
     "Calling copyOp->HW_OP->op"},
    {"hardware only, flip it cannot take", kSafeOnly, kAbsent, kAbsent, 0, true, 1, 0, false, "", false, 4,
     "Unsupported vflip in HW op"},
    {"hardware only, overlap it cannot take stages", kFlipOnly, kAbsent, kAbsent, 0, true, 0, 0, true, "HW", true, 0,
     "Calling copyOp->HW_OP->op"},
    {"hardware only, disabled", kBoth, kAbsent, kAbsent, 0, false, 0, 0, false, "", false, 2,
     "No software support for raster op"},
};

const char* const kCOnlyBlend =
    "blendOp->C_OP is present, and capable of performing the requested operations.  Calling blendOp->C_OP->op";

// Blends follow the copy rules but write other lines. When neither software operation can flip,
// for example, the blend names the scalar one in "Unsupported vflip in C op", while the copy row
// for that case expects no particular line.
const Matrix kBlendMatrix[] = {
    {"both, plain", kAbsent, kBoth, kBoth, 0, false, 0, 0, false, "VEC", false, 0, kBlendVecLine},
    {"both, flipped and overlapping: staged", kAbsent, kBoth, kBoth, 0, false, 1, 0, true, "VEC", true, 0,
     kBlendVecLine},
    {"both, flip passes the vector op over", kAbsent, kSafeOnly, kBoth, 0, false, 1, 0, false, "C", false, 0,
     kBlendCLine},
    {"both, flip neither can take", kAbsent, kSafeOnly, kSafeOnly, 0, false, 1, 0, false, "", false, 2,
     "Unsupported vflip in C op"},
    {"scalar only", kAbsent, kAbsent, kBoth, 0, false, 0, 0, false, "C", false, 0, kCOnlyBlend},
    {"scalar only, refused", kAbsent, kAbsent, kSafeOnly, 0, false, 1, 0, false, "", false, 2,
     "No software support for operation"},
    {"vector only", kAbsent, kBoth, kAbsent, 0, false, 0, 0, false, "VEC", false, 0,
     "VEC_OP can perform the requested operation, calling blendOp->VEC_OP->op"},
    {"vector only, refused", kAbsent, kSafeOnly, kAbsent, 0, false, 1, 0, false, "", false, 2,
     "Unsupported vflip in VEC op"},
    {"neither", kAbsent, kAbsent, kAbsent, 0, false, 0, 0, false, "", false, 2, "No software support for operation"},
    {"hardware preferred", kBoth, kBoth, kBoth, 0, true, 0, 0, false, "HW", false, 0, "Calling blendOp->HW_OP->op"},
    {"hardware, software preferred", kBoth, kBoth, kBoth, -1, true, 0, 0, false, "VEC", false, 0, kBlendVecLine},
    {"hardware only, flip it cannot take", kSafeOnly, kAbsent, kAbsent, 0, true, 1, 0, false, "", false, 4,
     "Unsupported vflip in HW op"},
};

const char* const kFillDefault =
    "fillOp->HW_OP is not present, defaulting to SW and calling fillSwChooser, then returning its return value";
const char* const kFillForced = "Calling fillSwChooser and returning its return value";

// Fills have no source to flip or overlap, so presence, forceSW, preference and the handle's flag
// decide alone. The forced line is expected both for forceSW and for a preference of -1 with
// software present. A disabled handle gives the defaulting line even though the entry has a
// hardware operation.
const Matrix kFillMatrix[] = {
    {"both", kAbsent, kBoth, kBoth, 0, false, 0, 0, false, "VEC", false, 0, kFillVecLine},
    {"both, forceSW", kAbsent, kBoth, kBoth, 0, false, 0, 1, false, "VEC", false, 0, kFillForced},
    {"vector only", kAbsent, kBoth, kAbsent, 0, false, 0, 0, false, "VEC", false, 0,
     "No fillOp->C_OP available, defaulting to fillOp->VEC_OP"},
    {"scalar only", kAbsent, kAbsent, kBoth, 0, false, 0, 0, false, "C", false, 0,
     "fillOp->C_OP available and is the only remaining option, selecting"},
    {"neither", kAbsent, kAbsent, kAbsent, 0, false, 0, 0, false, "", false, 2, "No software support for operation"},
    {"hardware preferred", kBoth, kBoth, kBoth, 0, true, 0, 0, false, "HW", false, 0, "Calling fillOp->HW_OP->op"},
    {"hardware, software preferred", kBoth, kBoth, kBoth, -1, true, 0, 0, false, "VEC", false, 0, kFillForced},
    {"hardware, forceSW", kBoth, kBoth, kBoth, 0, true, 0, 1, false, "VEC", false, 0, kFillForced},
    {"hardware only", kBoth, kAbsent, kAbsent, -1, true, 0, 0, false, "HW", false, 0, "Calling fillOp->HW_OP->op"},
    {"hardware disabled", kBoth, kBoth, kBoth, 0, false, 0, 0, false, "VEC", false, 0, kFillDefault},
};

// The records of one matrix row.
struct Records {
    // The pointers refer to the operations inside this same object, so a copied Records would
    // still point into the one it came from. An entry built from it keeps these pointers, so a
    // Records has to outlive its OneEntryDatabase.
    RasterOp hw{}, vec{}, c{};
    // Stays null for an absent operation, which is how an entry says that it lacks one.
    const RasterOp* hwp = nullptr;
    const RasterOp* vecp = nullptr;
    const RasterOp* cp = nullptr;

    // The three constructors differ only in the function slot they fill. The type of the recorders
    // passed picks the overload, and the other two slots stay null.
    Records(const Matrix& m, RasterCopyFn h, RasterCopyFn v, RasterCopyFn s)
    {
        set(m, RasterOp{h, nullptr, nullptr, 0, 0}, RasterOp{v, nullptr, nullptr, 0, 0},
            RasterOp{s, nullptr, nullptr, 0, 0});
    }
    Records(const Matrix& m, RasterBlendFn h, RasterBlendFn v, RasterBlendFn s)
    {
        set(m, RasterOp{nullptr, h, nullptr, 0, 0}, RasterOp{nullptr, v, nullptr, 0, 0},
            RasterOp{nullptr, s, nullptr, 0, 0});
    }
    Records(const Matrix& m, RasterFillFn h, RasterFillFn v, RasterFillFn s)
    {
        set(m, RasterOp{nullptr, nullptr, h, 0, 0}, RasterOp{nullptr, nullptr, v, 0, 0},
            RasterOp{nullptr, nullptr, s, 0, 0});
    }

private:
    // Copies the operations into the members first, because place() hands out their addresses. The
    // address of a parameter would dangle once this returns.
    void set(const Matrix& m, RasterOp h, RasterOp v, RasterOp s)
    {
        hw = h;
        vec = v;
        c = s;
        place(m.hw, hw, hwp);
        place(m.vec, vec, vecp);
        place(m.c, c, cp);
    }
    // Sets the flags and the pointer together, or neither. An absent operation therefore never
    // puts its -1 flags where the choice could read them.
    static void place(const OpFlags& flags, RasterOp& op, const RasterOp*& slot)
    {
        if (!flags.present())
            return;
        op.overlapSafe = flags.overlapSafe;
        op.vflipCapable = flags.vflipCapable;
        slot = &op;
    }
};

// One entry per kind, registered into a database of its own.
struct OneEntryDatabase {
    // Registration is given no count, so the zeroed last element ends each list. The lists of the
    // two other kinds are zero from their first element and add no entry.
    copyOp copies[2]{};
    blendOp blends[2]{};
    fillOp fills[2]{};
    RasterOpsDatabase db{};

    // The kind is 'c' for copy, 'b' for blend or 'f' for fill, and any other letter leaves the
    // database without entries. The type 0x8 in the entries matches the ARGB8888 bitmaps that Pair
    // builds.
    OneEntryDatabase(const Matrix& m, const Records& r, char kind)
    {
        if (kind == 'c')
            copies[0] = {"TestCopy", 0, 0x8, 0x8, r.hwp, r.vecp, r.cp, m.preference, nullptr};
        if (kind == 'b')
            blends[0] = {"TestBlend", 8, 0x8, 0x8, 1, r.hwp, r.vecp, r.cp, m.preference, nullptr};
        if (kind == 'f')
            fills[0] = {"TestFill", 2, 0x8, 0, r.hwp, r.vecp, r.cp, m.preference, nullptr};
        registerRasterOpsInto(db, copies, blends, fills);
    }
};

// Compares one request with its row. Each message carries the row's `what`, since all the rows of
// a matrix run inside one test.
void checkRow(const Matrix& m, const TracedLog& log, int32_t result, const void* srcPixels)
{
    EXPECT_EQ(result, m.result) << m.what;
    if (*m.ran == '\0') {
        EXPECT_TRUE(g_calls.empty()) << m.what;
    } else {
        // Exactly one call: a choice that tried one operation and then fell back to another would
        // fail here. The assertion leaves this function before g_calls[0] is read, and the caller
        // goes on with the next row.
        ASSERT_EQ(g_calls.size(), 1u) << m.what;
        EXPECT_EQ(g_calls[0].op, m.ran) << m.what;
        if (srcPixels != nullptr) {
            // A different address is the sign of staging. The recorders write no pixels, so there
            // is no content to compare.
            EXPECT_EQ(g_calls[0].srcPixels != srcPixels, m.staged) << m.what;
        }
    }
    if (*m.line != '\0') {
        EXPECT_TRUE(log.contains(m.line)) << m.what << ": no line \"" << m.line << "\"";
    }
}

// Source and destination 13 x 3 ARGB8888; overlapping, the destination
// starts one pixel after the source in one buffer.
struct Pair {
    // Declared ahead of the bitmaps because their initialisers take its address. Each picture
    // covers 13 * 3 = 39 pixels, so the source ends before pixel 64, where the destination starts,
    // and the destination ends at 103 of the 128. The bitmaps point into this object's buffer, so
    // a Pair should not be copied.
    std::vector<uint32_t> buffer = std::vector<uint32_t>(16 * 8);
    BitMap src{kBitmapTypeArgb8888, 13, 3, buffer.data(), 13 * 4};
    BitMap dst{kBitmapTypeArgb8888, 13, 3, buffer.data() + 64, 13 * 4};
    explicit Pair(bool overlap)
    {
        // The source then covers pixels 0 to 38 and the destination 1 to 39.
        if (overlap)
            dst.pixels = buffer.data() + 1;
    }
};

TEST(RasterFwChooser, CopyMatrix)
{
    const RfwHandle handle = processHandle();
    for (const Matrix& m : kCopyMatrix) {
        Records records(m, recordCopy<0>, recordCopy<1>, recordCopy<2>);
        OneEntryDatabase one(m, records, 'c');
        Pair pair(m.overlap);
        Opts opts = plainOpts();
        opts.vFlip = m.vFlip;
        opts.forceSW = m.forceSW;
        g_calls.clear();
        // Made after the database is registered and just before the request, so the lines searched
        // are those of the request.
        TracedLog log;
        int32_t result;
        if (m.hardware) {
            // Lives for this one request: the handle belongs to the whole process, and the flag
            // must be off again for the next row and for other tests.
            HardwareOn on(handle);
            result = rasterCopyRequest(one.db, handle, &pair.src, &pair.dst, &opts);
        } else {
            result = rasterCopyRequest(one.db, handle, &pair.src, &pair.dst, &opts);
        }
        // Checked in both directions. Pair places an overlapping destination after the source, so
        // the line always names the source first.
        EXPECT_EQ(log.contains("Potential overlap, src before dst"), m.overlap) << m.what;
        // The two software operations are compared whenever both exist and the request gets as far
        // as software, even if neither can then take it. Hardware that runs, or that answers
        // kRfwHardwareCannotServe, ends the choice earlier. In "hardware cannot flip", for
        // instance, the request moves on to software, so the line is expected.
        const bool compared = m.vec.present() && m.c.present() && result != kRfwHardwareCannotServe &&
                              !(m.hardware && std::string(m.ran) == "HW");
        EXPECT_EQ(log.contains(kCopyBoth), compared) << m.what;
        checkRow(m, log, result, pair.src.pixels);
    }
}

// Runs each row as CopyMatrix does, but leaves out the checks of the overlap and comparison lines,
// which are made there.
TEST(RasterFwChooser, BlendMatrix)
{
    const RfwHandle handle = processHandle();
    for (const Matrix& m : kBlendMatrix) {
        Records records(m, recordBlend<0>, recordBlend<1>, recordBlend<2>);
        OneEntryDatabase one(m, records, 'b');
        Pair pair(m.overlap);
        Opts opts = plainOpts();
        opts.vFlip = m.vFlip;
        opts.forceSW = m.forceSW;
        BlendOpts blendOpts{1, 0, 1, 0};
        g_calls.clear();
        TracedLog log;
        int32_t result;
        if (m.hardware) {
            HardwareOn on(handle);
            result = rasterBlendRequest(one.db, handle, &pair.src, &pair.dst, &blendOpts, &opts);
        } else {
            result = rasterBlendRequest(one.db, handle, &pair.src, &pair.dst, &blendOpts, &opts);
        }
        checkRow(m, log, result, pair.src.pixels);
    }
}

// Only the destination of the pair is used. The buffers are always separate, and the null given to
// checkRow turns off the staging check.
TEST(RasterFwChooser, FillMatrix)
{
    const RfwHandle handle = processHandle();
    for (const Matrix& m : kFillMatrix) {
        Records records(m, recordFill<0>, recordFill<1>, recordFill<2>);
        OneEntryDatabase one(m, records, 'f');
        Pair pair(false);
        Opts opts = plainOpts();
        opts.forceSW = m.forceSW;
        BlendOpts blendOpts{0, 0, 0, 0};
        g_calls.clear();
        TracedLog log;
        int32_t result;
        if (m.hardware) {
            HardwareOn on(handle);
            result = rasterFillRequest(one.db, handle, &pair.dst, 0x12345678, &blendOpts, &opts);
        } else {
            result = rasterFillRequest(one.db, handle, &pair.dst, 0x12345678, &blendOpts, &opts);
        }
        checkRow(m, log, result, nullptr);
    }
}

// Later entries of a bucket win; a database not yet registered matches
// nothing.
TEST(RasterFwChooser, RegistrationOrderAndAnEmptyDatabase)
{
    // Both entries below share this operation and match the same types, so the recorded call could
    // not tell them apart; the log has to.
    RasterOp vec{recordCopy<1>, nullptr, nullptr, 1, 1};
    copyOp copies[] = {
        {"First", 0, 0x8, 0x8, nullptr, &vec, nullptr, 0, nullptr},
        {"Second", 0, 0x8, 0x8, nullptr, &vec, nullptr, 0, nullptr},
        {"", 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr},
    };
    blendOp blends[1]{};
    fillOp fills[1]{};
    // Zeroed and used before registration on purpose: the first request must come back with no
    // match instead of reading entries.
    RasterOpsDatabase db{};
    Pair pair(false);
    Opts opts = plainOpts();
    {
        TracedLog log;
        // The handle is null in both requests of this test. Neither entry has a hardware
        // operation, and the recorder ignores the handle.
        EXPECT_EQ(rasterCopyRequest(db, nullptr, &pair.src, &pair.dst, &opts), kRfwNoOperation);
        // The whole log is compared, so this also shows that no entry was examined.
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Final copy hash 0"});
    }
    registerRasterOpsInto(db, copies, blends, fills);
    TracedLog log;
    EXPECT_EQ(rasterCopyRequest(db, nullptr, &pair.src, &pair.dst, &opts), kRfwDone);
    const std::vector<std::string> lines = log.texts();
    // An assertion, because the lines are indexed below.
    ASSERT_GE(lines.size(), 4u);
    // The entry registered last is examined first and matches at once, so "First" is not looked at
    // before the match.
    EXPECT_EQ(lines[1], "Checking entry Second");
    EXPECT_EQ(lines[2], " match srcType 8 dstType 8");
    EXPECT_EQ(lines[3], "Matching entry found: Second");
}

// Source and destination ranges: equal starts and a last pixel whose bytes
// reach the other buffer overlap; a row that ends where the other starts
// does not.
TEST(RasterFwChooser, OverlapTest)
{
    // Every case is a pair of byte offsets into this one buffer, so which range comes first is
    // fixed by the offsets and not by the allocator.
    alignas(4) static uint8_t buffer[4096];
    struct Case {
        const char* what;
        size_t srcAt, dstAt;
        // Passed separately from the bitmaps, whose type stays ARGB8888 in all the cases, even
        // where a pixel is 2 bytes.
        uint32_t srcBpp, dstBpp;
        uint16_t srcW, srcH, dstW, dstH;
        uint32_t srcStride, dstStride;
        int32_t overlap;
        const char* line;
    };
    // A 4 x 4 picture with 4-byte pixels and a stride of 16 has its last pixel at 3 * 16 + 3 * 4 =
    // 60, covering bytes 60 to 63: a destination at 60 overlaps and one at 64 does not. With a
    // stride of 32 the range runs to byte 111, so a destination at 16 counts as overlapping
    // although the rows only interleave and share no byte. The test is on whole ranges, not on
    // rows.
    const Case cases[] = {
        {"equal starts", 0, 0, 4, 4, 4, 4, 4, 4, 16, 16, 1, "Potential overlap, src before dst"},
        {"destination after the source's end", 0, 64, 4, 4, 4, 4, 4, 4, 16, 16, 0, ""},
        {"destination at the source's last pixel", 0, 60, 4, 4, 4, 4, 4, 4, 16, 16, 1,
         "Potential overlap, src before dst"},
        {"source after the destination's end", 64, 0, 4, 4, 4, 4, 4, 4, 16, 16, 0, ""},
        {"source within the destination", 32, 0, 4, 4, 4, 4, 4, 4, 16, 16, 1, "Potential overlap, dst before src"},
        {"a last pixel's bytes reaching the other start", 0, 2, 4, 2, 1, 1, 1, 1, 4, 2, 1,
         "Potential overlap, src before dst"},
        {"2-byte source just below a 4-byte destination", 0, 2, 2, 4, 1, 1, 1, 1, 2, 4, 0, ""},
        {"rows interleaved by stride", 0, 16, 4, 4, 4, 4, 4, 4, 32, 32, 1, "Potential overlap, src before dst"},
    };
    for (const Case& k : cases) {
        const BitMap src{kBitmapTypeArgb8888, k.srcW, k.srcH, buffer + k.srcAt, k.srcStride};
        const BitMap dst{kBitmapTypeArgb8888, k.dstW, k.dstH, buffer + k.dstAt, k.dstStride};
        TracedLog log;
        EXPECT_EQ(checkBufferOverlap(&src, k.srcBpp, &dst, k.dstBpp), k.overlap) << k.what;
        // Compares the full log, so a case without overlap must write nothing at all.
        EXPECT_EQ(log.texts(), *k.line ? std::vector<std::string>{k.line} : std::vector<std::string>{}) << k.what;
    }
}

// The staged copy comes from kdMalloc; without it the request answers 2
// and nothing runs.
std::atomic<bool> g_failAllocations{false};
// Hands over to malloc while the flag is down, so it can stay registered after the test without
// disturbing later requests.
void* failingMalloc(size_t size)
{
    return g_failAllocations.load() ? nullptr : std::malloc(size);
}

TEST(RasterFwChooser, StagingWithoutMemoryAnswersNoOperation)
{
    const RfwHandle handle = processHandle();
    kdRegisterMallocZol(failingMalloc);
    // Picked by position: it has to stay the row in which an operation would run if the copy could
    // be made.
    const Matrix& m = kCopyMatrix[5]; // flip and overlap stage the source
    Records records(m, recordCopy<0>, recordCopy<1>, recordCopy<2>);
    OneEntryDatabase one(m, records, 'c');
    Pair pair(true);
    Opts opts = plainOpts();
    opts.vFlip = 1;
    g_calls.clear();
    TracedLog log;
    // Raised only around the request, so that setting up the test and checking it still get their
    // memory.
    g_failAllocations = true;
    EXPECT_EQ(rasterCopyRequest(one.db, handle, &pair.src, &pair.dst, &opts), kRfwNoOperation);
    g_failAllocations = false;
    // The operation must not be run on the overlapping source as a fallback.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(log.contains("Ran out of memory staging the source of a raster op"));
}

// Through the real database: a flipped blend onto a destination one row
// below its source in the same buffer gives what separate buffers give.
TEST(RasterFwChooser, FlippedOverlappingBlendReadsTheSourceAsItWas)
{
    const RfwHandle handle = processHandle();
    const uint32_t w = 13, h = 5;
    // Six rows of 13 pixels: the source is rows 0 to 4 and the destination rows 1 to 5, so four
    // rows are shared.
    std::vector<uint8_t> bytes = patterned((w * (h + 1)) * 4, 5);
    std::vector<uint32_t> buffer(w * (h + 1));
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    // Separate copies of the two ranges. The first blend works on these and leaves `buffer`
    // untouched for the second, and its result in `dst` is the expected one.
    std::vector<uint32_t> src(buffer.begin(), buffer.begin() + w * h);
    std::vector<uint32_t> dst(buffer.begin() + w, buffer.end());
    Opts opts = plainOpts();
    opts.vFlip = 1;
    BlendOpts blendOpts{1, 0, 1, 0};
    BitMap s{kBitmapTypeArgb8888Premultiplied, w, h, src.data(), w * 4};
    BitMap d{kBitmapTypeArgb8888Premultiplied, w, h, dst.data(), w * 4};
    ASSERT_EQ(ZolRasterFwBlend(handle, &s, &d, &blendOpts, &opts), kRfwDone);
    // The same request again, now on the shared buffer. Flipped, destination row 0 is buffer row 1
    // and reads buffer row 4, while destination row 3 is buffer row 4 and reads buffer row 1. Each
    // overwrites what the other needs, so no order of rows works without a copy of the source.
    s.pixels = buffer.data();
    d.pixels = buffer.data() + w;
    ASSERT_EQ(ZolRasterFwBlend(handle, &s, &d, &blendOpts, &opts), kRfwDone);
    EXPECT_EQ(std::vector<uint32_t>(buffer.begin() + w, buffer.end()), dst);
}

} // namespace
