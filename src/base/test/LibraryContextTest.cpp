/*
 * Checks the process-wide context: its registry of objects by id, its names, hooks, allocator
 * switch, memory limit and leak check, and the fatal error path. The fixture tests run against one
 * shared context, so each ends with a shutdown that empties the registry and the names. Tests that
 * install a hook or an allocator put the old one back themselves. The death tests run their
 * statement in a child process, so a handler set there does not reach the other tests.
 */
#include "base/LibraryContext.h"
#include "PoolAllocator.h"
#include "base/Status.h"

#include "FatalTrap.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

// Data() is null for an empty TString, so empty text is answered without using the pointer.
std::u16string Text(const TStringBase& s)
{
    return s.Length() == 0 ? std::u16string() : std::u16string(s.Data(), static_cast<size_t>(s.Length()));
}

class LibraryContextTest : public ::testing::Test {
protected:
    void TearDown() override { ShutdownLibraryContext(); }
};

TEST_F(LibraryContextTest, TheContextAnswersForItsOwnIdAndRefusesToStoreIt)
{
    TLibraryContext* context = LibraryContextInstance();
    EXPECT_EQ(LibraryContextGet(kContextId), context);
    int object = 0;
    EXPECT_EQ(LibraryContextSet(kContextId, &object), kStatusInvalidArgument);
    EXPECT_EQ(LibraryContextGet(kContextId), context);
    // The context answers for its own id without a registry entry, so the count stays 0 even after
    // the lookups and the refused Set.
    EXPECT_EQ(context->RegistryCount(), 0);
    EXPECT_EQ(context->Limit(), 0x3af000);
}

TEST_F(LibraryContextTest, SettingAnIdTwiceKeepsOneEntryWithTheSecondObject)
{
    // These are locals, already gone when TearDown shuts the context down, so the registry must
    // hold bare pointers and neither free nor read the objects.
    int first = 1, second = 2, other = 3;
    EXPECT_EQ(LibraryContextGet(kFontEngineId), nullptr);
    ASSERT_EQ(LibraryContextSet(kFontEngineId, &first), kStatusSuccess);
    ASSERT_EQ(LibraryContextSet(kFontEngineId, &second), kStatusSuccess);
    ASSERT_EQ(LibraryContextSet(kGraphicsCoreId, &other), kStatusSuccess);
    // Three Set calls leave two entries, because the second one replaced the object of an existing
    // id.
    EXPECT_EQ(LibraryContextInstance()->RegistryCount(), 2);
    EXPECT_EQ(LibraryContextGet(kFontEngineId), &second);
    EXPECT_EQ(LibraryContextGet(kGraphicsCoreId), &other);
    EXPECT_EQ(LibraryContextGet(0x1000002), nullptr);
}

TEST_F(LibraryContextTest, ShutdownEmptiesRegistryAndNamesButTheContextStays)
{
    // Baseline for the check after shutdown: the registry entry and both names take memory from
    // the context, and all of it must come back.
    const int32_t before = LibraryContextInstance()->InUse();
    int object = 0;
    ASSERT_EQ(LibraryContextSet(0x1000001, &object), kStatusSuccess);
    ASSERT_EQ(SetContextName("velm"), kStatusSuccess);
    ASSERT_EQ(SetContextName8("velm8"), kStatusSuccess);
    EXPECT_EQ(Text(LibraryContextInstance()->Name()), u"velm");
    EXPECT_STREQ(GetContextName8(), "velm8");
    ShutdownLibraryContext();
    EXPECT_EQ(LibraryContextGet(0x1000001), nullptr);
    EXPECT_EQ(LibraryContextInstance()->Name().Length(), 0);
    EXPECT_EQ(GetContextName8(), nullptr);
    EXPECT_EQ(LibraryContextInstance()->InUse(), before);
    // Still usable.
    ASSERT_EQ(LibraryContextSet(0x1000001, &object), kStatusSuccess);
    EXPECT_EQ(LibraryContextGet(0x1000001), &object);
}

TEST_F(LibraryContextTest, NamesReplaceAndAcceptNull)
{
    ASSERT_EQ(SetContextName8("first"), kStatusSuccess);
    ASSERT_EQ(SetContextName8("2nd"), kStatusSuccess);
    EXPECT_STREQ(GetContextName8(), "2nd");
    ASSERT_EQ(SetContextName8(nullptr), kStatusSuccess);
    EXPECT_EQ(GetContextName8(), nullptr);
    ASSERT_EQ(SetContextName("caf\xE9"), kStatusSuccess); // 8-bit text widens byte by byte
    // The lone byte 0xE9 is malformed as UTF-8, so getting U+00E9 shows that the name was widened
    // and not decoded.
    EXPECT_EQ(Text(LibraryContextInstance()->Name()), u"caf\u00E9");
    ASSERT_EQ(SetContextName(nullptr), kStatusSuccess);
    EXPECT_EQ(LibraryContextInstance()->Name().Length(), 0);
}

void HandlerA(int32_t, const char*, int32_t)
{
}
void HookA(const char*)
{
}

// Each setter hands back the hook it replaces, which is what lets FatalTrap save and restore the
// handler. The first checks expect null, so any other test that installs a hook in this process
// must remove it again.
TEST_F(LibraryContextTest, HooksReturnThePreviousOne)
{
    EXPECT_EQ(GetFatalHandler(), nullptr);
    EXPECT_EQ(SetFatalHandler(HandlerA), nullptr);
    EXPECT_EQ(GetFatalHandler(), &HandlerA);
    EXPECT_EQ(SetFatalHandler(nullptr), &HandlerA);
    EXPECT_EQ(GetContextHook(), nullptr);
    EXPECT_EQ(SetContextHook(HookA), nullptr);
    EXPECT_EQ(SetContextHook(nullptr), &HookA);
}

TEST_F(LibraryContextTest, MemAllocUsesTheInstalledAllocator)
{
    TLibraryContext* context = LibraryContextInstance();
    EXPECT_EQ(GetContextAllocator(), context);
    alignas(16) static unsigned char storage[4096];
    TPoolAllocator pool(storage, sizeof storage);
    EXPECT_EQ(SetContextAllocator(&pool), context);
    void* p = MemAlloc(100);
    void* q = MemAllocBuffer(10);
    EXPECT_GE(static_cast<unsigned char*>(p), storage);
    EXPECT_LT(static_cast<unsigned char*>(p), storage + sizeof storage);
    // The pool counts whole blocks, not requested bytes: 100 bytes take 128 and 10 bytes take 32.
    EXPECT_EQ(pool.InUse(), 128 + 32);
    // Both blocks go back while the pool is still installed, since MemFree hands a pointer to the
    // current allocator, not to the one that made it.
    MemFree(p);
    MemFreeBuffer(q);
    EXPECT_EQ(pool.InUse(), 0);
    EXPECT_EQ(SetContextAllocator(nullptr), &pool); // null puts the context back
    EXPECT_EQ(GetContextAllocator(), context);
    MemFree(nullptr);
    MemFreeBuffer(nullptr);
}

TEST_F(LibraryContextTest, TheDefaultAllocatorKeepsItsLimit)
{
    TLibraryContext* context = LibraryContextInstance();
    const int32_t before = context->InUse();
    // One byte more than what is left under the limit is refused; the request below for exactly
    // the remainder succeeds and leaves no room even for 1 byte.
    EXPECT_EQ(MemAlloc(0x3af000 - before + 1), nullptr);
    EXPECT_EQ(MemAlloc(-1), nullptr);
    EXPECT_EQ(context->InUse(), before);
    void* p = MemAlloc(0x3af000 - before);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(MemAlloc(1), nullptr);
    // Library objects report exhaustion with a null `new`.
    EXPECT_EQ(new TString, nullptr);
    // Has to be freed here, because the context is shared and later tests would find it full.
    MemFree(p);
    EXPECT_EQ(context->InUse(), before);
}

TEST_F(LibraryContextTest, LeakCheckTreatsEverythingReachableFromTheContextAsLive)
{
    alignas(16) static unsigned char storage[8192];
    TPoolAllocator pool(storage, sizeof storage);
    TAllocator* previous = SetContextAllocator(&pool);
    void* registered = MemAlloc(48);
    ASSERT_EQ(LibraryContextSet(kGraphicsCoreId, registered), kStatusSuccess); // node and entry in the pool
    ASSERT_EQ(SetContextName("held by the context"), kStatusSuccess);
    {
        // Turns the fatal call into an exception, so the test can go on after a reported leak.
        FatalTrap trap;
        // The pool now holds the registered block, its registry entry and the name; all are
        // reachable from the context, so none counts as lost.
        EXPECT_NO_THROW(LibraryContextCheckLeaks());
        // No registry entry or name refers to this block, only a local variable, so the check must
        // report it.
        void* lost = MemAlloc(16);
        try {
            LibraryContextCheckLeaks();
            ADD_FAILURE() << "the lost block was not reported";
        } catch (const FatalCall& call) {
            EXPECT_EQ(call.code, kLeakFatalCode);
            EXPECT_EQ(call.line, kLeakFatalLine);
        }
        MemFree(lost);
    }
    // Must run before the allocator is switched back, as the entry and the name were allocated
    // from the pool. Shutdown does not free the registered object itself, so the test does that
    // next.
    ShutdownLibraryContext(); // frees the registry entry and the name into the pool
    MemFree(registered);
    EXPECT_EQ(pool.InUse(), 0);
    SetContextAllocator(previous);
}

TEST_F(LibraryContextTest, AContextCanBeBuiltInCallerStorage)
{
    // Uses placement new, so this second context is separate from the process-wide one and starts
    // as its own allocator.
    alignas(TLibraryContext) unsigned char storage[sizeof(TLibraryContext)];
    auto* context = new (storage) TLibraryContext();
    EXPECT_EQ(context->Allocator(), context);
    EXPECT_EQ(context->Limit(), kContextMemoryLimit);
    EXPECT_EQ(context->InUse(), 0);
    EXPECT_EQ(context->Name8(), nullptr);
    EXPECT_EQ(context->RegistryCount(), 0);
    EXPECT_EQ(context->GetFatalHandler(), nullptr);
    EXPECT_EQ(context->Get(kContextId), context);
    void* p = context->Alloc(10);
    // A request for 10 bytes is accounted as 12.
    EXPECT_EQ(context->InUse(), 12);
    context->Free(p);
    // The storage is a local array, so the destructor is called directly; delete would also pass
    // the address to MemFree.
    context->~TLibraryContext();
}

void PrintingHandler(int32_t code, const char* file, int32_t line)
{
    std::fprintf(stderr, "fatal %d at %s:%d\n", code, file, line);
}

// The handler prints and returns, and the process must still end by SIGABRT. The expected text is
// matched against the child's stderr.
TEST(FatalErrorDeathTest, CallsTheHandlerThenAborts)
{
    EXPECT_EXIT(
        {
            SetFatalHandler(PrintingHandler);
            FatalError(7, "font.cpp", 12);
        },
        ::testing::KilledBySignal(SIGABRT), "fatal 7 at font.cpp:12");
}

TEST(FatalErrorDeathTest, AbortsWithoutAHandler)
{
    // The child inherits the parent's handler, so this covers the case without one only while
    // other tests restore what they install.
    EXPECT_EXIT(FatalError(1, "x", 1), ::testing::KilledBySignal(SIGABRT), "");
}

TEST(FatalErrorDeathTest, APoolLeakEndsTheProcess)
{
    // The 8-byte block is never freed, so the check goes through the fatal path. The pattern
    // allows any prefix before the file name, since the printed path can depend on the build.
    EXPECT_EXIT(
        {
            SetFatalHandler(PrintingHandler);
            alignas(16) static unsigned char storage[256];
            TPoolAllocator pool(storage, sizeof storage);
            pool.Alloc(8);
            pool.CheckLeaks(nullptr, 0);
        },
        ::testing::KilledBySignal(SIGABRT), "fatal -2 at .*base/FatalError.h:140");
}

} // namespace
