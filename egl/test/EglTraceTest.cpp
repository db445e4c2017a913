// The trace wrappers of the public OpenVG, VGU, EGL and OpenGL ES functions:
// silent with tracing off, also when the call fails; with tracing on, the
// argument lines, one call and one result line; glGetError's single line;
// the device's trace word switching tracing on for the next call; the
// OpenVG array checks and the path-data decoding.
#include "EglTestSupport.h"

#include "EglContext.h"
#include "Trace.h"

#include "egl/Gles.h"
#include "egl/Vg.h"
#include "eglport/ApiTraceSwitches.h"
#include "gpukit/KitCalls.h"
#include "gpukit/KitVgError.h"
#include "kd/Kd.h"

#include <functional>

namespace {

// Each test starts with an initialised display, no context made current, tracing off and an empty
// list of kit calls, so whatever a test counts comes from its own calls.
class EglTraceTest : public EglTest {
protected:
    void SetUp() override
    {
        // The base goes first: it creates the log capture that linesOf reads and resets the layer
        // that initialized() then starts up.
        EglTest::SetUp();
        setApiTraceLevel(0);
        m_display = initialized();
        gpukitClearCalls();
    }
    void TearDown() override
    {
        // Both switches go back before the base teardown, because that still calls eglTerminate
        // before it resets the simulator, and a trace word left at 1 would still be there for that
        // call.
        setApiTraceLevel(0);
        graphicsDeviceSimulator().setTraceWord(0);
        EglTest::TearDown();
    }
    // The lines a call logs.
    std::vector<LogLine> linesOf(const std::function<void()>& call)
    {
        // The capture is never cleared here. The lines of the call are those past the old count:
        // with 12 lines before and 14 after, the last two are returned. A call that cleared m_log
        // would break this slicing.
        const size_t before = m_log->lines().size();
        call();
        const std::vector<LogLine> all = m_log->lines();
        return {all.begin() + static_cast<long>(before), all.end()};
    }
    static std::vector<std::string> textsOf(const std::vector<LogLine>& lines)
    {
        std::vector<std::string> texts;
        for (const LogLine& line : lines)
            texts.push_back(line.text);
        return texts;
    }
    // Counts since the last gpukitClearCalls, which SetUp makes once, so a test that wants the
    // calls of one step must clear the list itself first.
    size_t kitCalls(const std::string& name) const
    {
        size_t n = 0;
        for (const KitCall& call : gpukitCalls())
            n += call.name == name ? 1 : 0;
        return n;
    }
    EGLDisplay m_display = EGL_NO_DISPLAY;
};

const EGLSurface kNoSuchSurface = reinterpret_cast<EGLSurface>(0x77);

// One wrapped call with the lines its wrapper must log. The same table serves both directions:
// each line is expected zero times with tracing off and exactly once with it on.
struct TracedCall {
    const char* name;
    std::function<void()> call;
    std::vector<std::string> traced; // the wrapper's lines with tracing on
};

// The lambdas run after this function has returned, so they capture the display by value.
std::vector<TracedCall> tracedCalls(EGLDisplay display)
{
    // The entries run in order and without a current context, which is why vgGeti is expected to
    // answer 0 although vgSeti passed 5 just before. The eglSwapBuffers entry spells out the
    // display's handle, so it holds only for the display initialized() returns. Only lines of the
    // wrappers belong here; a line that a lower layer logs by itself would fail the test with
    // tracing off.
    return {
        {"eglSwapBuffers on no surface",
         [display] { eglSwapBuffers(display, kNoSuchSurface); },
         {"eglSwapBuffers: dpy: 0x36360000  surface: 0x00000077",
          "eglSwapBuffers failed: eglGetError = EGL_BAD_SURFACE"}},
        {"eglGetCurrentContext without one",
         [] { eglGetCurrentContext(); },
         {"eglGetCurrentContext:", "eglGetCurrentContext returned: (context) EGL_NO_CONTEXT"}},
        {"eglQuerySurface on no surface",
         [display] {
             EGLint value = 0;
             eglQuerySurface(display, kNoSuchSurface, EGL_WIDTH, &value);
         },
         {"eglQuerySurface failed: eglGetError = EGL_BAD_SURFACE"}},
        {"eglBindAPI",
         [] { eglBindAPI(EGL_OPENVG_API); },
         {"eglBindAPI: api: 0x30a1", "eglBindAPI returned: (bool) 1"}},
        {"vgSeti", [] { vgSeti(VG_CLEAR_COLOR, 5); }, {"vgSeti: type: 0x1121, value: 5", "vgSeti returned"}},
        {"vgGeti", [] { vgGeti(VG_CLEAR_COLOR); }, {"vgGeti: type: 0x1121", "vgGeti returned: 0"}},
        {"vgSetiv without values",
         [] { vgSetiv(VG_CLEAR_COLOR, 4, nullptr); },
         {"vgSetiv: type: 0x1121, count: 4, values: 0x00000000",
          "vgSetiv: (*values is NULL or unaligned) or (count <= 0)", "vgSetiv returned"}},
        {"vguLine",
         [] { vguLine(9, 1.0f, 2.0f, 3.5f, 4.0f); },
         {"vguLine: path: 0x00000009, x0: 1.000000, y0: 2.000000", "vguLine: x1: 3.500000, y1: 4.000000",
          "vguLine returned:  VGU_NO_ERROR"}},
        {"glClearColor without a context",
         [] { glClearColor(0.5f, 0.25f, 1.0f, 0.0f); },
         {"glClearColor:  red: 0.500000  green: 0.250000  blue: 1.000000  alpha: 0.000000"}},
        {"glGetError", [] { glGetError(); }, {"glGetError returned: GL_NO_ERROR"}},
    };
}

TEST_F(EglTraceTest, TracingOffLogsNothingOfTheWrappersAlsoOnFailure)
{
    for (const TracedCall& c : tracedCalls(m_display)) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> texts = textsOf(linesOf(c.call));
        // Whole lines are compared, so other messages a failing call may log do not count against
        // it.
        for (const std::string& traced : c.traced)
            EXPECT_EQ(std::count(texts.begin(), texts.end(), traced), 0) << traced;
    }
}

TEST_F(EglTraceTest, TracingOnLogsTheArgumentsOneCallAndOneResultLine)
{
    setApiTraceLevel(1);
    for (const TracedCall& c : tracedCalls(m_display)) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> texts = textsOf(linesOf(c.call));
        // Exactly one, not at least one: a wrapper that traced twice, or that called another
        // traced wrapper with the same text, would be caught here.
        for (const std::string& traced : c.traced)
            EXPECT_EQ(std::count(texts.begin(), texts.end(), traced), 1) << traced;
    }
    // The call was made once, and a failure goes out at level 0.
    const std::vector<LogLine> lines = linesOf([this] { eglSwapBuffers(m_display, kNoSuchSurface); });
    const std::vector<std::string> texts = textsOf(lines);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "eglSwapBuffers: no surface"), 1);
    // This covers the argument line, the result line and the layer's own message alike, so none of
    // them depends on the log level the fixture sets.
    for (const LogLine& line : lines)
        EXPECT_EQ(line.level, 0u) << line.text;
    // The table above has already sent a vgSeti to the kit. Without clearing the list the count
    // below would be 2 instead of 1.
    gpukitClearCalls();
    vgSeti(VG_CLEAR_COLOR, 5);
    EXPECT_EQ(kitCalls("vgSeti"), 1u);
}

TEST_F(EglTraceTest, GlGetErrorLogsOnlyItsResult)
{
    setApiTraceLevel(1);
    // The whole list is compared instead of counting one text, so an additional argument line such
    // as other wrappers log would fail.
    EXPECT_EQ(textsOf(linesOf([] { glGetError(); })), std::vector<std::string>{"glGetError returned: GL_NO_ERROR"});
    traceGlError(0, 0x0502);
    EXPECT_TRUE(logged(0, "glGetError returned: GL_INVALID_OPERATION"));
    // A code with a name is printed by that name; one without, like 0x1234, is printed as
    // hexadecimal after two spaces.
    traceGlError(0, 0x1234);
    EXPECT_TRUE(logged(0, "glGetError returned:  0x1234"));
}

TEST_F(EglTraceTest, ADeviceTraceWordOfOneTurnsTracingOnForTheNextCall)
{
    graphicsDeviceSimulator().setTraceWord(1);
    // The flush submits the kit's commands; the reply's trace word switches
    // the flags after this call's wrapper looked at them.
    EXPECT_TRUE(textsOf(linesOf([] { vgFlush(); })).empty());
    EXPECT_EQ(getApiTraceLevel(), 1u);
    // A trace word of 1 raises the common level but not the level of every API: the one for EGL
    // reads 0 here.
    EXPECT_EQ(apiTraceLevel(TraceApi::Egl), 0u);
    EXPECT_EQ(graphicsVerbosity.load(), kTracingVerbosity);
    // The flags are now set before the wrapper looks at them, so this call logs its pair of lines,
    // with nothing between them.
    EXPECT_EQ(textsOf(linesOf([] { vgFinish(); })), (std::vector<std::string>{"vgFinish:", "vgFinish returned"}));
    graphicsDeviceSimulator().setTraceWord(0);
    // Setting the word in the simulator changes nothing by itself. It takes a flush to bring the
    // reply that carries it, and only then do the levels below drop back.
    vgFlush();
    EXPECT_EQ(getApiTraceLevel(), 0u);
    // Switching off restores the default level for OpenVG, which is compared by its constant and
    // not assumed to be 0.
    EXPECT_EQ(apiTraceLevel(TraceApi::Vg), kDefaultApiTraceLevel);
    EXPECT_EQ(graphicsVerbosity.load(), 0);
    EXPECT_TRUE(textsOf(linesOf([] { vgFinish(); })).empty());
}

TEST_F(EglTraceTest, AppendPathDataDecodesItsSegmentsAndReadsOnlyTheValuesTheyCallFor)
{
    setApiTraceLevel(1);
    const VGubyte segments[] = {2, 12, 0}; // MOVE_TO_ABS, CUBIC_TO_ABS, CLOSE_PATH
    // The three segments take 2, 6 and 0 coordinates, which makes the 8 that the messages below
    // must mention.
    EXPECT_EQ(vgSegmentCoordinates(2) + vgSegmentCoordinates(12) + vgSegmentCoordinates(0), 8);
    // With null path data the segments are still decoded, and the number of entries that would
    // have been needed is reported.
    std::vector<std::string> texts = textsOf(linesOf([&] { vgAppendPathData(5, 3, segments, nullptr); }));
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "vgAppendPathData: segments: VG_MOVE_TO_ABS,VG_CUBIC_TO_ABS,VG_CLOSE_PATH,"),
              1);
    EXPECT_TRUE(logged(0, "vgAppendPathData: pathData is NULL or unaligned, expected 8 entries"));
    // The kit's path answers its datatype: VG_PATH_DATATYPE_S_8 here, so the
    // eight values are eight bytes, exactly what the call hands on.
    const auto* data = new int8_t[8]{1, -2, 3, -4, 5, -6, 7, -8};
    // The heap block ends with the eighth byte. Reading the values as floats would take 32 bytes
    // and leave the block, which a memory checker can notice.
    texts = textsOf(linesOf([&] { vgAppendPathData(5, 3, segments, data); }));
    delete[] data;
    // The list was last cleared in SetUp, so the count runs over both vgAppendPathData calls made
    // so far.
    EXPECT_EQ(kitCalls("vgGetParameteri"), 2u);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "vgAppendPathData: pathData[0] = 1.000000"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "vgAppendPathData: pathData[7] = -8.000000"), 1);
    // The prefix includes the opening bracket, so only the listed values count, and a ninth entry
    // would fail.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("vgAppendPathData: pathData[", 0) == 0; }),
              8);
    // The index also fixes the position: the complaint about the segments must be the second line
    // of the call. The text ends with a space.
    EXPECT_EQ(textsOf(linesOf([] { vgAppendPathData(5, 1, nullptr, nullptr); }))[1],
              "vgAppendPathData: pathSegments is NULL ");
}

TEST_F(EglTraceTest, ArrayArgumentsAreCheckedAndListed)
{
    setApiTraceLevel(1);
    const VGfloat dashes[] = {1.5f, 2.0f};
    // A count of 0 with a null array is accepted by vgSetfv without complaint, whereas vgGetiv
    // below complains about a count of 0 even with a valid array.
    std::vector<std::string> texts = textsOf(linesOf([&] { vgSetfv(0x1114, 0, nullptr); }));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "vgSetfv: (*values is NULL or unaligned) or (count <= 0)"), 0);
    texts = textsOf(linesOf([&] { vgSetfv(0x1114, 2, dashes); }));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "vgSetfv: values[1] = 2.000000"), 1);
    texts = textsOf(linesOf([&] { vgSetParameterfv(3, 0x1A00, 2, dashes); }));
    // Unlike the other messages, this one has no colon after the function name.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "vgSetParameterfv values[0] = 1.500000"), 1);
    VGint got[2] = {7, 9};
    // The array is listed after the call. The 9 logged is the one stored beforehand, so without a
    // current context the kit leaves the array as it was.
    texts = textsOf(linesOf([&] { vgGetiv(VG_CLEAR_COLOR, 2, got); }));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "vgGetiv returned: values[1] = 9"), 1);
    texts = textsOf(linesOf([&] { vgGetiv(VG_CLEAR_COLOR, 0, got); }));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "vgGetiv: (*values is NULL or unaligned) or (count <= 0)"), 1);
    // Each array is checked on its own: the missing escapement is reported while the origin is
    // still listed, both of its values on one line.
    texts = textsOf(linesOf([&] { vgSetGlyphToPath(1, 2, 3, VG_TRUE, dashes, nullptr); }));
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "vgSetGlyphToPath: glyphOrigin[0] = 1.500000, glyphOrigin[1] = 2.000000"),
              1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "vgSetGlyphToPath: *escapement is NULL or unaligned"), 1);
    // The count is in points, not floats: one point has two coordinates, so index 1 is the y
    // value, 2.0.
    texts = textsOf(linesOf([&] { vguPolygon(4, dashes, 1, VG_TRUE); }));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "vguPolygon: points[1] = 2.000000"), 1);
}

TEST_F(EglTraceTest, ErrorNamesAndTheKitsErrorSetter)
{
    EXPECT_STREQ(vgErrorName(0), "VG_NO_ERROR");
    EXPECT_STREQ(vgErrorName(0x1007), "VG_NO_CONTEXT_ERROR");
    // Each table is probed at its last code and one past it: 0x1007 and 0x1008 here, 0xF004 and
    // 0xF005 for VGU, EGL_CONTEXT_LOST and 0x300F for EGL.
    EXPECT_STREQ(vgErrorName(0x1008), "<Error Code Not In Table>");
    EXPECT_STREQ(vguErrorName(0xF004), "VGU_BAD_WARP_ERROR");
    EXPECT_STREQ(vguErrorName(0xF005), "<Error Code Not In Table>");
    EXPECT_STREQ(eglErrorName(EGL_SUCCESS), "EGL_SUCCESS");
    EXPECT_STREQ(eglErrorName(EGL_CONTEXT_LOST), "EGL_CONTEXT_LOST");
    EXPECT_STREQ(eglErrorName(0x300F), "<Error Code Not In Table>");

    // eglCreateContext makes a context for the API bound at that moment, so the binding has to
    // come first.
    ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    EGLContext context = eglCreateContext(m_display, configHandle(4), EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    void* kitContext = eglContextOf(context)->vendorContext;
    ASSERT_NE(kitContext, nullptr);
    vg_misc_seterror(kitContext, 0x1001);
    EXPECT_EQ(qcvgContextError(kitContext), 0x1001u);
    char line[128];
    // The pointer goes through the same 0x%p as the message, so a prefix that %p adds by itself
    // appears in both texts.
    std::snprintf(line, sizeof line, "vg_misc_seterror set to : VG_ILLEGAL_ARGUMENT_ERROR (0x1001) from context: 0x%p",
                  kitContext);
    EXPECT_TRUE(logged(0, line));
    const size_t before = m_log->lines().size();
    // Setting 0 clears the stored error without logging, hence the unchanged number of lines.
    vg_misc_seterror(kitContext, 0);
    EXPECT_EQ(m_log->lines().size(), before);
    EXPECT_EQ(qcvgContextError(kitContext), 0u);
    EXPECT_EQ(eglDestroyContext(m_display, context), EGL_TRUE);
}

TEST_F(EglTraceTest, TheKitsOpenVgErrorsAreReportedOnceAndReadBackByVgGetError)
{
    ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(m_display, configHandle(4), size);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    EGLContext context = eglCreateContext(m_display, configHandle(4), EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    // Errors are kept in the kit's context, so unlike the table of traced calls this test needs a
    // current one. The small pbuffer is there only to make it current.
    ASSERT_EQ(eglMakeCurrent(m_display, surface, surface, context), EGL_TRUE);
    void* kitContext = eglContextOf(context)->vendorContext;

    const VGint values[4] = {1, 2, 3, 4};
    vgSetiv(VG_CLEAR_COLOR, -1, values); // a negative count
    char line[128];
    std::snprintf(line, sizeof line, "vg_misc_seterror set to : VG_ILLEGAL_ARGUMENT_ERROR (0x1001) from context: 0x%p",
                  kitContext);
    EXPECT_TRUE(logged(0, line));
    // A later error while the first is unread is neither reported nor kept.
    std::vector<std::string> texts = textsOf(linesOf([] { vgDrawPath(0x7777, VG_FILL_PATH); }));
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("vg_misc_seterror", 0) == 0; }),
              0);
    EXPECT_EQ(qcvgContextError(kitContext), static_cast<uint32_t>(VG_ILLEGAL_ARGUMENT_ERROR));
    EXPECT_EQ(vgGetError(), VG_ILLEGAL_ARGUMENT_ERROR);
    // Reading takes the error away: the first vgGetError answers it, the second finds none, and
    // the kit's own field is back at 0.
    EXPECT_EQ(vgGetError(), VG_NO_ERROR);
    EXPECT_EQ(qcvgContextError(kitContext), 0u);

    // EGL puts off destroying a context or surface while it is current, so both are released
    // before they are destroyed.
    ASSERT_EQ(eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
    EXPECT_EQ(eglDestroyContext(m_display, context), EGL_TRUE);
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
}

} // namespace
