/*
 * Keeps a fixed table of EGL configs and answers the EGL queries that list, inspect and choose
 * among them. An application's EGLConfig handle is a config's id cast to a pointer, and id n sits
 * at index n - 1, so the table's order must follow the ids. Each entry point first clears the
 * error state, then checks its arguments and the display, and reports failure through eglSetError
 * with EGL_FALSE. Choosing overlays the caller's attribute pairs on a set of defaults, filters the
 * configs on the display against the result, and sorts the matches by one key after another.
 * Attribute queries may go on to the vendor's EGL when the display has a mapped vendor config.
 */
#include "EglConfigs.h"
#include "EglImpl.h"

#include "EglDisplay.h"
#include "EglState.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "kd/Kd.h"
#include "util/Log.h"

#include <cstring>

namespace {

// Must equal the number of entries in kSortAttributes, since eglSortConfigs uses it as the bound
// for its recursion.
constexpr int kSortLevels = 11;
// The working area of eglChooseConfig: the twelve configs' words, the list
// of matches and the request.
constexpr uint32_t kChooseAreaBytes = 2520;

// The rows of kRows are filled by position, so a field moved or inserted here silently shifts the
// values after it unless each row changes too.
struct ConfigRow {
    int id;
    uint32_t mask;
    EGLint buffer, red, green, blue, alpha, depth, stencil, nativeRenderable, samples, sampleBuffers, surfaceType,
        bindRgb, bindRgba, luminance, alphaMask, colorBufferType, renderableType;
};

// Words that are not set below, such as EGL_LEVEL, stay zero from the empty initializer. The
// caveat, the native visual type and the transparent type are EGL_NONE in each config.
constexpr EglConfig makeConfig(const ConfigRow& row)
{
    EglConfig config{row.mask, {}};
    auto set = [&config](EGLint attribute, EGLint value) {
        // The array holds one word per attribute value, starting at kEglFirstConfigAttribute, so
        // the attribute number itself gives the slot.
        config.attributes[attribute - kEglFirstConfigAttribute] = value;
    };
    set(EGL_BUFFER_SIZE, row.buffer);
    set(EGL_ALPHA_SIZE, row.alpha);
    set(EGL_BLUE_SIZE, row.blue);
    set(EGL_GREEN_SIZE, row.green);
    set(EGL_RED_SIZE, row.red);
    set(EGL_DEPTH_SIZE, row.depth);
    set(EGL_STENCIL_SIZE, row.stencil);
    set(EGL_CONFIG_CAVEAT, EGL_NONE);
    set(EGL_CONFIG_ID, row.id);
    set(EGL_NATIVE_RENDERABLE, row.nativeRenderable);
    set(EGL_NATIVE_VISUAL_TYPE, EGL_NONE);
    set(EGL_SAMPLES, row.samples);
    set(EGL_SAMPLE_BUFFERS, row.sampleBuffers);
    set(EGL_SURFACE_TYPE, row.surfaceType);
    set(EGL_TRANSPARENT_TYPE, EGL_NONE);
    set(EGL_BIND_TO_TEXTURE_RGB, row.bindRgb);
    set(EGL_BIND_TO_TEXTURE_RGBA, row.bindRgba);
    set(EGL_LUMINANCE_SIZE, row.luminance);
    set(EGL_ALPHA_MASK_SIZE, row.alphaMask);
    set(EGL_COLOR_BUFFER_TYPE, row.colorBufferType);
    set(EGL_RENDERABLE_TYPE, row.renderableType);
    set(EGL_MATCH_NATIVE_PIXMAP, row.renderableType);
    return config;
}

constexpr EGLint RGB = EGL_RGB_BUFFER;
constexpr EGLint LUM = EGL_LUMINANCE_BUFFER;

// id mask buffer R G B A depth stencil native samples sampleBuffers surface
// bindRgb bindRgba luminance alphaMask colourBuffer renderable
constexpr ConfigRow kRows[kEglConfigCount] = {
    {1, 3, 16, 5, 6, 5, 0, 0, 0, 1, 0, 0, 0x487, 0, 0, 0, 0, RGB, 0},
    {2, 1, 16, 5, 6, 5, 0, 0, 0, 1, 0, 0, 0x87, 0, 0, 0, 8, RGB, 2},
    {3, 1, 32, 8, 8, 8, 8, 0, 0, 1, 0, 0, 0x485, 0, 0, 0, 0, RGB, 0},
    {4, 1, 32, 8, 8, 8, 8, 0, 0, 1, 0, 0, 0x87, 0, 0, 0, 8, RGB, 2},
    {5, 1, 16, 5, 6, 5, 0, 24, 8, 0, 0, 0, 5, 1, 0, 0, 0, RGB, 1},
    {6, 1, 32, 8, 8, 8, 8, 16, 0, 0, 0, 0, 5, 0, 1, 0, 0, RGB, 1},
    {7, 1, 16, 5, 6, 5, 0, 24, 8, 0, 0, 0, 5, 1, 0, 0, 0, RGB, 4},
    {8, 1, 32, 8, 8, 8, 8, 16, 0, 0, 0, 0, 5, 0, 1, 0, 0, RGB, 4},
    {9, 1, 16, 0, 0, 0, 8, 0, 0, 1, 4, 1, 0x85, 0, 0, 8, 8, LUM, 0},
    {10, 1, 12, 0, 0, 0, 4, 0, 0, 1, 4, 1, 0x85, 0, 0, 8, 4, LUM, 0},
    {11, 1, 32, 8, 8, 8, 8, 24, 8, 0, 0, 0, 5, 0, 1, 0, 0, RGB, 1},
    {12, 1, 32, 8, 8, 8, 8, 24, 8, 0, 0, 0, 5, 0, 1, 0, 0, RGB, 4},
};

// The order is the priority: a later key is consulted only among configs that tie on all earlier
// ones. The id comes last and differs in each config, so the final order is fully determined.
constexpr EGLint kSortAttributes[kSortLevels] = {
    EGL_CONFIG_CAVEAT, EGL_COLOR_BUFFER_TYPE, 0 /* colComp */,  EGL_BUFFER_SIZE,     EGL_SAMPLE_BUFFERS,
    EGL_SAMPLES,       EGL_DEPTH_SIZE,        EGL_STENCIL_SIZE, EGL_ALPHA_MASK_SIZE, EGL_NATIVE_VISUAL_TYPE,
    EGL_CONFIG_ID,
};
// Index of the placeholder 0 in kSortAttributes, and has to move with it. 0 is not an attribute,
// so sortKey must catch this level before it looks up a word.
constexpr int kColourLevel = 2;

// EGL_NONE needs its own test because its number falls between the first and last config
// attributes.
bool configAttributeValid(EGLint attribute)
{
    return attribute >= kEglFirstConfigAttribute && attribute <= kEglLastConfigAttribute &&
           attribute != kEglRetiredConfigAttribute && attribute != EGL_NONE;
}

// The display checks of the config calls.
EglDisplayContext* initializedDisplay(EGLDisplay dpy, const char* badDisplay, const char* notInitialized)
{
    // On null the error is already set and logged, so callers just return EGL_FALSE. The two
    // messages are passed in so that the log names the entry point.
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    if (display == nullptr) {
        logPrint(0, "%s", badDisplay);
        eglSetError(EGL_BAD_DISPLAY);
        return nullptr;
    }
    if (!display->initialized) {
        logPrint(0, "%s", notInitialized);
        eglSetError(EGL_NOT_INITIALIZED);
        return nullptr;
    }
    return display;
}

// Sums the colour bits that count for the buffer type. Config 1 gives 5 + 6 + 5 = 16 and config 3
// gives 24, its alpha left out; the luminance config 10 gives 8 + 4 = 12, alpha included.
EGLint colourKey(const EGLint* words)
{
    if (eglConfigWord(words, EGL_COLOR_BUFFER_TYPE) != EGL_RGB_BUFFER)
        return eglConfigWord(words, EGL_LUMINANCE_SIZE) + eglConfigWord(words, EGL_ALPHA_SIZE);
    return eglConfigWord(words, EGL_RED_SIZE) + eglConfigWord(words, EGL_GREEN_SIZE) +
           eglConfigWord(words, EGL_BLUE_SIZE);
}

EGLint sortKey(const EGLint* words, int level)
{
    return level == kColourLevel ? colourKey(words) : eglConfigWord(words, kSortAttributes[level]);
}

// a sorts after b at this level; an invalid pointer answers false.
bool greater(const EGLint* a, const EGLint* b, int level)
{
    if (a == nullptr || b == nullptr) {
        logPrint(0, "%s invalid ptrs: p1=0x%08x p2=0x%08x", level == kColourLevel ? "colComp" : "genComp", eglWordOf(a),
                 eglWordOf(b));
        return false;
    }
    return sortKey(a, level) > sortKey(b, level);
}

// Sorts the indices in list between first and last, both inclusive, in ascending key order; the
// attribute words do not move. Equal keys may change places, which is harmless because
// eglSortConfigs orders ties by the next level.
void quickSort(const EGLint* const* words, int* list, int first, int last, int level)
{
    if (first >= last)
        return;
    if (last - first == 1) {
        if (greater(words[list[first]], words[list[last]], level))
            std::swap(list[first], list[last]);
        return;
    }
    const int pivot = list[last];
    // Everything before store has a key no greater than the pivot's. Keys 16, 24, 16 with the last
    // as pivot: the first stays and store becomes 1, 24 is passed over, and the final swap gives
    // 16, 16, 24 with the pivot at index 1.
    int store = first;
    for (int i = first; i < last; ++i) {
        if (!greater(words[list[i]], words[pivot], level))
            std::swap(list[i], list[store++]);
    }
    std::swap(list[store], list[last]);
    quickSort(words, list, first, store - 1, level);
    quickSort(words, list, store + 1, last, level);
}

} // namespace

// A new row in kRows needs a makeConfig call here as well. With the count raised but no call, the
// last element would be all zeros and its id would fail eglCheckConfigIds.
const EglConfig eglConfigs[kEglConfigCount] = {
    makeConfig(kRows[0]), makeConfig(kRows[1]), makeConfig(kRows[2]),  makeConfig(kRows[3]),
    makeConfig(kRows[4]), makeConfig(kRows[5]), makeConfig(kRows[6]),  makeConfig(kRows[7]),
    makeConfig(kRows[8]), makeConfig(kRows[9]), makeConfig(kRows[10]), makeConfig(kRows[11]),
};

// Turns a handle back into its table entry. Null and ids past the table give nullptr, so callers
// may index by id - 1 once this has succeeded.
const EglConfig* eglConfigOf(EGLConfig config)
{
    const uintptr_t id = reinterpret_cast<uintptr_t>(config);
    return id >= 1 && id <= kEglConfigCount ? &eglConfigs[id - 1] : nullptr;
}

// Checks the rule that eglConfigOf and the handles depend on: the config at index i carries id i +
// 1.
void eglCheckConfigIds(const EglConfig* configs, int count)
{
    for (int i = 0; i < count; ++i) {
        if (eglConfigWord(configs[i].attributes, EGL_CONFIG_ID) != i + 1) {
            logPrint(0, "Please check the EGL Config ID for Config %d", i + 1);
            kdFatal("Inconsistent EGL Config IDs");
        }
    }
}

// Zero is a neutral default for the sizes and sample counts, which match on "at least". Attributes
// compared exactly need EGL_DONT_CARE to be neutral; EGL_LEVEL keeps 0 and so must be 0 in the
// config.
void eglDefaultChooseAttributes(EGLint* words)
{
    for (int k = 0; k < kEglConfigAttributeCount; ++k)
        words[k] = 0;
    auto set = [words](EGLint attribute, EGLint value) { words[attribute - kEglFirstConfigAttribute] = value; };
    for (EGLint attribute :
         {EGL_CONFIG_CAVEAT, EGL_CONFIG_ID, EGL_NATIVE_RENDERABLE, EGL_NATIVE_VISUAL_TYPE, EGL_TRANSPARENT_RED_VALUE,
          EGL_TRANSPARENT_GREEN_VALUE, EGL_TRANSPARENT_BLUE_VALUE, EGL_BIND_TO_TEXTURE_RGB, EGL_BIND_TO_TEXTURE_RGBA,
          EGL_MIN_SWAP_INTERVAL, EGL_MAX_SWAP_INTERVAL, EGL_RENDERABLE_TYPE, EGL_MATCH_NATIVE_PIXMAP})
        set(attribute, EGL_DONT_CARE);
    set(EGL_SURFACE_TYPE, EGL_WINDOW_BIT);
    set(EGL_TRANSPARENT_TYPE, EGL_NONE);
    set(EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER);
}

// Compares one word by the rule for its attribute: ignored, at least, all requested bits present,
// or equal. EGL_DONT_CARE has no case here, so the caller has to skip it first; index serves only
// the log.
bool eglMatchConfigAttribute(const EGLint* words, EGLint attribute, EGLint requested, int index)
{
    const EGLint have = eglConfigWord(words, attribute);
    switch (attribute) {
    // These never rule a config out, whatever value was requested.
    case EGL_MATCH_NATIVE_PIXMAP:
    case EGL_CONFORMANT:
    case EGL_MAX_PBUFFER_HEIGHT:
    case EGL_MAX_PBUFFER_PIXELS:
    case EGL_MAX_PBUFFER_WIDTH:
    case EGL_NATIVE_VISUAL_ID:
    case kEglRetiredConfigAttribute:
    case EGL_NONE:
        return true;
    case EGL_BUFFER_SIZE:
    case EGL_ALPHA_SIZE:
    case EGL_BLUE_SIZE:
    case EGL_GREEN_SIZE:
    case EGL_RED_SIZE:
    case EGL_DEPTH_SIZE:
    case EGL_STENCIL_SIZE:
    case EGL_SAMPLES:
    case EGL_SAMPLE_BUFFERS:
    case EGL_LUMINANCE_SIZE:
    case EGL_ALPHA_MASK_SIZE:
        if (have >= requested)
            return true;
        logPrint(3, "Failed AtLeast attribute %d 0x%x", index, attribute);
        return false;
    case EGL_SURFACE_TYPE:
    case EGL_RENDERABLE_TYPE:
        logPrint(3, "Attribute = 0x%x, value = %d", attribute, requested);
        // Extra bits in the config do no harm. A surface type of 0x85 satisfies a request for 4,
        // since 0x85 & 4 is 4, but not one for 2, where the result is 0.
        if ((have & requested) == requested)
            return true;
        logPrint(3, "Failed Mask attribute %d", index);
        return false;
    default:
        if (have == requested)
            return true;
        logPrint(3, "Failed Exact attribute %d 0x%x", index, attribute);
        return false;
    }
}

// Sorts the range by this level's key, then sorts each run of equal keys by the next level. For
// configs 7, 8 and 12 the colour sums 16, 24, 24 put 7 first; 8 and 12 tie until the depth level,
// where 16 goes before 24.
void eglSortConfigs(const EGLint* const* words, int* list, int first, int last, int level)
{
    // The level is tested here because the range check comes further down, and the table must not
    // be read past its end.
    logPrint(3, "Sorting by attribute 0x%04x", level < kSortLevels ? kSortAttributes[level] : 0);
    logPrint(3, "Index %d to %d", first, last);
    if (first >= last)
        return;
    if (level >= kSortLevels) {
        logPrint(0, "Configs cannot be sorted by this attribute");
        return;
    }
    quickSort(words, list, first, last, level);
    if (level + 1 >= kSortLevels)
        return;
    int runStart = first;
    // Runs one step past last, where here is null, so that a run reaching the end of the range is
    // closed like the others.
    for (int i = first + 1; i <= last + 1; ++i) {
        const EGLint* here = i <= last ? words[list[i]] : nullptr;
        const EGLint* start = words[list[runStart]];
        if (here != nullptr && start != nullptr && sortKey(here, level) == sortKey(start, level))
            continue;
        // A run of one config is already in place and needs no further level.
        if (i - 1 > runStart)
            eglSortConfigs(words, list, runStart, i - 1, level + 1);
        runStart = i;
    }
}

EGLBoolean eglImplGetConfigs(EGLDisplay dpy, EGLConfig* configs, EGLint configSize, EGLint* numConfig)
{
    eglSetError(EGL_SUCCESS);
    if (numConfig == nullptr) {
        logPrint(0, "eglGetConfigs : num_config is NULL");
        eglSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    EglDisplayContext* display =
        initializedDisplay(dpy, "eglGetConfigs : bad display", "eglGetConfigs : display not initialized");
    if (display == nullptr)
        return EGL_FALSE;
    *numConfig = 0;
    for (int id = 1; id <= kEglConfigCount; ++id) {
        // With an array the walk writes at most configSize entries; without
        // one it counts every config of the display.
        if (configs != nullptr && *numConfig >= configSize)
            break;
        if (!eglConfigOnDisplay(eglConfigs[id - 1], display->displayId))
            continue;
        logPrint(3, "Selecting config %d for display %d", id, display->displayId);
        // The handle is the id itself, which eglConfigOf converts back. A configSize of zero or
        // less with an array stops the walk before this point, leaving a count of 0.
        if (configs != nullptr)
            configs[*numConfig] = reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(id));
        ++*numConfig;
    }
    return EGL_TRUE;
}

EGLBoolean eglImplGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display =
        initializedDisplay(dpy, "eglGetConfigAttrib : bad display", "eglGetConfigAttrib : display not initialized");
    if (display == nullptr)
        return EGL_FALSE;
    const EglConfig* builtIn = eglConfigOf(config);
    if (builtIn == nullptr) {
        logPrint(0, "eglGetConfigAttrib : invalid config");
        eglSetError(EGL_BAD_CONFIG);
        return EGL_FALSE;
    }
    if (!configAttributeValid(attribute)) {
        logPrint(0, "eglGetConfigAttrib : egl bad attribute");
        eglSetError(EGL_BAD_ATTRIBUTE);
        return EGL_FALSE;
    }
    if (value == nullptr) {
        logPrint(0, "eglGetConfigAttrib : egl bad value (0x%x)", 0u);
        eglSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    if (!eglConfigOnDisplay(*builtIn, display->displayId)) {
        logPrint(0, "eglGetConfigAttrib : egl bad display");
        eglSetError(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    const int id = static_cast<int>(reinterpret_cast<uintptr_t>(config));
    logPrint(3, "Getting attribute 0x%04x for config %d", attribute, id);
    // The index is in range because eglConfigOf accepted the handle. A display without a map
    // leaves entry null, and the built-in value is used.
    const EglVendorConfigEntry* entry =
        display->vendorConfigMap != nullptr ? &display->vendorConfigMap[id - 1] : nullptr;
    // These attributes are answered from the built-in table even when a vendor config is mapped.
    // The id in particular has to agree with the handles given out here.
    switch (attribute) {
    case EGL_CONFIG_ID:
    case EGL_LEVEL:
    case EGL_NATIVE_RENDERABLE:
    case EGL_SURFACE_TYPE:
    case EGL_BIND_TO_TEXTURE_RGB:
    case EGL_BIND_TO_TEXTURE_RGBA:
    case EGL_RENDERABLE_TYPE:
        entry = nullptr;
        break;
    default:
        break;
    }
    if (entry == nullptr || !entry->vendorConfigAvail) {
        *value = eglConfigWord(builtIn->attributes, attribute);
        return EGL_TRUE;
    }
    return eglVendorCall("Vndr eglGetConfigAttrib", eglVendorTable.eglGetConfigAttrib, display->vendorDisplay,
                         entry->vendorConfig, attribute, value);
}

// Without an array, the count returned is that of all matches; with one, it is the number of
// handles written. A request for renderable type 4 with the other defaults selects configs 7, 8
// and 12, in that order, as far as they are on the display.
EGLBoolean eglImplChooseConfig(EGLDisplay dpy, const EGLint* attribList, EGLConfig* configs, EGLint configSize,
                               EGLint* numConfig)
{
    eglSetError(EGL_SUCCESS);
    if (numConfig == nullptr) {
        eglSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    EglDisplayContext* display =
        initializedDisplay(dpy, "eglChooseConfig : bad display", "eglChooseConfig : display not initialized");
    if (display == nullptr)
        return EGL_FALSE;
    // Kept in one heap block, so each return after the allocation has to free it.
    struct ChooseArea {
        EGLint words[kEglConfigCount][kEglConfigAttributeCount];
        int matches[kEglConfigCount];
        EGLint request[kEglConfigAttributeCount];
    };
    static_assert(sizeof(ChooseArea) <= kChooseAreaBytes);
    auto* area = static_cast<ChooseArea*>(kdMalloc(kChooseAreaBytes));
    if (area == nullptr) {
        logPrint(0, "eglChooseConfig : unable to alloc %d bytes", kChooseAreaBytes);
        eglSetError(EGL_BAD_ALLOC);
        return EGL_FALSE;
    }
    logPrint(3, "eglChooseConfig is trying to match attribute list to our own config");
    *numConfig = 0;
    eglDefaultChooseAttributes(area->request);
    // A null list counts as empty and leaves the defaults. When an attribute is repeated, its last
    // value wins: depth 16 followed by depth 24 asks for 24.
    for (const EGLint* pair = attribList; pair != nullptr && pair[0] != EGL_NONE; pair += 2) {
        // The index into request is taken from the caller's number, so the range must be checked
        // before the write. The count has already been set to 0 at this point.
        if (pair[0] < kEglFirstConfigAttribute || pair[0] >= EGL_CONFORMANT) {
            kdFree(area);
            eglSetError(EGL_BAD_ATTRIBUTE);
            return EGL_FALSE;
        }
        area->request[pair[0] - kEglFirstConfigAttribute] = pair[1];
    }
    const EGLint* words[kEglConfigCount];
    int matches = 0;
    for (int i = 0; i < kEglConfigCount; ++i) {
        std::memcpy(area->words[i], eglConfigs[i].attributes, sizeof area->words[i]);
        words[i] = area->words[i];
    }
    for (int id = 1; id <= kEglConfigCount; ++id) {
        logPrint(3, "Parsing config %d", id);
        if (!eglConfigOnDisplay(eglConfigs[id - 1], display->displayId))
            continue;
        bool matched = true;
        // The first attribute that fails ends the comparison for this config.
        for (int k = 0; k < kEglConfigAttributeCount && matched; ++k) {
            const EGLint requested = area->request[k];
            if (requested == EGL_DONT_CARE) {
                logPrint(3, "Ignoring DONT_CARE attribute %d", k);
                continue;
            }
            matched = eglMatchConfigAttribute(words[id - 1], kEglFirstConfigAttribute + k, requested, k);
        }
        if (matched) {
            logPrint(3, "Found matching EGL config %d", id);
            // Stores the index, not the id, because the sort uses it to look up words; 1 is added
            // again when the handles are written.
            area->matches[matches++] = id - 1;
        }
    }
    // Finding nothing is a success with a count of 0, and the caller's array is left untouched.
    if (matches == 0) {
        logPrint(3, "No matching configs found");
        kdFree(area);
        return EGL_TRUE;
    }
    eglSortConfigs(words, area->matches, 0, matches - 1, 0);
    logPrint(3, "Configs sorted in the following order");
    for (int i = 0; i < matches; ++i)
        logPrint(3, "Config #%d", area->matches[i] + 1);
    *numConfig = matches;
    if (configs != nullptr) {
        // The cut comes after the sort, so the configs that sort first are the ones kept. With
        // three matches, a configSize of 2 writes two handles and a negative one writes none.
        const EGLint written = configSize < matches ? (configSize > 0 ? configSize : 0) : matches;
        for (EGLint i = 0; i < written; ++i)
            configs[i] = reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(area->matches[i] + 1));
        *numConfig = written;
    }
    kdFree(area);
    return EGL_TRUE;
}
