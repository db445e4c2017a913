// The OpenGL ES dispatch table and the public OpenGL ES thunks.
#include "egl/Gles.h"

#include "Trace.h"

#include "egl/Egl.h"
#include "gpukit/KitCalls.h"
#include "gpukit/KitEntries.h"
#include "util/Log.h"

#include <type_traits>

// Routes public OpenGL ES calls to the vendor entry that fits the current context's API. Each
// thunk asks for the current API row on each call and indexes the table with it and its own fixed
// slot, so a context switch needs no table change. Row 0 stands for no context, and slots outside
// a row's ranges stay null; both make a thunk return zero. The two EGL image functions use a small
// table of their own. initGlDispatch must run first, since until then the tables hold only nulls.
void* GlDispatchTable[kGlDispatchRows][kGlDispatchSlots];
void* GlEglImageTable[2];

namespace {

constexpr int kEs1Row = 1;
constexpr int kEs2Row = 2;

struct SlotRange {
    int first;
    int last; // inclusive
};

// The slots each row's API has.
constexpr SlotRange kEs1Slots[] = {{0, 100}, {102, 156}};
// Both ends count, so {14, 14} fills one slot, while slots 15 to 51 stay null in this row.
constexpr SlotRange kEs2Slots[] = {{14, 14}, {52, 52}, {76, 76}, {79, 79}, {102, 145}, {147, 240}};

template <size_t N>
void fillRow(int row, const SlotRange (&ranges)[N])
{
    for (const SlotRange& range : ranges)
        for (int slot = range.first; slot <= range.last; ++slot)
            GlDispatchTable[row][slot] = gpukitGlEntry(row, slot);
}

// Calls the current row's entry of the slot with the arguments as they
// came; an empty slot or row 0 answers 0 without a call.
template <int Slot, typename Result, typename... Arguments>
Result glThunk(Arguments... arguments)
{
    static_assert(Slot >= 0 && Slot < kGlDispatchSlots);
    const int row = eglGetCurrentApiIndex();
    void* entry = row > 0 && row < kGlDispatchRows ? GlDispatchTable[row][Slot] : nullptr;
    if (entry == nullptr || entry == reinterpret_cast<void*>(&glNoContextStub)) {
        if constexpr (std::is_void_v<Result>)
            return;
        else
            return Result{};
    }
    // The pointer type is rebuilt from Result and Arguments and nothing checks it against the
    // entry, so a thunk must name the exact parameter types.
    return reinterpret_cast<Result (*)(Arguments...)>(entry)(arguments...);
}

} // namespace

#include "GlThunks.inc"

extern "C" int glNoContextStub()
{
    return 0;
}

extern "C" void initGlDispatch()
{
    // Clearing first keeps slots outside the ranges null even when this runs again.
    for (auto& row : GlDispatchTable)
        for (void*& slot : row)
            slot = nullptr;
    for (void*& slot : GlDispatchTable[0])
        slot = reinterpret_cast<void*>(&glNoContextStub);
    fillRow(kEs1Row, kEs1Slots);
    fillRow(kEs2Row, kEs2Slots);
    GlEglImageTable[0] = reinterpret_cast<void*>(&qcgl2_glEGLImageTargetTexture2DOES);
    GlEglImageTable[1] = reinterpret_cast<void*>(&qcgl2_glEGLImageTargetRenderbufferStorageOES);
}

namespace {

void eglImageTarget(int index, const char* name, GLenum target, GLeglImageOES image)
{
    void* entry = GlEglImageTable[index];
    // Only the ES 2 row may use these entries; with any other row the call is dropped and logged
    // at level 0.
    if (eglGetCurrentApiIndex() == kEs2Row && entry != nullptr) {
        reinterpret_cast<void (*)(GLenum, GLeglImageOES)>(entry)(target, image);
        return;
    }
    logPrint(0, "%s: no vendor function", name);
}

void traceImageTarget(const char* name, GLenum target, GLeglImageOES image)
{
    if (apiTraceFlag(TraceApi::Gl) != 0)
        logPrint(apiTraceLevel(TraceApi::Gl), "%s:  target: 0x%08x  image: 0x%08" PRIxPTR, name, target,
                 reinterpret_cast<uintptr_t>(image));
}

} // namespace

extern "C" void glEGLImageTargetTexture2DOES(GLenum target, GLeglImageOES image)
{
    traceImageTarget("glEGLImageTargetTexture2DOES", target, image);
    eglImageTarget(0, "glEGLImageTargetTexture2DOES", target, image);
}

extern "C" void glEGLImageTargetRenderbufferStorageOES(GLenum target, GLeglImageOES image)
{
    traceImageTarget("glEGLImageTargetRenderbufferStorageOES", target, image);
    eglImageTarget(1, "glEGLImageTargetRenderbufferStorageOES", target, image);
}
