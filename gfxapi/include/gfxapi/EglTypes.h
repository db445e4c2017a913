// EGL 1.4 types and the constants the EGL layer and the GPU kit use, with the
// standard names and values. Handles are opaque words of pointer size: the
// layer's display is 0x36360000 | id << 8 | index, its configs are the
// config ids 1 to 12 and its surfaces and contexts are tracker handles.
#pragma once

#include <cstdint>

using EGLint = int32_t;
using EGLBoolean = unsigned int;
using EGLenum = unsigned int;
using EGLDisplay = void*;
using EGLConfig = void*;
using EGLSurface = void*;
using EGLContext = void*;
using EGLClientBuffer = void*;
using EGLNativeDisplayType = int32_t;
using EGLNativeWindowType = void*;
using EGLNativePixmapType = void*;

// EGLBoolean is an unsigned int, not a bool, so any non-zero word counts as true in a condition,
// while a comparison with EGL_TRUE matches 1 alone.
inline constexpr EGLBoolean EGL_FALSE = 0;
inline constexpr EGLBoolean EGL_TRUE = 1;
// All bits are set in -1, so for a bit-mask attribute it has to be tested for before masking: as a
// mask it would demand every bit instead of none.
inline constexpr EGLint EGL_DONT_CARE = -1;
// These three, like the handle types they cast to, are all plain void*, so the compiler accepts a
// context where a surface is wanted; only the spelling keeps them apart.
#define EGL_NO_DISPLAY (static_cast<EGLDisplay>(nullptr))
#define EGL_NO_CONTEXT (static_cast<EGLContext>(nullptr))
#define EGL_NO_SURFACE (static_cast<EGLSurface>(nullptr))

// EGL_KHR_image_base and EGL_KHR_fence_sync.
using EGLImageKHR = void*;
using EGLSyncKHR = void*;
using EGLTimeKHR = uint64_t;
#define EGL_NO_IMAGE_KHR (static_cast<EGLImageKHR>(nullptr))
#define EGL_NO_SYNC_KHR (static_cast<EGLSyncKHR>(nullptr))
inline constexpr EGLint EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR = 0x30F0;
// Querying this attribute yields EGL_SIGNALED_KHR or EGL_UNSIGNALED_KHR, both non-zero, so the
// result has to be compared by value and not used as a condition.
inline constexpr EGLint EGL_SYNC_STATUS_KHR = 0x30F1;
inline constexpr EGLint EGL_SIGNALED_KHR = 0x30F2;
inline constexpr EGLint EGL_UNSIGNALED_KHR = 0x30F3;
// A client wait returns this or EGL_CONDITION_SATISFIED_KHR, and EGL_FALSE on error. A bare
// non-zero test would therefore take a timeout for a signalled fence.
inline constexpr EGLint EGL_TIMEOUT_EXPIRED_KHR = 0x30F5;
inline constexpr EGLint EGL_CONDITION_SATISFIED_KHR = 0x30F6;
inline constexpr EGLint EGL_SYNC_TYPE_KHR = 0x30F7;
inline constexpr EGLint EGL_SYNC_CONDITION_KHR = 0x30F8;
// Typed EGLenum because sync creation takes the type as an enum, whereas a query for
// EGL_SYNC_TYPE_KHR returns it as an EGLint. The value is positive in both types, so converting
// between them keeps it.
inline constexpr EGLenum EGL_SYNC_FENCE_KHR = 0x30F9;

// Errors.
inline constexpr EGLint EGL_SUCCESS = 0x3000;
// The error codes run without a gap from EGL_SUCCESS, 0x3000, to EGL_CONTEXT_LOST, 0x300E. Success
// is itself non-zero, so an error word must be compared with EGL_SUCCESS and not with 0.
inline constexpr EGLint EGL_NOT_INITIALIZED = 0x3001;
inline constexpr EGLint EGL_BAD_ACCESS = 0x3002;
inline constexpr EGLint EGL_BAD_ALLOC = 0x3003;
inline constexpr EGLint EGL_BAD_ATTRIBUTE = 0x3004;
inline constexpr EGLint EGL_BAD_CONFIG = 0x3005;
inline constexpr EGLint EGL_BAD_CONTEXT = 0x3006;
inline constexpr EGLint EGL_BAD_CURRENT_SURFACE = 0x3007;
inline constexpr EGLint EGL_BAD_DISPLAY = 0x3008;
inline constexpr EGLint EGL_BAD_MATCH = 0x3009;
inline constexpr EGLint EGL_BAD_NATIVE_PIXMAP = 0x300A;
inline constexpr EGLint EGL_BAD_NATIVE_WINDOW = 0x300B;
inline constexpr EGLint EGL_BAD_PARAMETER = 0x300C;
inline constexpr EGLint EGL_BAD_SURFACE = 0x300D;
inline constexpr EGLint EGL_CONTEXT_LOST = 0x300E;

// Config attributes, 0x3020 to 0x3042.
inline constexpr EGLint EGL_BUFFER_SIZE = 0x3020;
// Subtracting kEglFirstConfigAttribute turns an attribute name into a zero-based position: this
// one gives 0x3021 - 0x3020 = 1, and EGL_CONFIG_ID gives 8.
inline constexpr EGLint EGL_ALPHA_SIZE = 0x3021;
inline constexpr EGLint EGL_BLUE_SIZE = 0x3022;
inline constexpr EGLint EGL_GREEN_SIZE = 0x3023;
inline constexpr EGLint EGL_RED_SIZE = 0x3024;
inline constexpr EGLint EGL_DEPTH_SIZE = 0x3025;
inline constexpr EGLint EGL_STENCIL_SIZE = 0x3026;
inline constexpr EGLint EGL_CONFIG_CAVEAT = 0x3027;
inline constexpr EGLint EGL_CONFIG_ID = 0x3028;
inline constexpr EGLint EGL_LEVEL = 0x3029;
inline constexpr EGLint EGL_MAX_PBUFFER_HEIGHT = 0x302A;
inline constexpr EGLint EGL_MAX_PBUFFER_PIXELS = 0x302B;
inline constexpr EGLint EGL_MAX_PBUFFER_WIDTH = 0x302C;
inline constexpr EGLint EGL_NATIVE_RENDERABLE = 0x302D;
inline constexpr EGLint EGL_NATIVE_VISUAL_ID = 0x302E;
inline constexpr EGLint EGL_NATIVE_VISUAL_TYPE = 0x302F;
inline constexpr EGLint EGL_SAMPLES = 0x3031;
inline constexpr EGLint EGL_SAMPLE_BUFFERS = 0x3032;
inline constexpr EGLint EGL_SURFACE_TYPE = 0x3033;
inline constexpr EGLint EGL_TRANSPARENT_TYPE = 0x3034;
inline constexpr EGLint EGL_TRANSPARENT_BLUE_VALUE = 0x3035;
inline constexpr EGLint EGL_TRANSPARENT_GREEN_VALUE = 0x3036;
inline constexpr EGLint EGL_TRANSPARENT_RED_VALUE = 0x3037;
// The terminator of attribute lists lies inside the config attribute range, at position 0x18, or
// 24. A range check alone accepts it, so a walk over a list has to test for EGL_NONE first.
inline constexpr EGLint EGL_NONE = 0x3038;
inline constexpr EGLint EGL_BIND_TO_TEXTURE_RGB = 0x3039;
inline constexpr EGLint EGL_BIND_TO_TEXTURE_RGBA = 0x303A;
inline constexpr EGLint EGL_MIN_SWAP_INTERVAL = 0x303B;
inline constexpr EGLint EGL_MAX_SWAP_INTERVAL = 0x303C;
inline constexpr EGLint EGL_LUMINANCE_SIZE = 0x303D;
inline constexpr EGLint EGL_ALPHA_MASK_SIZE = 0x303E;
inline constexpr EGLint EGL_COLOR_BUFFER_TYPE = 0x303F;
inline constexpr EGLint EGL_RENDERABLE_TYPE = 0x3040;
// A selection criterion whose value is a native pixmap handle, unlike the sizes, masks and enums
// around it.
inline constexpr EGLint EGL_MATCH_NATIVE_PIXMAP = 0x3041;
inline constexpr EGLint EGL_CONFORMANT = 0x3042;

// Both bounds are inclusive, and a name outside them has no position in a table indexed by
// attribute.
inline constexpr EGLint kEglFirstConfigAttribute = EGL_BUFFER_SIZE;
inline constexpr EGLint kEglLastConfigAttribute = EGL_CONFORMANT;
// The word of 0x3030 is a retired attribute; EGL_NONE's is never consulted.
inline constexpr EGLint kEglRetiredConfigAttribute = 0x3030;
// The + 1 counts the last attribute too: 0x3042 - 0x3020 + 1 = 35. That includes the positions of
// 0x3030 and EGL_NONE, which leaves 33 usable attributes. Dropping those two would shift every
// position after them.
inline constexpr int kEglConfigAttributeCount = kEglLastConfigAttribute - kEglFirstConfigAttribute + 1;

// Attribute values.
inline constexpr EGLint EGL_SLOW_CONFIG = 0x3050;
inline constexpr EGLint EGL_NON_CONFORMANT_CONFIG = 0x3051;
inline constexpr EGLint EGL_TRANSPARENT_RGB = 0x3052;
inline constexpr EGLint EGL_RGB_BUFFER = 0x308E;
inline constexpr EGLint EGL_LUMINANCE_BUFFER = 0x308F;
// Surface-type bits and the renderable-type bits below reuse the same values. A mask of 5 means
// pbuffer and window under EGL_SURFACE_TYPE, but OpenGL ES 1.x and 2.0 under EGL_RENDERABLE_TYPE.
inline constexpr EGLint EGL_PBUFFER_BIT = 0x0001;
inline constexpr EGLint EGL_PIXMAP_BIT = 0x0002;
inline constexpr EGLint EGL_WINDOW_BIT = 0x0004;
inline constexpr EGLint EGL_LOCK_SURFACE_BIT_KHR = 0x0080;
// A surface-type bit as well: a config has to carry it before EGL_SWAP_BEHAVIOR may be set to
// EGL_BUFFER_PRESERVED on its surfaces.
inline constexpr EGLint EGL_SWAP_BEHAVIOR_PRESERVED_BIT = 0x0400;
inline constexpr EGLint EGL_OPENGL_ES_BIT = 0x0001;
inline constexpr EGLint EGL_OPENVG_BIT = 0x0002;
// A bit, not a version number: client version 2 corresponds to 0x0004, while the value 2 is the
// OpenVG bit.
inline constexpr EGLint EGL_OPENGL_ES2_BIT = 0x0004;

// Query strings.
inline constexpr EGLint EGL_VENDOR = 0x3053;
inline constexpr EGLint EGL_VERSION = 0x3054;
inline constexpr EGLint EGL_EXTENSIONS = 0x3055;
// Stands apart from the other three string names, so a range check from EGL_VENDOR to
// EGL_EXTENSIONS misses it.
inline constexpr EGLint EGL_CLIENT_APIS = 0x308D;

// Client APIs and engines.
inline constexpr EGLenum EGL_OPENGL_ES_API = 0x30A0;
inline constexpr EGLenum EGL_OPENVG_API = 0x30A1;
inline constexpr EGLenum EGL_OPENGL_API = 0x30A2;
inline constexpr EGLint EGL_CORE_NATIVE_ENGINE = 0x305B;

// Surface attributes and values.
inline constexpr EGLint EGL_HEIGHT = 0x3056;
// Width follows height in value, the reverse of the usual argument order, so neither can be
// derived by assuming width comes first.
inline constexpr EGLint EGL_WIDTH = 0x3057;
inline constexpr EGLint EGL_LARGEST_PBUFFER = 0x3058;
inline constexpr EGLint EGL_DRAW = 0x3059;
inline constexpr EGLint EGL_READ = 0x305A;
// Serves as the "none" value of both EGL_TEXTURE_FORMAT and EGL_TEXTURE_TARGET, and is non-zero.
inline constexpr EGLint EGL_NO_TEXTURE = 0x305C;
inline constexpr EGLint EGL_TEXTURE_FORMAT = 0x3080;
inline constexpr EGLint EGL_TEXTURE_TARGET = 0x3081;
inline constexpr EGLint EGL_MIPMAP_TEXTURE = 0x3082;
inline constexpr EGLint EGL_MIPMAP_LEVEL = 0x3083;
// This and EGL_SINGLE_BUFFER are values of EGL_RENDER_BUFFER, although they precede it
// numerically.
inline constexpr EGLint EGL_BACK_BUFFER = 0x3084;
inline constexpr EGLint EGL_SINGLE_BUFFER = 0x3085;
inline constexpr EGLint EGL_RENDER_BUFFER = 0x3086;
inline constexpr EGLint EGL_VG_COLORSPACE = 0x3087;
inline constexpr EGLint EGL_VG_ALPHA_FORMAT = 0x3088;
inline constexpr EGLint EGL_VG_COLORSPACE_sRGB = 0x3089;
inline constexpr EGLint EGL_VG_COLORSPACE_LINEAR = 0x308A;
inline constexpr EGLint EGL_VG_ALPHA_FORMAT_NONPRE = 0x308B;
inline constexpr EGLint EGL_VG_ALPHA_FORMAT_PRE = 0x308C;
inline constexpr EGLint EGL_HORIZONTAL_RESOLUTION = 0x3090;
inline constexpr EGLint EGL_VERTICAL_RESOLUTION = 0x3091;
inline constexpr EGLint EGL_PIXEL_ASPECT_RATIO = 0x3092;
inline constexpr EGLint EGL_SWAP_BEHAVIOR = 0x3093;
inline constexpr EGLint EGL_BUFFER_PRESERVED = 0x3094;
inline constexpr EGLint EGL_BUFFER_DESTROYED = 0x3095;
inline constexpr EGLint EGL_OPENVG_IMAGE = 0x3096;
// A query for the client type yields an API name such as EGL_OPENGL_ES_API; the version below is a
// plain number, 1 or 2 for OpenGL ES here.
inline constexpr EGLint EGL_CONTEXT_CLIENT_TYPE = 0x3097;
inline constexpr EGLint EGL_CONTEXT_CLIENT_VERSION = 0x3098;
inline constexpr EGLint EGL_MULTISAMPLE_RESOLVE = 0x3099;
inline constexpr EGLint EGL_MULTISAMPLE_RESOLVE_DEFAULT = 0x309A;
// Belongs to the EGL_SURFACE_TYPE mask, beside 0x0400, and is not a value of
// EGL_MULTISAMPLE_RESOLVE as its neighbour is.
inline constexpr EGLint EGL_MULTISAMPLE_RESOLVE_BOX_BIT = 0x0200;

// Lock-surface attributes of EGL_KHR_lock_surface.
inline constexpr EGLint EGL_BITMAP_POINTER_KHR = 0x30C6;
inline constexpr EGLint EGL_BITMAP_PITCH_KHR = 0x30C7;
inline constexpr EGLint EGL_BITMAP_ORIGIN_KHR = 0x30C8;
// The four offsets are bit positions within a pixel: a 565 pixel with red in the top bits has red
// at 11, green at 5 and blue at 0.
inline constexpr EGLint EGL_BITMAP_PIXEL_RED_OFFSET_KHR = 0x30C9;
inline constexpr EGLint EGL_BITMAP_PIXEL_GREEN_OFFSET_KHR = 0x30CA;
inline constexpr EGLint EGL_BITMAP_PIXEL_BLUE_OFFSET_KHR = 0x30CB;
inline constexpr EGLint EGL_BITMAP_PIXEL_ALPHA_OFFSET_KHR = 0x30CC;
inline constexpr EGLint EGL_UPPER_LEFT_KHR = 0x30CF;
