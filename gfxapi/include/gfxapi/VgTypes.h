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
// One null value serves paths, images, mask layers, fonts and paints. Their types are all the same
// uint32_t, so the compiler does not catch a path passed as an image.
inline constexpr VGHandle VG_INVALID_HANDLE = 0;
inline constexpr VGErrorCode VG_NO_ERROR = 0;
inline constexpr VGUErrorCode VGU_NO_ERROR = 0;

inline constexpr VGParamType VG_CLEAR_COLOR = 0x1121;
// The low bits pick the layout and two higher bits reorder the channels: 1 + 64 = 65 puts alpha
// first, and 1 + 128 = 129 swaps red and blue.
inline constexpr VGImageFormat VG_sRGBA_8888 = 1;
inline constexpr VGImageFormat VG_sRGB_565 = 3;
inline constexpr VGImageFormat VG_A_8 = 11;
// Formats below 8 bits pack several pixels into a byte, so row sizes round up: 10 pixels take 2
// bytes at 1 bit each and 5 bytes in VG_A_4.
inline constexpr VGImageFormat VG_BW_1 = 12;
inline constexpr VGImageFormat VG_A_1 = 13;
inline constexpr VGImageFormat VG_A_4 = 14;
inline constexpr VGImageFormat VG_sARGB_8888 = 65;
inline constexpr VGImageFormat VG_sBGRA_8888 = 129;

inline constexpr VGErrorCode VG_BAD_HANDLE_ERROR = 0x1000;
inline constexpr VGErrorCode VG_ILLEGAL_ARGUMENT_ERROR = 0x1001;
inline constexpr VGErrorCode VG_OUT_OF_MEMORY_ERROR = 0x1002;
inline constexpr VGErrorCode VG_PATH_CAPABILITY_ERROR = 0x1003;
inline constexpr VGErrorCode VG_UNSUPPORTED_IMAGE_FORMAT_ERROR = 0x1004;
inline constexpr VGErrorCode VG_UNSUPPORTED_PATH_FORMAT_ERROR = 0x1005;
inline constexpr VGErrorCode VG_IMAGE_IN_USE_ERROR = 0x1006;
inline constexpr VGErrorCode VG_NO_CONTEXT_ERROR = 0x1007;

inline constexpr VGParamType VG_MATRIX_MODE = 0x1100;
inline constexpr VGParamType VG_FILL_RULE = 0x1101;
inline constexpr VGParamType VG_IMAGE_QUALITY = 0x1102;
inline constexpr VGParamType VG_RENDERING_QUALITY = 0x1103;
inline constexpr VGParamType VG_BLEND_MODE = 0x1104;
inline constexpr VGParamType VG_IMAGE_MODE = 0x1105;
inline constexpr VGParamType VG_STROKE_LINE_WIDTH = 0x1110;
inline constexpr VGParamType VG_STROKE_CAP_STYLE = 0x1111;
inline constexpr VGParamType VG_STROKE_JOIN_STYLE = 0x1112;
inline constexpr VGParamType VG_STROKE_MITER_LIMIT = 0x1113;
// Takes a vector of floats, as VG_GLYPH_ORIGIN and VG_CLEAR_COLOR do, so it is set with a count
// and an array and not with a scalar setter.
inline constexpr VGParamType VG_STROKE_DASH_PATTERN = 0x1114;
inline constexpr VGParamType VG_GLYPH_ORIGIN = 0x1122;

// These are values of VG_MATRIX_MODE. The mode is context state that decides which matrix later
// load and multiply calls change.
inline constexpr VGint VG_MATRIX_PATH_USER_TO_SURFACE = 0x1400;
inline constexpr VGint VG_MATRIX_IMAGE_USER_TO_SURFACE = 0x1401;
inline constexpr VGint VG_MATRIX_FILL_PAINT_TO_USER = 0x1402;
inline constexpr VGint VG_MATRIX_STROKE_PAINT_TO_USER = 0x1403;
inline constexpr VGint VG_MATRIX_GLYPH_USER_TO_SURFACE = 0x1404;

inline constexpr VGint VG_PATH_FORMAT_STANDARD = 0;
inline constexpr VGPathDatatype VG_PATH_DATATYPE_F = 3;
inline constexpr VGbitfield VG_PATH_CAPABILITY_APPEND_TO = 1 << 1;
// Shifting first and then subtracting sets the twelve low bits: 4096 - 1 = 0xFFF, which includes
// the append bit, 2.
inline constexpr VGbitfield VG_PATH_CAPABILITY_ALL = (1 << 12) - 1;

inline constexpr VGubyte VG_CLOSE_PATH = 0;
inline constexpr VGubyte VG_MOVE_TO_ABS = 2;
inline constexpr VGubyte VG_LINE_TO_ABS = 4;
inline constexpr VGubyte VG_QUAD_TO_ABS = 10;
inline constexpr VGubyte VG_CUBIC_TO_ABS = 12;

// Paint modes combine: 1 | 2 = 3 both fills and strokes a path in one draw.
inline constexpr VGbitfield VG_STROKE_PATH = 1 << 0;
inline constexpr VGbitfield VG_FILL_PATH = 1 << 1;

inline constexpr VGint VG_PAINT_TYPE = 0x1A00;
inline constexpr VGint VG_PAINT_COLOR = 0x1A01;
// A value for VG_PAINT_TYPE; VG_PAINT_COLOR is the separate parameter that holds the colour
// itself.
inline constexpr VGint VG_PAINT_TYPE_COLOR = 0x1B00;

inline constexpr VGint VG_CAP_BUTT = 0x1700;
inline constexpr VGint VG_CAP_ROUND = 0x1701;
inline constexpr VGint VG_CAP_SQUARE = 0x1702;
inline constexpr VGint VG_JOIN_MITER = 0x1800;
inline constexpr VGint VG_JOIN_ROUND = 0x1801;
inline constexpr VGint VG_JOIN_BEVEL = 0x1802;
// Where two loops wind the same way around a point, the count is 2: even-odd leaves the point
// empty and non-zero fills it.
inline constexpr VGint VG_EVEN_ODD = 0x1900;
inline constexpr VGint VG_NON_ZERO = 0x1901;

// Single bits, so image creation can take a set of allowed qualities, 7 for all three, while
// VG_IMAGE_QUALITY holds one of them.
inline constexpr VGbitfield VG_IMAGE_QUALITY_NONANTIALIASED = 1 << 0;
inline constexpr VGbitfield VG_IMAGE_QUALITY_FASTER = 1 << 1;
inline constexpr VGbitfield VG_IMAGE_QUALITY_BETTER = 1 << 2;
inline constexpr VGint VG_IMAGE_FORMAT = 0x1E00;
inline constexpr VGint VG_IMAGE_WIDTH = 0x1E01;
inline constexpr VGint VG_IMAGE_HEIGHT = 0x1E02;

inline constexpr VGint VG_DRAW_IMAGE_NORMAL = 0x1F00;
inline constexpr VGint VG_DRAW_IMAGE_MULTIPLY = 0x1F01;
inline constexpr VGint VG_DRAW_IMAGE_STENCIL = 0x1F02;
