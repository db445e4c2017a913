// The twelve built-in configs and the config queries and choice.
//
// A config is a display mask (bit n: usable on the display whose id is n)
// and 35 attribute words for 0x3020 to 0x3042 in numeric order; its EGL
// handle is its id 1 to 12, which equals its index plus 1.
#pragma once

#include "gfxapi/EglTypes.h"

#include <cstdint>

inline constexpr int kEglConfigCount = 12;

struct EglConfig {
    uint32_t displayMask;
    EGLint attributes[kEglConfigAttributeCount];
};

extern const EglConfig eglConfigs[kEglConfigCount];

inline EGLint eglConfigWord(const EGLint* words, EGLint attribute)
{
    return words[attribute - kEglFirstConfigAttribute];
}

inline bool eglConfigOnDisplay(const EglConfig& config, uint32_t displayId)
{
    return displayId < 32 && ((config.displayMask >> displayId) & 1) != 0;
}

// The config of an EGL handle, or null.
const EglConfig* eglConfigOf(EGLConfig config);

// Whether the config's word for `attribute` satisfies `requested` (not
// EGL_DONT_CARE); index is the word index for the log lines.
bool eglMatchConfigAttribute(const EGLint* words, EGLint attribute, EGLint requested, int index);

// Sorts list[first..last] (ids into words: words[id] are the 35 words of
// id) by the sort order from `level` on; ties fall through to the next level
// down to EGL_CONFIG_ID.
void eglSortConfigs(const EGLint* const* words, int* list, int first, int last, int level);

// The default attribute list of eglChooseConfig.
void eglDefaultChooseAttributes(EGLint* words);

// Pairs the built-in configs with vendor configs through caller-given
// functions.
using EglVendorGetConfigs = EGLBoolean (*)(EGLDisplay, EGLConfig*, EGLint, EGLint*);
using EglVendorGetConfigAttrib = EGLBoolean (*)(EGLDisplay, EGLConfig, EGLint, EGLint*);
using EglVendorConvertConfig = EGLConfig (*)(EGLConfig);
using EglVendorReleaseConfig = void (*)(EGLConfig);
EGLBoolean eglGenericChooseConfigVendor(EGLDisplay dpy, void* unused, const EGLint* attribList,
                                        EglVendorGetConfigs getConfigs, EglVendorGetConfigAttrib getConfigAttrib,
                                        EglVendorConvertConfig convert, EglVendorReleaseConfig release);
