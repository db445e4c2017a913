/*
 * Checks the table that gives surfaces and contexts their handles. A handle is the slot shifted
 * left by 8 with a generation from 1 to 255 in the low byte; surfaces start at slot 0, contexts at
 * slot 1024, and the last slot is 1279. The tests add records, cast handles back and remove them,
 * comparing exact handle values and log lines. These values depend on which slots were used
 * before, so the fixture empties the table around each test.
 */
#include "EglTestSupport.h"

#include <memory>

namespace {

class EglTrackerTest : public EglTest {
protected:
    void SetUp() override
    {
        // The table is cleared after the base setup, so that the first surface gets handle 1
        // whatever ran before.
        EglTest::SetUp();
        eglClearTrackerDB();
    }
    void TearDown() override
    {
        // The records are locals of the test bodies and are gone by now, so their slots are
        // emptied before the base teardown can work with the layer.
        eglClearTrackerDB();
        EglTest::TearDown();
    }

    std::string hex(uint32_t value)
    {
        // Ten characters and the terminator fit. The eight padded digits match the way the tracker
        // prints pointers and handles.
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", value);
        return text;
    }
};

TEST_F(EglTrackerTest, FirstHandlesAndGenerationsOnReuse)
{
    EglTrackedRecord surface{};
    EglTrackedRecord context{};
    EXPECT_EQ(eglAddSurfaceToDB(&surface), 1u);
    EXPECT_EQ(surface.handle, 1u);
    // The first context slot is 1024, and 1024 << 8 | 1 is 0x40001.
    EXPECT_EQ(eglAddContextToDB(&context), 0x40001u);
    EXPECT_EQ(context.handle, 0x40001u);
    EXPECT_EQ(eglCastSurface(1), &surface);
    EXPECT_EQ(eglCastContext(0x40001), &context);
    EXPECT_EQ(eglSurfaceHandleOf(&surface), 1u);
    EXPECT_EQ(eglContextHandleOf(&context), 0x40001u);
    EXPECT_TRUE(logged(3, "eglAddItemToDB : added " + hex(eglWordOf(&surface)) + ". returning 0x00000001"));

    eglRemoveItemFromDB(1);
    EXPECT_TRUE(logged(3, "eglRemoveItemFromDB : removing 0x00000001"));
    EglTrackedRecord next{};
    // Slot 0 is used again but its generation moves on to 2, so the old handle 1 no longer matches
    // and its cast below answers null instead of the new record.
    EXPECT_EQ(eglAddSurfaceToDB(&next), 2u);
    m_log->clear();
    EXPECT_EQ(eglCastSurface(1), nullptr);
    EXPECT_TRUE(logged(0, "eglwarn: eglCastTrackerItem : cannot cast 0x00000001. item not found in db"));
    EXPECT_EQ(eglCastSurface(2), &next);

    // A kind never casts as the other.
    EXPECT_EQ(eglCastContext(2), nullptr);
    EXPECT_EQ(eglCastSurface(0x40001), nullptr);
    // The general cast does not look at the kind and accepts a handle of either.
    EXPECT_EQ(eglCastTrackerItem(0x40001), &context);
    EXPECT_EQ(eglCastTrackerItem(0), nullptr);
}

TEST_F(EglTrackerTest, TheGenerationWrapsFrom255To1)
{
    EglTrackedRecord record{};
    uint32_t handle = 0;
    // Each round uses slot 0 again, so the handles run from 1 to 255. The next is 1, not 0: in
    // slot 0 a generation of 0 would give the handle 0, which stands for failure.
    for (int i = 0; i < 255; ++i) {
        handle = eglAddSurfaceToDB(&record);
        eglRemoveItemFromDB(handle);
    }
    EXPECT_EQ(handle, 0xFFu);
    EXPECT_EQ(eglAddSurfaceToDB(&record), 1u);
}

TEST_F(EglTrackerTest, TheRegionsOverflow)
{
    std::vector<EglTrackedRecord> surfaces(1024);
    // Only 1023 of the 1024 surface slots can be filled, the last handle being 1022 << 8 | 1. The
    // next add answers 0.
    for (size_t i = 0; i < 1023; ++i)
        ASSERT_EQ(eglAddSurfaceToDB(&surfaces[i]), static_cast<uint32_t>(i << 8 | 1)) << i;
    m_log->clear();
    EXPECT_EQ(eglAddSurfaceToDB(&surfaces[1023]), 0u);
    EXPECT_TRUE(logged(0, "eglAddItemToDB : trackerDB overflow. returning NULL"));

    std::vector<EglTrackedRecord> contexts(256);
    // The full surface region does not affect the contexts. They fill 255 slots, up to slot 1278
    // with handle 0x4FE01.
    for (size_t i = 0; i < 255; ++i)
        ASSERT_EQ(eglAddContextToDB(&contexts[i]), static_cast<uint32_t>((1024 + i) << 8 | 1)) << i;
    m_log->clear();
    EXPECT_EQ(eglAddContextToDB(&contexts[255]), 0u);
    EXPECT_TRUE(logged(0, "eglAddItemToDB : trackerDB overflow. returning NULL"));
    EXPECT_EQ(eglCastContext(0x4FE01), &contexts[254]);
}

TEST_F(EglTrackerTest, HandlesFrom0x50000UpCastThroughTheLastSlot)
{
    // 0x50000 >> 8 is 1280, the first slot out of bounds. Such handles are sent to slot 1279,
    // which is empty here, so the cast answers null.
    for (uint32_t handle : {0x50000u, 0x4FFFFu + 1, 0x12345678u}) {
        m_log->clear();
        EXPECT_EQ(eglCastTrackerItem(handle), nullptr) << handle;
        EXPECT_TRUE(logged(0, "eglwarn: generated index (" + std::to_string(handle >> 8) +
                                  ") is out of trackerDB bounds [0,1279]. defaulting to 1279"));
        EXPECT_EQ(trackerSlotOfHandle(handle), 1279u);
    }
    // The highest slot within bounds, 1279, is reached directly.
    EXPECT_EQ(trackerSlotOfHandle(0x4FF01), 0x4FFu);
}

TEST_F(EglTrackerTest, RemovingTwiceWarnsAndChangesNothing)
{
    EglTrackedRecord record{};
    const uint32_t handle = eglAddSurfaceToDB(&record);
    eglRemoveItemFromDB(handle);
    m_log->clear();
    eglRemoveItemFromDB(handle);
    EXPECT_TRUE(logged(0, "eglwarn: eglRemoveItemFromDB : item 0x00000001 not in database. maybe you already "
                          "removed it?"));
    // The slot's last handle stays: the next item takes generation 2.
    EXPECT_EQ(eglAddSurfaceToDB(&record), 2u);
    // Handle 7 is slot 0 with generation 7, but the slot holds generation 2. The removal compares
    // the whole handle and leaves the live record alone.
    eglRemoveItemFromDB(7);
    EXPECT_TRUE(logged(0, "eglwarn: eglRemoveItemFromDB : item 0x00000007 not in database. maybe you already "
                          "removed it?"));
    EXPECT_EQ(eglCastSurface(2), &record);
}

TEST_F(EglTrackerTest, RegionWarnings)
{
    EglTrackedRecord record{};
    // Equal bounds leave no slot to search, so nothing is added and slot 0 stays free for the next
    // call.
    EXPECT_EQ(eglAddItemToDB(&record, 5, 5), 0u);
    EXPECT_TRUE(logged(0, "eglwarn: minRegion (5) is >= maxRegion (5). eglAddItemToDB returning early, " +
                              hex(eglWordOf(&record)) + " will not be added to tracker"));
    // The lower bound falls back to 0, below the upper bound 3, so the record lands in slot 0 with
    // handle 1.
    EXPECT_EQ(eglAddItemToDB(&record, 2000, 3), 1u);
    EXPECT_TRUE(logged(0, "eglwarn: minRegion (2000) is outside of trackerDB bounds [0,1279]. defaulting to 0"));
    // The upper bound falls back to 1279, which leaves slot 1278 to be used.
    EXPECT_EQ(eglAddItemToDB(&record, 1278, 5000), (1278u << 8) | 1);
    EXPECT_TRUE(logged(0, "eglwarn: maxRegion (5000) is outside of trackerDB bounds [0,1279]. defaulting to 1279"));
    EXPECT_EQ(eglAddItemToDB(nullptr, 0, 10), 0u);
    EXPECT_TRUE(logged(0, "eglAddItemToDB : cannot add null item"));
}

TEST_F(EglTrackerTest, WithTheTrackerOffHandlesArePointers)
{
    trackerEnabled = 0;
    EglTrackedRecord record{};
    // With the tracker off, 0 from an add is no failure: the handle is then the record's own
    // pointer word.
    EXPECT_EQ(eglAddSurfaceToDB(&record), 0u);
    const uint32_t pointer = eglWordOf(&record);
    EXPECT_EQ(eglSurfaceHandleOf(&record), pointer);
    m_log->clear();
    // Not even a warning is logged for a handle that was never added.
    eglRemoveItemFromDB(5);
    EXPECT_TRUE(texts().empty());
    trackerEnabled = 1;
    EXPECT_EQ(eglSurfaceHandleOf(nullptr), 0u);
}

TEST_F(EglTrackerTest, TheDumpListsUsedSlots)
{
    EglTrackedRecord surface{};
    EglTrackedRecord context{};
    eglAddSurfaceToDB(&surface);
    eglAddContextToDB(&context);
    m_log->clear();
    eglDumpTrackerDB();
    const std::vector<std::string> lines = texts();
    // The whole dump is compared in order. Two of the 1280 slots are used, which leaves the 1278
    // in the last line.
    const std::vector<std::string> expected = {
        "the tracker db contents are as listed below:",
        "Following items are IDs to EGLSurfaces",
        "index 0:",
        "    pointer: " + hex(eglWordOf(&surface)),
        "    id: 0x00000001",
        "    counter: 1",
        "End of EGLSurfaces",
        "Following items are IDs to EGLContexts",
        "index 1024:",
        "    pointer: " + hex(eglWordOf(&context)),
        "    id: 0x00040001",
        "    counter: 1",
        "End of EGLContexts",
        "end of db contents. 1278 skipped empty elements",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(EglTrackerTest, StartUpEmptiesTheTracker)
{
    EglTrackedRecord record{};
    eglAddSurfaceToDB(&record);
    eglRemoveItemFromDB(1);
    eglInitZol();
    // Start-up forgets the generations as well; otherwise slot 0 would now give handle 2.
    EXPECT_EQ(eglAddSurfaceToDB(&record), 1u);
}

} // namespace
