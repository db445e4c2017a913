/*
 * Checks the kit's entries in three ways: which dispatch slots of each OpenGL ES row hold an
 * entry, how a call's arguments are recorded, and which entries send the command stream to the
 * device. The call log and the device simulator outlive a single test, so a test clears the one it
 * reads before making the calls it checks.
 */
#include "KitTestSupport.h"

#include "gpukit/KitCalls.h"
#include "gpukit/KitEntries.h"
#include "gpukit/QcEgl.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/GraphicsDevice.h"
#include "platform/GraphicsDeviceSimulator.h"

#include <gtest/gtest.h>

#include <set>

namespace {

std::set<int> slots(std::initializer_list<std::pair<int, int>> ranges)
{
    std::set<int> out;
    for (auto [first, last] : ranges)
        for (int slot = first; slot <= last; ++slot)
            out.insert(slot);
    return out;
}

TEST(KitEntriesTest, TheRowsFillTheirSlots)
{
    // Both ends of a range count: row 1 fills 101 + 55 = 156 slots and leaves 101 and 157 to 248
    // empty.
    const std::set<int> row1 = slots({{0, 100}, {102, 156}});
    const std::set<int> row2 = slots({{14, 14}, {52, 52}, {76, 76}, {79, 79}, {102, 145}, {147, 240}});
    for (int slot = 0; slot < kGpuKitGlSlots; ++slot) {
        EXPECT_EQ(gpukitGlEntry(1, slot) != nullptr, row1.count(slot) == 1) << slot;
        EXPECT_EQ(gpukitGlEntry(2, slot) != nullptr, row2.count(slot) == 1) << slot;
    }
    EXPECT_EQ(gpukitGlEntry(0, 0), nullptr);
    // Slot 249 equals kGpuKitGlSlots, the first one past the end.
    EXPECT_EQ(gpukitGlEntry(1, 249), nullptr);
    EXPECT_EQ(gpukitGlEntry(1, 128), reinterpret_cast<void*>(&qcgl1_glFlush));
    EXPECT_EQ(gpukitGlEntry(2, 240), reinterpret_cast<void*>(&qcgl2_glVertexAttribPointer));
}

TEST(KitEntriesTest, EveryCallIsRecordedWithItsArgumentBits)
{
    gpukitClearCalls();
    // Goes through the dispatch slot rather than the named entry, so the pointer from the table is
    // shown to record as well.
    auto alphaFunc = reinterpret_cast<void (*)(GLenum, GLclampf)>(gpukitGlEntry(1, 0));
    alphaFunc(0x0207, 0.5f);
    qcgl2_glUniform4f(3, 1.0f, -2.0f, 0.25f, 8.0f);
    const GLfloat matrix[16] = {};
    // The count -1 must be recorded as 0xFFFFFFFF, zero-extended from 32 bits and not
    // sign-extended to 64. The matrix is recorded by address, not by its values.
    qcgl2_glUniformMatrix4fv(-1, 1, 1, matrix);
    qcgl1_glColor4ub(1, 2, 3, 255);
    EXPECT_EQ(qcvg_vgGeti(0x1100), 0);
    qcvg_vgSeti(0x1100, -1);
    EXPECT_EQ(qcvgu_vguLine(7, 0.0f, 1.0f, 2.0f, 3.0f), VGU_NO_ERROR);
    EXPECT_EQ(qcgl2_glGetError(), GL_NO_ERROR);
    EXPECT_EQ(qcgl1_glGetString(0x1F00), nullptr);

    const std::vector<KitCall> expected = {
        {KitApi::Gles1, "glAlphaFunc", {0x0207, 0x3F000000}},
        {KitApi::Gles2, "glUniform4f", {3, 0x3F800000, 0xC0000000, 0x3E800000, 0x41000000}},
        {KitApi::Gles2, "glUniformMatrix4fv", {0xFFFFFFFF, 1, 1, reinterpret_cast<uintptr_t>(matrix)}},
        {KitApi::Gles1, "glColor4ub", {1, 2, 3, 255}},
        {KitApi::Vg, "vgGeti", {0x1100}},
        {KitApi::Vg, "vgSeti", {0x1100, 0xFFFFFFFF}},
        {KitApi::Vgu, "vguLine", {7, 0, 0x3F800000, 0x40000000, 0x40400000}},
        {KitApi::Gles2, "glGetError", {}},
        {KitApi::Gles1, "glGetString", {0x1F00}},
    };
    EXPECT_EQ(gpukitCalls(), expected);
    gpukitClearCalls();
    EXPECT_TRUE(gpukitCalls().empty());
}

TEST(KitEntriesTest, FlushAndFinishSubmitTheCommandStream)
{
    graphicsDeviceSimulator().reset();
    EGLDisplay display = qceglGetDisplay(0);
    // Before initialising there is nothing to submit to.
    qcgl1_glFlush();
    EXPECT_TRUE(graphicsDeviceSimulator().requests().empty());
    ASSERT_EQ(qceglInitialize(display, nullptr, nullptr), EGL_TRUE);
    // Drops the requests made by initialising, so that only those of the calls below are looked
    // at.
    graphicsDeviceSimulator().clearRequests();
    qcgl1_glFlush();
    qcgl2_glFinish();
    qcvg_vgFlush();
    qcvg_vgFinish();
    // A fifth call that must not submit: the count stays at 4.
    qcgl2_glClear(0x4000);
    unsigned submissions = 0;
    for (const GraphicsRequest& request : graphicsDeviceSimulator().requests())
        submissions += request.command == static_cast<uint32_t>(GraphicsCommand::CmdstreamIssueIbCmds) ? 1 : 0;
    EXPECT_EQ(submissions, 4u);
    EXPECT_EQ(qceglTerminate(display), EGL_TRUE);
}

} // namespace
