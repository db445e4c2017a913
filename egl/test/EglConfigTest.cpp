/*
 * Checks how the EGL layer lists, filters, sorts and reads its twelve built-in configs, and how
 * eglInitialize and the generic vendor choice pair them with the kit's. Tests that need a display
 * take an initialised one, or call eglInitZol and eglGetDisplay themselves where the state before
 * eglInitialize, or its failure, matters. Config ids count from 1 while eglConfigs and a display's
 * vendorConfigMap count from 0, so id 5 is entry 4. Checks read the results, the thread's EGL
 * error and the log, where level 0 carries failures and level 3 the trace. The allocation hook and
 * the fake vendor keep their settings in statics, because the layer reaches them through plain
 * function pointers.
 */
#include "EglTestSupport.h"

#include <cstdlib>
#include <map>

namespace {

using EglConfigTest = EglTest;

// Takes bare attribute/value pairs and adds the closing EGL_NONE itself, so callers must not. The
// array holds every built-in config, so the answer is never cut short. count starts at -1: should
// the call fail without writing it, the loop runs zero times and the uninitialised handles stay
// unread.
std::vector<int> choose(EGLDisplay display, std::vector<EGLint> list)
{
    list.push_back(EGL_NONE);
    EGLConfig configs[kEglConfigCount];
    EGLint count = -1;
    EXPECT_EQ(eglChooseConfig(display, list.data(), configs, kEglConfigCount, &count), EGL_TRUE);
    std::vector<int> ids;
    for (EGLint i = 0; i < count; ++i)
        ids.push_back(configId(configs[i]));
    return ids;
}

// Each case gives the requested pairs and the exact ids in order, so it pins both the filter and
// the sort. Attributes left out keep their defaults, which is why cases that want the luminance
// configs have to name EGL_COLOR_BUFFER_TYPE.
TEST_F(EglConfigTest, ChoosingWalksTheMatchKindsAndSortsAscending)
{
    EGLDisplay display = initialized();
    struct Case {
        std::vector<EGLint> list;
        std::vector<int> ids;
    };
    // Size attributes are minimums: a depth of 17 is already too much for config 8 with its 16
    // bits. Bit masks need every requested bit, so preserved swap together with pbuffer leaves
    // only 1 and 3. EGL_LEVEL has to be equal, and asking for 1 matches nothing.
    const Case cases[] = {
        // The luminance configs 9 and 10 fail the default colour buffer type.
        {{}, {1, 2, 5, 7, 3, 4, 6, 8, 11, 12}},
        {{EGL_SURFACE_TYPE, EGL_LOCK_SURFACE_BIT_KHR}, {1, 2, 3, 4}},
        // Luminance after RGB; among luminance, luminance + alpha ascending.
        {{EGL_SURFACE_TYPE, EGL_LOCK_SURFACE_BIT_KHR, EGL_COLOR_BUFFER_TYPE, EGL_DONT_CARE}, {1, 2, 3, 4, 10, 9}},
        {{EGL_COLOR_BUFFER_TYPE, EGL_LUMINANCE_BUFFER, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT}, {10, 9}},
        {{EGL_SAMPLES, 4, EGL_COLOR_BUFFER_TYPE, EGL_DONT_CARE}, {10, 9}},
        {{EGL_RENDERABLE_TYPE, EGL_OPENVG_BIT}, {2, 4}},
        {{EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT}, {7, 8, 12}},
        {{EGL_DEPTH_SIZE, 24}, {5, 7, 11, 12}},
        {{EGL_ALPHA_SIZE, 1}, {3, 4, 6, 8, 11, 12}},
        {{EGL_STENCIL_SIZE, 8, EGL_RED_SIZE, 8}, {11, 12}},
        {{EGL_NATIVE_RENDERABLE, EGL_TRUE}, {1, 2, 3, 4}},
        {{EGL_BIND_TO_TEXTURE_RGB, EGL_TRUE}, {5, 7}},
        {{EGL_BIND_TO_TEXTURE_RGBA, EGL_TRUE, EGL_DEPTH_SIZE, 17}, {11, 12}},
        {{EGL_CONFIG_ID, 6}, {6}},
        {{EGL_CONFIG_ID, 9}, {}},
        {{EGL_SURFACE_TYPE, EGL_PIXMAP_BIT}, {1, 2, 4}},
        {{EGL_SURFACE_TYPE, EGL_SWAP_BEHAVIOR_PRESERVED_BIT | EGL_PBUFFER_BIT}, {1, 3}},
        {{EGL_LEVEL, 1}, {}},
        // Attributes that always match.
        {{EGL_MAX_PBUFFER_WIDTH, 4096, EGL_NATIVE_VISUAL_ID, 7, EGL_MATCH_NATIVE_PIXMAP, 1, EGL_RED_SIZE, 8},
         {3, 4, 6, 8, 11, 12}},
    };
    for (const Case& c : cases) {
        // The list is spelled out as decimal words so that a failure tells which case of the table
        // broke.
        std::string text;
        for (EGLint word : c.list)
            text += std::to_string(word) + " ";
        EXPECT_EQ(choose(display, c.list), c.ids) << text;
    }
}

// Covers what count means for each kind of output array, then the refusals, then the trace that
// explains why a config was dropped.
TEST_F(EglConfigTest, ChoosingChecksItsArguments)
{
    EGLDisplay display = initialized();
    EGLConfig configs[3];
    EGLint count = -1;
    const EGLint none[] = {EGL_NONE};
    // The array takes the first entries of the sorted list.
    EXPECT_EQ(eglChooseConfig(display, none, configs, 3, &count), EGL_TRUE);
    // count is the number of handles written, not of matches: ten configs match and three fit. The
    // sorted list starts 1, 2, 5, so the third handle is config 5.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(configId(configs[2]), 5);
    // With a null array the size is ignored and count is the number of matches. With a real array
    // of size 0 nothing is written and count is 0, even though the list matched. A null attribute
    // list is accepted as well.
    EXPECT_EQ(eglChooseConfig(display, none, nullptr, 0, &count), EGL_TRUE);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(eglChooseConfig(display, nullptr, configs, 0, &count), EGL_TRUE);
    EXPECT_EQ(count, 0);

    m_log->clear();
    // EGL_CONFORMANT (0x3042) is refused, while its neighbour EGL_MATCH_NATIVE_PIXMAP (0x3041) is
    // accepted in the test above.
    const EGLint conformant[] = {EGL_CONFORMANT, EGL_OPENGL_ES_BIT, EGL_NONE};
    EXPECT_EQ(eglChooseConfig(display, conformant, configs, 3, &count), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    // 0x301F lies one below EGL_BUFFER_SIZE (0x3020), the lowest config attribute.
    const EGLint below[] = {0x301F, 0, EGL_NONE};
    EXPECT_EQ(eglChooseConfig(display, below, configs, 3, &count), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    EXPECT_EQ(eglChooseConfig(display, none, configs, 3, nullptr), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_EQ(eglChooseConfig(eglDisplayOf(0x5), none, configs, 3, &count), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_TRUE(logged(0, "eglChooseConfig : bad display"));

    // Finding no config is a success with count 0, so only the trace tells the reason. It numbers
    // attributes from 0x3020: EGL_LUMINANCE_SIZE, 0x303D, is 29, EGL_LEVEL is 9 and
    // EGL_RENDERABLE_TYPE is 32. Attribute 7 is EGL_CONFIG_CAVEAT, which this list leaves at its
    // default.
    const EGLint luminance[] = {EGL_COLOR_BUFFER_TYPE, EGL_LUMINANCE_BUFFER, EGL_LUMINANCE_SIZE, 9, EGL_NONE};
    m_log->clear();
    EXPECT_EQ(eglChooseConfig(display, luminance, configs, 3, &count), EGL_TRUE);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(logged(3, "No matching configs found"));
    EXPECT_TRUE(logged(3, "Failed AtLeast attribute 29 0x303d"));
    EXPECT_TRUE(logged(3, "Ignoring DONT_CARE attribute 7"));
    const EGLint level[] = {EGL_LEVEL, 1, EGL_NONE};
    EXPECT_EQ(eglChooseConfig(display, level, configs, 3, &count), EGL_TRUE);
    EXPECT_TRUE(logged(3, "Failed Exact attribute 9 0x3029"));
    const EGLint vg[] = {EGL_RENDERABLE_TYPE, EGL_OPENVG_BIT, EGL_NONE};
    EXPECT_EQ(eglChooseConfig(display, vg, configs, 3, &count), EGL_TRUE);
    EXPECT_TRUE(logged(3, "Attribute = 0x3040, value = 2"));
    EXPECT_TRUE(logged(3, "Failed Mask attribute 32"));
}

// A null array asks for the total, 12, whereas a real array with size 0 gets count 0 and stays
// untouched. The array has 13 places, one more than there are configs, so that the last size
// exceeds the total and count has to stop at 12.
TEST_F(EglConfigTest, GetConfigsWritesAtMostTheArraysSize)
{
    EGLDisplay display = initialized();
    EGLint count = -1;
    EXPECT_EQ(eglGetConfigs(display, nullptr, 0, &count), EGL_TRUE);
    EXPECT_EQ(count, 12);
    EGLConfig configs[13] = {};
    EXPECT_EQ(eglGetConfigs(display, configs, 0, &count), EGL_TRUE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(configs[0], nullptr);
    EXPECT_EQ(eglGetConfigs(display, configs, 5, &count), EGL_TRUE);
    EXPECT_EQ(count, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(configId(configs[i]), i + 1);
    // Entry 5 is still null from the initialiser, which proves that a size of 5 wrote nothing past
    // the fifth handle.
    EXPECT_EQ(configs[5], nullptr);
    EXPECT_EQ(eglGetConfigs(display, configs, 13, &count), EGL_TRUE);
    EXPECT_EQ(count, 12);
    EXPECT_TRUE(logged(3, "Selecting config 12 for display 0"));
    EXPECT_EQ(eglGetConfigs(display, configs, 13, nullptr), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_TRUE(logged(0, "eglGetConfigs : num_config is NULL"));
}

// Each failing call carries several mistakes at once, so the error it gets shows which check comes
// first: display, initialisation, config, attribute, then the value pointer.
TEST_F(EglConfigTest, GetConfigAttribChecksInOrder)
{
    // Goes without the initialized() helper, because the first check needs a display that
    // eglInitialize has not seen yet.
    eglInitZol();
    EGLDisplay display = eglGetDisplay(0);
    EGLint value = -1;
    // Not initialised yet.
    EXPECT_EQ(eglGetConfigAttrib(display, configHandle(13), 0x3000, nullptr), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    EXPECT_TRUE(logged(0, "eglGetConfigAttrib : display not initialized"));
    ASSERT_EQ(eglInitialize(display, nullptr, nullptr), EGL_TRUE);

    struct Case {
        EGLDisplay display;
        int config;
        EGLint attribute;
        // False passes a null value pointer, which may only be reported once everything before it
        // is right.
        bool value;
        EGLint error;
        const char* line;
    };
    // The first display handle is well formed but encodes display id 1 (0x36360000 | 1 << 8).
    // Config ids 0 and 13 are the neighbours of the valid 1 to 12. Likewise 0x301F and 0x3043 lie
    // just outside the attributes, while 0x3030 and EGL_NONE lie inside their range and are
    // refused all the same. The last case has only the null pointer wrong.
    const Case cases[] = {
        {eglDisplayOf(0x36360100), 13, 0x3000, false, EGL_BAD_DISPLAY, "eglGetConfigAttrib : bad display"},
        {display, 0, 0x3000, false, EGL_BAD_CONFIG, "eglGetConfigAttrib : invalid config"},
        {display, 13, EGL_RED_SIZE, true, EGL_BAD_CONFIG, "eglGetConfigAttrib : invalid config"},
        {display, 1, 0x3030, false, EGL_BAD_ATTRIBUTE, "eglGetConfigAttrib : egl bad attribute"},
        {display, 1, EGL_NONE, true, EGL_BAD_ATTRIBUTE, "eglGetConfigAttrib : egl bad attribute"},
        {display, 1, 0x3043, true, EGL_BAD_ATTRIBUTE, "eglGetConfigAttrib : egl bad attribute"},
        {display, 1, 0x301F, true, EGL_BAD_ATTRIBUTE, "eglGetConfigAttrib : egl bad attribute"},
        {display, 1, EGL_CONFORMANT, false, EGL_BAD_PARAMETER, "eglGetConfigAttrib : egl bad value (0x0)"},
    };
    for (const Case& c : cases) {
        // Without this a line left by the previous case, often the same text, would satisfy the
        // check.
        m_log->clear();
        EXPECT_EQ(eglGetConfigAttrib(c.display, configHandle(c.config), c.attribute, c.value ? &value : nullptr),
                  EGL_FALSE)
            << c.line;
        EXPECT_EQ(eglGetError(), c.error) << c.line;
        EXPECT_TRUE(logged(0, c.line)) << c.line;
    }

    // Table words for built-in attributes, the kit's for the rest of a
    // vendor-backed config.
    m_log->clear();
    EXPECT_EQ(eglGetConfigAttrib(display, configHandle(5), EGL_CONFIG_ID, &value), EGL_TRUE);
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(logged(3, "Vndr eglGetConfigAttrib"));
    EXPECT_TRUE(logged(3, "Getting attribute 0x3028 for config 5"));
    EXPECT_EQ(eglGetConfigAttrib(display, configHandle(5), EGL_MAX_PBUFFER_WIDTH, &value), EGL_TRUE);
    EXPECT_EQ(value, 2048);
    EXPECT_TRUE(logged(3, "Vndr eglGetConfigAttrib"));
    // 5 is EGL_WINDOW_BIT (4) plus EGL_PBUFFER_BIT (1).
    EXPECT_EQ(eglGetConfigAttrib(display, configHandle(5), EGL_SURFACE_TYPE, &value), EGL_TRUE);
    EXPECT_EQ(value, 5);
    m_log->clear();
    // Config 8 has no kit config behind it, so even this attribute is answered without asking the
    // kit. The log had to be cleared first, since config 5 has just left the line that must be
    // absent here.
    EXPECT_EQ(eglGetConfigAttrib(display, configHandle(8), EGL_MAX_PBUFFER_WIDTH, &value), EGL_TRUE);
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(logged(3, "Vndr eglGetConfigAttrib"));
    EXPECT_EQ(eglGetConfigAttrib(display, configHandle(9), EGL_MATCH_NATIVE_PIXMAP, &value), EGL_TRUE);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(eglGetConfigAttrib(display, configHandle(8), EGL_MATCH_NATIVE_PIXMAP, &value), EGL_TRUE);
    EXPECT_EQ(value, 4);
}

// A config id can be valid and still belong to another display. With primary display id 1, config
// 1 answers, config 2 gets EGL_BAD_DISPLAY rather than EGL_BAD_CONFIG, and a choice without
// requirements shrinks from ten configs to one.
TEST_F(EglConfigTest, AConfigOfAnotherDisplayIsABadDisplay)
{
    setPrimaryDisplayId(1);
    EGLDisplay display = initialized();
    EGLint value = 0;
    EXPECT_EQ(eglGetConfigAttrib(display, configHandle(1), EGL_RED_SIZE, &value), EGL_TRUE);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(eglGetConfigAttrib(display, configHandle(2), EGL_RED_SIZE, &value), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_TRUE(logged(0, "eglGetConfigAttrib : egl bad display"));
    EXPECT_EQ(choose(display, {}), std::vector<int>{1});
}

// A kit config is taken only when its colour, alpha, depth and stencil sizes equal the built-in's;
// larger ones are passed over. Built-ins without such a partner stay in the map, marked
// unavailable.
TEST_F(EglConfigTest, InitializePairsTheBuiltInConfigsWithTheKits)
{
    EGLDisplay display = initialized();
    // Built-in id -> kit config id; 0: none.
    const std::map<int, int> expected = {{1, 0}, {2, 1}, {3, 0}, {4, 2},  {5, 4},  {6, 6},
                                         {7, 5}, {8, 0}, {9, 0}, {10, 0}, {11, 7}, {12, 8}};
    const EglVendorConfigEntry* map = eglDisplays[0].vendorConfigMap;
    ASSERT_NE(map, nullptr);
    // Entry id - 1 points back at the built-in config itself. An unpaired entry holds a null
    // vendor config, which configId reads as 0.
    for (const auto& [id, kit] : expected) {
        EXPECT_EQ(map[id - 1].nativeConfig, &eglConfigs[id - 1]) << id;
        EXPECT_EQ(map[id - 1].vendorConfigAvail, kit != 0) << id;
        EXPECT_EQ(configId(map[id - 1].vendorConfig), kit) << id;
    }
    EXPECT_TRUE(logged(3, "Initializing Config Map"));
    EXPECT_TRUE(logged(3, "Vndr eglInitialize"));
    EXPECT_TRUE(logged(3, "Vendor has 8 configs total"));

    // Built-in 5: the kit offers 7 (more colour), 3 (deeper depth) and the
    // slow 4, in that order.
    const std::vector<std::string> five = {
        "Found 3 vendor config to match our 5",
        "Vendor config index 0 doesn't match the native config colourspace",
        "Native Red 5, Vendor Red 8",
        "Native Green 6, Vendor Green 8",
        "Native Blue 5, Vendor Blue 8",
        "Native Alpha 0, Vendor Alpha 8",
        "Native Depth 24, Vendor Depth 24",
        "Native Stencil 8, Vendor Stencil 8",
        "Vendor config index 1 doesn't match the native config colourspace",
        "Native Red 5, Vendor Red 5",
        "Native Green 6, Vendor Green 6",
        "Native Blue 5, Vendor Blue 5",
        "Native Alpha 0, Vendor Alpha 0",
        "Native Depth 24, Vendor Depth 32",
        "Native Stencil 8, Vendor Stencil 8",
        "Found native config 0x00000004 (index 2) to match our 5",
    };
    // Looks for the lines as one unbroken run, because their order shows that candidates are tried
    // one after another until the first fit. The length check has to stop the test before the copy
    // below could read past the end of the log.
    std::vector<std::string> all = texts();
    auto start = std::find(all.begin(), all.end(), five.front());
    ASSERT_NE(start, all.end());
    ASSERT_GE(all.end() - start, static_cast<long>(five.size()));
    EXPECT_EQ(std::vector<std::string>(start, start + static_cast<long>(five.size())), five);

    // Built-in 8: only a decoy with deeper depth and a stencil.
    EXPECT_TRUE(logged(3, "Found 1 vendor config to match our 8"));
    EXPECT_TRUE(logged(3, "Native Depth 16, Vendor Depth 24"));
    EXPECT_TRUE(logged(3, "Native Stencil 0, Vendor Stencil 8"));
    // The same kit config 8, with depth 24 and stencil 8, is turned down for built-in 8 and taken
    // for built-in 12. Index 0 is its place among the candidates offered, not its id.
    EXPECT_FALSE(logged(3, "Found native config 0x00000008 (index 0) to match our 8"));
    EXPECT_TRUE(logged(3, "Found native config 0x00000008 (index 0) to match our 12"));
    EXPECT_TRUE(logged(3, "Found native config 0x00000001 (index 1) to match our 2"));
    (void)display;
}

// Sorts indices into the table of attribute words, not handles or ids. The list starts in
// descending order, so the ascending runs in the result cannot be left over from the input.
TEST_F(EglConfigTest, SortsFallThroughToTheConfigId)
{
    const EGLint* words[kEglConfigCount];
    for (int i = 0; i < kEglConfigCount; ++i)
        words[i] = eglConfigs[i].attributes;
    int list[kEglConfigCount] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    // The bounds are inclusive, and the last argument names the sort key to begin with; configs
    // that tie on it go on to later keys.
    eglSortConfigs(words, list, 0, kEglConfigCount - 1, 0);
    // Adding 1 gives ids 1, 2, 5, 7, 3, 4, 6, 8, 11, 12, 10, 9: the order eglChooseConfig answers,
    // with the luminance configs at the end.
    const int expected[kEglConfigCount] = {0, 1, 4, 6, 2, 3, 5, 7, 10, 11, 9, 8};
    for (int i = 0; i < kEglConfigCount; ++i)
        EXPECT_EQ(list[i], expected[i]) << i;

    m_log->clear();
    // Key 11 is not one the sort knows: it is logged, and the call still returns.
    eglSortConfigs(words, list, 0, 1, 11);
    EXPECT_TRUE(logged(0, "Configs cannot be sorted by this attribute"));
    // A null row reaches the comparison, which logs both pointers. The expected text is built at
    // run time because the address of the first row is not fixed.
    const EGLint* broken[2] = {words[0], nullptr};
    int pair[2] = {0, 1};
    eglSortConfigs(broken, pair, 0, 1, 3);
    EXPECT_TRUE(logged(
        0, "genComp invalid ptrs: p1=0x" + [&] {
            char text[16];
            std::snprintf(text, sizeof text, "%08x", eglWordOf(words[0]));
            return std::string(text);
        }() + " p2=0x00000000"));
}

// Vendor functions of a test's own for eglGenericChooseConfigVendor.
struct FakeVendor {
    // Shared by all the functions below, since they receive no context pointer; a test has to set
    // these before it hands the functions to the layer.
    static inline std::vector<std::map<EGLint, EGLint>> configs;
    static inline std::vector<EGLConfig> released;
    static inline bool convertFails = false;

    // count is always the full number of configs, even when the array is null or smaller. Handles
    // start at 100, so they cannot be mistaken for built-in ids 1 to 12 and getAttrib can turn
    // them back into an index.
    static EGLBoolean getConfigs(EGLDisplay, EGLConfig* out, EGLint size, EGLint* count)
    {
        *count = static_cast<EGLint>(configs.size());
        if (out != nullptr)
            for (EGLint i = 0; i < size && i < *count; ++i)
                out[i] = configHandle(100 + i);
        return EGL_TRUE;
    }
    static EGLBoolean getAttrib(EGLDisplay, EGLConfig config, EGLint attribute, EGLint* value)
    {
        // A handle that getConfigs did not give out, such as a converted one, throws here instead
        // of reading a wrong entry.
        const auto& words = configs.at(static_cast<size_t>(configId(config) - 100));
        // Attributes a config does not list read as 0, so the configs below have no depth and no
        // stencil.
        auto found = words.find(attribute);
        *value = found != words.end() ? found->second : 0;
        return EGL_TRUE;
    }
    // Adding 1000 makes a converted handle recognisable in the map: 101 becomes 1101.
    static EGLConfig convert(EGLConfig config)
    {
        return convertFails ? nullptr : configHandle(configId(config) + 1000);
    }
    static void release(EGLConfig config) { released.push_back(config); }
};

// Runs through a first pairing, a repeated one, a failed conversion and the argument checks. These
// parts build on each other through the display's map and FakeVendor's statics, so their order
// matters.
TEST_F(EglConfigTest, TheGenericVendorChoicePairsThroughTheCallersFunctions)
{
    EGLDisplay display = initialized();
    // eglInitialize has already paired this map with the kit's configs. The entries are emptied so
    // that the choice finds them free.
    for (int i = 0; i < kEglConfigCount; ++i)
        eglDisplays[0].vendorConfigMap[i] = {&eglConfigs[i], false, nullptr};
    const std::map<EGLint, EGLint> base = {{EGL_CONFIG_CAVEAT, EGL_NONE},
                                           {EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER},
                                           {EGL_SURFACE_TYPE, 7},
                                           {EGL_TRANSPARENT_TYPE, EGL_NONE},
                                           {EGL_NATIVE_VISUAL_TYPE, EGL_NONE}};
    // Copies base for each config, so the two do not share words. EGL_BUFFER_SIZE is the sum of
    // the channels: 16 for 5 6 5 0 and 32 for 8 8 8 8.
    auto config = [&](EGLint r, EGLint g, EGLint b, EGLint a, EGLint apis) {
        auto words = base;
        words[EGL_RED_SIZE] = r;
        words[EGL_GREEN_SIZE] = g;
        words[EGL_BLUE_SIZE] = b;
        words[EGL_ALPHA_SIZE] = a;
        words[EGL_BUFFER_SIZE] = r + g + b + a;
        words[EGL_RENDERABLE_TYPE] = apis;
        return words;
    };
    // The larger config comes first, so built-in 2 has to pass over index 0 to reach its exact
    // match at index 1.
    FakeVendor::configs = {config(8, 8, 8, 8, EGL_OPENVG_BIT), config(5, 6, 5, 0, EGL_OPENVG_BIT)};
    FakeVendor::released.clear();
    FakeVendor::convertFails = false;
    const EGLint list[] = {EGL_RED_SIZE,   0, EGL_GREEN_SIZE,      0, EGL_BLUE_SIZE,  0,
                           EGL_ALPHA_SIZE, 0, EGL_RENDERABLE_TYPE, 0, EGL_CONFORMANT, EGL_OPENVG_BIT,
                           EGL_NONE};
    ASSERT_EQ(eglGenericChooseConfigVendor(display, nullptr, list, FakeVendor::getConfigs, FakeVendor::getAttrib,
                                           FakeVendor::convert, FakeVendor::release),
              EGL_TRUE);
    const EglVendorConfigEntry* map = eglDisplays[0].vendorConfigMap;
    // Built-in 2 (5 6 5 0, OpenVG) takes the vendor's 565; 4 takes its 8888.
    EXPECT_TRUE(map[1].vendorConfigAvail);
    EXPECT_EQ(configId(map[1].vendorConfig), 1101);
    EXPECT_TRUE(map[3].vendorConfigAvail);
    EXPECT_EQ(configId(map[3].vendorConfig), 1100);
    // Built-in 5 has the same colour sizes as 2 but does not render OpenVG, so it stays unpaired.
    EXPECT_FALSE(map[4].vendorConfigAvail);
    EXPECT_TRUE(logged(3, "RGBA = 5650"));
    // The trace shows the handle before conversion: 0x65 is 101, the vendor's index 1.
    EXPECT_TRUE(logged(3, "Found vendor config 1 (0x65) to match our 2"));

    // Choosing again for the same API finds the entries taken.
    m_log->clear();
    // The convert and release functions may be null. Meeting a taken entry is logged at level 0,
    // yet the call succeeds.
    EXPECT_EQ(eglGenericChooseConfigVendor(display, nullptr, list, FakeVendor::getConfigs, FakeVendor::getAttrib,
                                           nullptr, nullptr),
              EGL_TRUE);
    EXPECT_TRUE(logged(0, "Already have a vendor config for 2 - choosing twice for same client API?"));

    // A failed conversion fails the call and hands back every stored config.
    for (int i = 0; i < kEglConfigCount; ++i)
        eglDisplays[0].vendorConfigMap[i] = {&eglConfigs[i], false, nullptr};
    // Stands for a config stored by an earlier choice; 77 is a handle neither getConfigs nor
    // convert can produce.
    eglDisplays[0].vendorConfigMap[0] = {&eglConfigs[0], true, configHandle(77)};
    FakeVendor::convertFails = true;
    EXPECT_EQ(eglGenericChooseConfigVendor(display, nullptr, list, FakeVendor::getConfigs, FakeVendor::getAttrib,
                                           FakeVendor::convert, FakeVendor::release),
              EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    // Only the stored config is handed back, not the one whose conversion failed. As the list was
    // last cleared before the first choice, this also shows that the successful choice released
    // nothing.
    EXPECT_EQ(FakeVendor::released, std::vector<EGLConfig>{configHandle(77)});
    for (int i = 0; i < kEglConfigCount; ++i)
        EXPECT_FALSE(eglDisplays[0].vendorConfigMap[i].vendorConfigAvail) << i;

    struct Refusal {
        const EGLint* list;
        EglVendorGetConfigs getConfigs;
        const char* line;
    };
    // 0x3050 is beyond the config attributes; the log prints it in decimal as 12368.
    const EGLint bad[] = {0x3050, 0, EGL_NONE};
    const Refusal refusals[] = {
        {nullptr, FakeVendor::getConfigs, "eglGenericChooseConfigVendor : no attrib list?"},
        {bad, FakeVendor::getConfigs, "eglGenericChooseConfigVendor : bad attribs, attrib_list[0]=12368"},
        {list, nullptr, "eglGenericChooseConfigVendor : no config func pointers?!"},
    };
    for (const Refusal& r : refusals) {
        m_log->clear();
        EXPECT_EQ(eglGenericChooseConfigVendor(display, nullptr, r.list, r.getConfigs, FakeVendor::getAttrib, nullptr,
                                               nullptr),
                  EGL_FALSE)
            << r.line;
        EXPECT_TRUE(logged(0, r.line)) << r.line;
    }
    EXPECT_EQ(eglGenericChooseConfigVendor(eglDisplayOf(1), nullptr, list, FakeVendor::getConfigs,
                                           FakeVendor::getAttrib, nullptr, nullptr),
              EGL_FALSE);
    EXPECT_TRUE(logged(0, "eglGenericChooseConfigVendor : bad display"));
}

} // namespace

namespace {

// A kd allocation hook that refuses one block size.
size_t g_refusedSize = 0;
// Refuses every request of exactly that size, whoever makes it, and passes the others to malloc.
void* refusingMalloc(size_t size)
{
    return size == g_refusedSize ? nullptr : std::malloc(size);
}

// Keeps the hook in place for one scope, so an ASSERT that leaves the test early cannot carry it
// into the next one. Two of them must not overlap: the size is shared, and the first to end puts
// std::malloc back for both.
class RefusedAllocation {
public:
    explicit RefusedAllocation(size_t size)
    {
        // Set before the hook is registered, so that the hook never runs with the size of an
        // earlier scope.
        g_refusedSize = size;
        kdRegisterMallocZol(refusingMalloc);
    }
    ~RefusedAllocation() { kdRegisterMallocZol(std::malloc); }
};

// After each failure the same call is repeated with memory available, which shows that the failure
// left nothing behind to block it.
TEST_F(EglConfigTest, AllocationFailuresAreBadAlloc)
{
    eglInitZol();
    EGLDisplay display = eglGetDisplay(0);
    {
        // The block refused is the display's config map. The display must come out uninitialised
        // and without a map, or the second eglInitialize could not build one.
        RefusedAllocation refused(kEglConfigCount * sizeof(EglVendorConfigEntry));
        EXPECT_EQ(eglInitialize(display, nullptr, nullptr), EGL_FALSE);
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        EXPECT_EQ(eglDisplays[0].initialized, 0);
        EXPECT_EQ(eglDisplays[0].vendorConfigMap, nullptr);
    }
    ASSERT_EQ(eglInitialize(display, nullptr, nullptr), EGL_TRUE);
    const EGLint none[] = {EGL_NONE};
    EGLint count = -1;
    {
        // The size has to equal the request exactly. If the layer's working block changes size,
        // nothing is refused and the next check fails, so this number and the log text change
        // together. The null array shows that even a call that only counts needs the block.
        RefusedAllocation refused(2520);
        EXPECT_EQ(eglChooseConfig(display, none, nullptr, 0, &count), EGL_FALSE);
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
        EXPECT_TRUE(logged(0, "eglChooseConfig : unable to alloc 2520 bytes"));
    }
    EXPECT_EQ(eglChooseConfig(display, none, nullptr, 0, &count), EGL_TRUE);
    EXPECT_EQ(count, 10);
}

} // namespace
