/*
 * Answers the display, config, API and swap-interval part of EGL from a fixed table of eight
 * configs, and starts and stops the device behind the display. Entries with the qcegl prefix,
 * qceglGetError aside, first reset the error, then check the display if they take one, then their
 * arguments, and report a failure through gpukit::fail. Choosing a config overlays the caller's
 * attributes on EGL's defaults, filters the table with matches, sorts what is left with
 * sortsBefore and returns handles. A handle is only a small number, so no config is allocated or
 * freed.
 */
#include "gpukit/QcEgl.h"

#include "KitObjects.h"
#include "KitState.h"

#include "eglport/GraphicsOs.h"
#include "eglport/KernelInterface.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <unistd.h>

namespace {

constexpr EGLint kNoCaveat = EGL_NONE;
constexpr EGLint kSurfaces2D = EGL_PBUFFER_BIT | EGL_PIXMAP_BIT | EGL_WINDOW_BIT;
constexpr EGLint kSurfaces3D = EGL_PBUFFER_BIT | EGL_WINDOW_BIT;

struct KitConfig {
    EGLint red, green, blue, alpha, depth, stencil, surfaceType, renderableType, caveat;
};

// Position is identity: entry i has config id and handle i + 1, so reordering or inserting entries
// changes the ids that callers use and the last tie-break of the sort.
constexpr KitConfig kConfigs[kGpuKitConfigCount] = {
    {5, 6, 5, 0, 0, 0, kSurfaces2D, EGL_OPENVG_BIT, kNoCaveat},
    {8, 8, 8, 8, 0, 0, kSurfaces2D, EGL_OPENVG_BIT, kNoCaveat},
    {5, 6, 5, 0, 32, 8, kSurfaces3D, EGL_OPENGL_ES_BIT, kNoCaveat},
    {5, 6, 5, 0, 24, 8, kSurfaces3D, EGL_OPENGL_ES_BIT, EGL_SLOW_CONFIG},
    {5, 6, 5, 0, 24, 8, kSurfaces3D, EGL_OPENGL_ES2_BIT, kNoCaveat},
    {8, 8, 8, 8, 16, 0, kSurfaces3D, EGL_OPENGL_ES_BIT, kNoCaveat},
    {8, 8, 8, 8, 24, 8, kSurfaces3D, EGL_OPENGL_ES_BIT, kNoCaveat},
    {8, 8, 8, 8, 24, 8, kSurfaces3D, EGL_OPENGL_ES2_BIT, kNoCaveat},
};

constexpr EGLint kMaxPbufferSide = 2048;

// EGL_NONE lies inside the numeric range of the config attributes, so the range test alone would
// let it through. An attribute that passes is also a valid index into a request array once
// kEglFirstConfigAttribute is subtracted.
bool validAttribute(EGLint attribute)
{
    return attribute >= kEglFirstConfigAttribute && attribute <= kEglLastConfigAttribute &&
           attribute != kEglRetiredConfigAttribute && attribute != EGL_NONE;
}

// One attribute of config index i (0-based).
EGLint configAttribute(int i, EGLint attribute)
{
    // There is no range check here: i must be 0 to kGpuKitConfigCount - 1, so a -1 from
    // configIndex has to be turned away first.
    const KitConfig& c = kConfigs[i];
    switch (attribute) {
    case EGL_BUFFER_SIZE:
        return c.red + c.green + c.blue + c.alpha;
    case EGL_ALPHA_SIZE:
        return c.alpha;
    case EGL_BLUE_SIZE:
        return c.blue;
    case EGL_GREEN_SIZE:
        return c.green;
    case EGL_RED_SIZE:
        return c.red;
    case EGL_DEPTH_SIZE:
        return c.depth;
    case EGL_STENCIL_SIZE:
        return c.stencil;
    case EGL_CONFIG_CAVEAT:
        return c.caveat;
    case EGL_CONFIG_ID:
        return i + 1;
    case EGL_MAX_PBUFFER_HEIGHT:
    case EGL_MAX_PBUFFER_WIDTH:
        return kMaxPbufferSide;
    case EGL_MAX_PBUFFER_PIXELS:
        return kMaxPbufferSide * kMaxPbufferSide;
    case EGL_NATIVE_RENDERABLE:
        return (c.surfaceType & EGL_PIXMAP_BIT) != 0 ? EGL_TRUE : EGL_FALSE;
    case EGL_NATIVE_VISUAL_TYPE:
    case EGL_TRANSPARENT_TYPE:
        return EGL_NONE;
    case EGL_SURFACE_TYPE:
        return c.surfaceType;
    case EGL_BIND_TO_TEXTURE_RGB:
    case EGL_BIND_TO_TEXTURE_RGBA:
        return EGL_FALSE;
    case EGL_MAX_SWAP_INTERVAL:
        return 1;
    case EGL_COLOR_BUFFER_TYPE:
        return EGL_RGB_BUFFER;
    case EGL_RENDERABLE_TYPE:
    case EGL_CONFORMANT:
        return c.renderableType;
    default:
        return 0;
    }
}

enum class Match { AtLeast, Exact, Mask, Ignored };

// Says how matches compares a requested value with a config's: at least as large, all requested
// bits present, equal, or not at all. An attribute without a case is compared for equality,
// EGL_LEVEL for example.
Match matchKind(EGLint attribute)
{
    switch (attribute) {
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
        return Match::AtLeast;
    case EGL_SURFACE_TYPE:
    case EGL_RENDERABLE_TYPE:
    case EGL_CONFORMANT:
        return Match::Mask;
    // These can be given in a request but never rule a config out. The default request holds 0 for
    // the pbuffer limits, which an equality test against 2048 would fail for each config.
    case EGL_MAX_PBUFFER_HEIGHT:
    case EGL_MAX_PBUFFER_PIXELS:
    case EGL_MAX_PBUFFER_WIDTH:
    case EGL_NATIVE_VISUAL_ID:
    case EGL_MATCH_NATIVE_PIXMAP:
        return Match::Ignored;
    default:
        return Match::Exact;
    }
}

// EGL 1.4's defaults, indexed by attribute - 0x3020.
void defaultRequest(EGLint* request)
{
    for (int k = 0; k < kEglConfigAttributeCount; ++k)
        request[k] = 0;
    auto set = [&](EGLint attribute, EGLint value) { request[attribute - kEglFirstConfigAttribute] = value; };
    for (EGLint attribute :
         {EGL_CONFIG_CAVEAT, EGL_CONFIG_ID, EGL_NATIVE_RENDERABLE, EGL_NATIVE_VISUAL_TYPE, EGL_TRANSPARENT_RED_VALUE,
          EGL_TRANSPARENT_GREEN_VALUE, EGL_TRANSPARENT_BLUE_VALUE, EGL_BIND_TO_TEXTURE_RGB, EGL_BIND_TO_TEXTURE_RGBA,
          EGL_MIN_SWAP_INTERVAL, EGL_MAX_SWAP_INTERVAL})
        set(attribute, EGL_DONT_CARE);
    set(EGL_TRANSPARENT_TYPE, EGL_NONE);
    set(EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER);
    set(EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT);
    set(EGL_SURFACE_TYPE, EGL_WINDOW_BIT);
}

bool matches(int i, const EGLint* request)
{
    const EGLint id = request[EGL_CONFIG_ID - kEglFirstConfigAttribute];
    // A requested id decides alone and the other attributes are not looked at; an id outside 1 to
    // 8 matches nothing.
    if (id != EGL_DONT_CARE)
        return id == i + 1;
    for (EGLint attribute = kEglFirstConfigAttribute; attribute <= kEglLastConfigAttribute; ++attribute) {
        if (!validAttribute(attribute))
            continue;
        const EGLint wanted = request[attribute - kEglFirstConfigAttribute];
        // EGL_DONT_CARE is -1, which as a mask would demand every bit, so it has to be skipped
        // before the comparison.
        if (wanted == EGL_DONT_CARE)
            continue;
        const EGLint have = configAttribute(i, attribute);
        switch (matchKind(attribute)) {
        case Match::AtLeast:
            if (have < wanted)
                return false;
            break;
        case Match::Mask:
            if ((have & wanted) != wanted)
                return false;
            break;
        case Match::Exact:
            if (have != wanted)
                return false;
            break;
        case Match::Ignored:
            break;
        }
    }
    return true;
}

int caveatRank(EGLint caveat)
{
    return caveat == EGL_NONE ? 0 : caveat == EGL_SLOW_CONFIG ? 1 : 2;
}

// The colour bits EGL 1.4 sorts by: the components the request asks for.
EGLint colourBits(int i, const EGLint* request)
{
    EGLint bits = 0;
    for (EGLint attribute : {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE}) {
        const EGLint wanted = request[attribute - kEglFirstConfigAttribute];
        // A component left at 0 or EGL_DONT_CARE does not count. For a request of red 5, green 6,
        // blue 5, an 8 8 8 8 config counts 24 and a 5 6 5 config 16; alpha stays out.
        if (wanted != 0 && wanted != EGL_DONT_CARE)
            bits += configAttribute(i, attribute);
    }
    return bits;
}

// Compares tuples field by field, the smaller first. The colour bits are negated so that more of
// them come first, while buffer, depth and stencil sizes favour the smaller. The index at the end
// differs for each config, so two configs never tie.
bool sortsBefore(int a, int b, const EGLint* request)
{
    auto key = [&](int i) {
        return std::make_tuple(caveatRank(configAttribute(i, EGL_CONFIG_CAVEAT)),
                               configAttribute(i, EGL_COLOR_BUFFER_TYPE), -colourBits(i, request),
                               configAttribute(i, EGL_BUFFER_SIZE), configAttribute(i, EGL_SAMPLE_BUFFERS),
                               configAttribute(i, EGL_SAMPLES), configAttribute(i, EGL_DEPTH_SIZE),
                               configAttribute(i, EGL_STENCIL_SIZE), configAttribute(i, EGL_ALPHA_MASK_SIZE), i);
    };
    return key(a) < key(b);
}

// Turns a handle back into a table index without dereferencing it. A null handle has the value 0
// and gives -1, as does each value above kGpuKitConfigCount.
int configIndex(EGLConfig config)
{
    const uintptr_t id = reinterpret_cast<uintptr_t>(config);
    return id >= 1 && id <= static_cast<uintptr_t>(kGpuKitConfigCount) ? static_cast<int>(id) - 1 : -1;
}

EGLConfig configHandle(int i)
{
    return reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(i + 1));
}

} // namespace

// Shared precondition of the entries that need a started device. An unknown display is reported
// before a missing initialisation, and callers return at once on failure without setting another
// error.
bool gpukit::displayReady(EGLDisplay dpy)
{
    if (!gpukit::isKitDisplay(dpy))
        return gpukit::fail(EGL_BAD_DISPLAY);
    if (!gpukit::state().initialized)
        return gpukit::fail(EGL_NOT_INITIALIZED);
    return true;
}

using gpukit::displayReady;

int gpukit::configIndexOf(EGLConfig config)
{
    return configIndex(config);
}

EGLint gpukit::configValue(int index, EGLint attribute)
{
    return configAttribute(index, attribute);
}

extern "C" {

// Unlike the other qcegl entries this one does not reset the error first, or there would be
// nothing left to take.
EGLint qceglGetError()
{
    return gpukit::takeError();
}

EGLDisplay qceglGetDisplay(EGLNativeDisplayType)
{
    gpukit::setError(EGL_SUCCESS);
    return gpukit::kitDisplay();
}

EGLBoolean qceglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor)
{
    gpukit::setError(EGL_SUCCESS);
    if (!gpukit::isKitDisplay(dpy))
        return gpukit::fail(EGL_BAD_DISPLAY);
    if (!gpukit::startDevice())
        return gpukit::fail(EGL_NOT_INITIALIZED);
    if (major != nullptr)
        *major = 1;
    if (minor != nullptr)
        *minor = 4;
    return EGL_TRUE;
}

// Does not ask for an initialised display, so terminating one that was never initialised also
// reaches stopDevice and answers EGL_TRUE.
EGLBoolean qceglTerminate(EGLDisplay dpy)
{
    gpukit::setError(EGL_SUCCESS);
    if (!gpukit::isKitDisplay(dpy))
        return gpukit::fail(EGL_BAD_DISPLAY);
    gpukit::stopDevice();
    return EGL_TRUE;
}

const char* qceglQueryString(EGLDisplay dpy, EGLint name)
{
    gpukit::setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return nullptr;
    switch (name) {
    case EGL_VENDOR:
        return "Kavro GPU kit";
    case EGL_VERSION:
        return "1.4 GPU kit";
    case EGL_EXTENSIONS:
        return "EGL_KHR_lock_surface";
    case EGL_CLIENT_APIS:
        return "OpenGL_ES OpenVG";
    default:
        gpukit::fail(EGL_BAD_PARAMETER);
        return nullptr;
    }
}

EGLBoolean qceglGetConfigs(EGLDisplay dpy, EGLConfig* configs, EGLint configSize, EGLint* numConfig)
{
    gpukit::setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    if (numConfig == nullptr)
        return gpukit::fail(EGL_BAD_PARAMETER);
    if (configs == nullptr) {
        *numConfig = kGpuKitConfigCount;
        return EGL_TRUE;
    }
    // A negative size becomes 0 and a large one the table's count: size 3 gives configs 1 to 3,
    // size 20 gives all 8.
    const EGLint count = std::clamp<EGLint>(configSize, 0, kGpuKitConfigCount);
    for (EGLint i = 0; i < count; ++i)
        configs[i] = configHandle(i);
    *numConfig = count;
    return EGL_TRUE;
}

EGLBoolean qceglChooseConfig(EGLDisplay dpy, const EGLint* attribList, EGLConfig* configs, EGLint configSize,
                             EGLint* numConfig)
{
    gpukit::setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    if (numConfig == nullptr)
        return gpukit::fail(EGL_BAD_PARAMETER);
    EGLint request[kEglConfigAttributeCount];
    defaultRequest(request);
    // Steps over pairs, so EGL_NONE ends the list only in an attribute's place; as a value, such
    // as for EGL_CONFIG_CAVEAT, it is read normally. An attribute given twice keeps its last
    // value, and a bad one fails the call before any output is written.
    for (const EGLint* pair = attribList; pair != nullptr && pair[0] != EGL_NONE; pair += 2) {
        if (!validAttribute(pair[0]))
            return gpukit::fail(EGL_BAD_ATTRIBUTE);
        request[pair[0] - kEglFirstConfigAttribute] = pair[1];
    }
    int found[kGpuKitConfigCount];
    int count = 0;
    for (int i = 0; i < kGpuKitConfigCount; ++i)
        if (matches(i, request))
            found[count++] = i;
    // For a null attribute list configs 3, 4, 6 and 7 match and come out as 3, 6, 7, 4: the slow
    // one last, the 16-bit buffer before the 32-bit ones, and depth 16 before 24.
    std::stable_sort(found, found + count, [&](int a, int b) { return sortsBefore(a, b, request); });
    // With no array the count is of the matches; with one it is of the handles written. No match
    // is a success with a count of 0.
    if (configs == nullptr) {
        *numConfig = count;
        return EGL_TRUE;
    }
    const EGLint written = std::clamp<EGLint>(configSize, 0, count);
    for (EGLint i = 0; i < written; ++i)
        configs[i] = configHandle(found[i]);
    *numConfig = written;
    return EGL_TRUE;
}

EGLBoolean qceglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value)
{
    gpukit::setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    const int i = configIndex(config);
    if (i < 0)
        return gpukit::fail(EGL_BAD_CONFIG);
    if (!validAttribute(attribute))
        return gpukit::fail(EGL_BAD_ATTRIBUTE);
    if (value == nullptr)
        return gpukit::fail(EGL_BAD_PARAMETER);
    *value = configAttribute(i, attribute);
    return EGL_TRUE;
}

EGLBoolean qceglBindTexImage(EGLDisplay dpy, EGLSurface, EGLint)
{
    gpukit::setError(EGL_SUCCESS);
    // No config can be bound to a texture (both EGL_BIND_TO_TEXTURE attributes are EGL_FALSE), so
    // with a ready display each surface is refused.
    return displayReady(dpy) ? gpukit::fail(EGL_BAD_SURFACE) : EGL_FALSE;
}

EGLBoolean qceglReleaseTexImage(EGLDisplay dpy, EGLSurface, EGLint)
{
    gpukit::setError(EGL_SUCCESS);
    return displayReady(dpy) ? gpukit::fail(EGL_BAD_SURFACE) : EGL_FALSE;
}

EGLBoolean qceglBindAPI(EGLenum api)
{
    gpukit::setError(EGL_SUCCESS);
    if (api != EGL_OPENGL_ES_API && api != EGL_OPENVG_API)
        return gpukit::fail(EGL_BAD_PARAMETER);
    gpukit::setApi(api);
    return EGL_TRUE;
}

EGLenum qceglQueryAPI()
{
    gpukit::setError(EGL_SUCCESS);
    return gpukit::api();
}

EGLBoolean qceglWaitClient()
{
    gpukit::setError(EGL_SUCCESS);
    return EGL_TRUE;
}

EGLBoolean qceglWaitGL()
{
    gpukit::setError(EGL_SUCCESS);
    return EGL_TRUE;
}

EGLBoolean qceglWaitNative(EGLint engine)
{
    gpukit::setError(EGL_SUCCESS);
    return engine == EGL_CORE_NATIVE_ENGINE ? EGL_TRUE : gpukit::fail(EGL_BAD_PARAMETER);
}

EGLBoolean qceglReleaseThread()
{
    gpukit::setError(EGL_SUCCESS);
    gpukit::setApi(EGL_OPENGL_ES_API);
    return EGL_TRUE;
}

EGLBoolean qceglSwapInterval(EGLDisplay dpy, EGLint interval)
{
    gpukit::setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    // Clamped to the interval range the configs report: 5 becomes 1 and -2 becomes 0, without an
    // error.
    gpukit::state().swapInterval = std::clamp<EGLint>(interval, 0, 1);
    return EGL_TRUE;
}

EGLBoolean qcglFlush()
{
    return gpukit::submit() ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean qcglFinish()
{
    return gpukit::submit() ? EGL_TRUE : EGL_FALSE;
}

} // extern "C"
