// OpenVG 1.1 and VGU 1.1 types with the standard names. The enumerated
// types are 32-bit words here; their values are the standard ones.
#pragma once

#include <cstdint>

using VGfloat = float;
using VGbyte = int8_t;
using VGubyte = uint8_t;
using VGshort = int16_t;
using VGint = int32_t;
using VGuint = uint32_t;
using VGbitfield = uint32_t;
using VGboolean = uint32_t;
using VGHandle = uint32_t;
using VGPath = VGHandle;
using VGImage = VGHandle;
using VGMaskLayer = VGHandle;
using VGFont = VGHandle;
using VGPaint = VGHandle;

using VGErrorCode = uint32_t;
using VGParamType = uint32_t;
using VGMaskOperation = uint32_t;
using VGPathDatatype = uint32_t;
using VGPaintMode = uint32_t;
using VGImageFormat = uint32_t;
using VGImageChannel = uint32_t;
using VGTilingMode = uint32_t;
using VGHardwareQueryType = uint32_t;
using VGHardwareQueryResult = uint32_t;
using VGStringID = uint32_t;
using VGUErrorCode = uint32_t;
using VGUArcType = uint32_t;

inline constexpr VGboolean VG_FALSE = 0;
inline constexpr VGboolean VG_TRUE = 1;
inline constexpr VGHandle VG_INVALID_HANDLE = 0;
inline constexpr VGErrorCode VG_NO_ERROR = 0;
inline constexpr VGUErrorCode VGU_NO_ERROR = 0;

inline constexpr VGParamType VG_CLEAR_COLOR = 0x1121;
inline constexpr VGImageFormat VG_sRGBA_8888 = 0;
