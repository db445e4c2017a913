// The hand-written lines of the trace wrappers and vg_misc_seterror.
#include "Trace.h"

#include "egl/Vg.h"
#include "gpukit/KitEntries.h"
#include "gpukit/KitVgError.h"
#include "kd/Kd.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

// Writes the log lines for OpenVG, VGU and GL calls whose arguments need more than a plain print,
// and turns error codes into names. Functions marked Before check and list what the caller passes
// in; those marked After list what a getter has filled in. Most share a few templates that test an
// array before reading it and then consult the global verbosity. Refused arrays are logged at
// level 0, ordinary lines at the level the caller hands over. The last function also stores an
// error in a context.
constexpr const char* kNotInTable = "<Error Code Not In Table>";
constexpr VGParamType kStrokeDashPattern = 0x1114;
constexpr VGint kPathDatatype = 0x1601;

// Indexed by code minus 0x1000, so the order must follow the numeric codes without gaps.
constexpr const char* kVgErrors[] = {"VG_BAD_HANDLE_ERROR",
                                     "VG_ILLEGAL_ARGUMENT_ERROR",
                                     "VG_OUT_OF_MEMORY_ERROR",
                                     "VG_PATH_CAPABILITY_ERROR",
                                     "VG_UNSUPPORTED_IMAGE_FORMAT_ERROR",
                                     "VG_UNSUPPORTED_PATH_FORMAT_ERROR",
                                     "VG_IMAGE_IN_USE_ERROR",
                                     "VG_NO_CONTEXT_ERROR"};
constexpr const char* kVguErrors[] = {"VGU_BAD_HANDLE_ERROR", "VGU_ILLEGAL_ARGUMENT_ERROR", "VGU_OUT_OF_MEMORY_ERROR",
                                      "VGU_PATH_CAPABILITY_ERROR", "VGU_BAD_WARP_ERROR"};
// Indexed by code minus 0x3000. Success is itself 0x3000 and so takes index 0, unlike the VG and
// VGU tables, which leave their zero code to the lookup function.
constexpr const char* kEglErrors[] = {
    "EGL_SUCCESS",           "EGL_NOT_INITIALIZED",   "EGL_BAD_ACCESS",          "EGL_BAD_ALLOC",   "EGL_BAD_ATTRIBUTE",
    "EGL_BAD_CONFIG",        "EGL_BAD_CONTEXT",       "EGL_BAD_CURRENT_SURFACE", "EGL_BAD_DISPLAY", "EGL_BAD_MATCH",
    "EGL_BAD_NATIVE_PIXMAP", "EGL_BAD_NATIVE_WINDOW", "EGL_BAD_PARAMETER",       "EGL_BAD_SURFACE", "EGL_CONTEXT_LOST"};

// Segment bytes 0 to 25 (command | relative bit); the unnamed ones print as
// their value.
constexpr const char* kSegmentNames[26] = {"VG_CLOSE_PATH",     nullptr,
                                           "VG_MOVE_TO_ABS",    "VG_MOVE_TO_REL",
                                           "VG_LINE_TO_ABS",    "VG_LINE_TO_REL",
                                           "VG_HLINE_TO_ABS",   "VG_HLINE_TO_REL",
                                           "VG_VLINE_TO_ABS",   "VG_VLINE_TO_REL",
                                           "VG_QUAD_TO_ABS",    "VG_QUAD_TO_REL",
                                           "VG_CUBIC_TO_ABS",   "VG_CUBIC_TO_REL",
                                           "VG_SQUAD_TO_ABS",   "VG_SQUAD_TO_REL",
                                           "VG_SCUBIC_TO_ABS",  "VG_SCUBIC_TO_REL",
                                           "VG_SCCWARC_TO_ABS", "VG_SCCWARC_TO_REL",
                                           "VG_SCWARC_TO_ABS",  "VG_SCWARC_TO_REL",
                                           "VG_LCCWARC_TO_ABS", "VG_LCCWARC_TO_REL",
                                           "VG_LCWARC_TO_ABS",  "VG_LCWARC_TO_REL"};

// Read afresh on each use, so a change takes effect at the next check, even within one trace call.
// Relaxed order is enough because no other data depends on the value.
int32_t verbosity()
{
    return graphicsVerbosity.load(std::memory_order_relaxed);
}

// Tells whether an array can be read as 4-byte values: not null, on a 4-byte boundary and with at
// least one element. Both VGint and VGfloat have that size, so one test serves both.
bool usable(const void* values, VGint count)
{
    return values != nullptr && reinterpret_cast<uintptr_t>(values) % 4 == 0 && count > 0;
}

void arrayRefused(const char* function)
{
    logPrint(0, "%s: (*values is NULL or unaligned) or (count <= 0)", function);
}

// Prints one line per element. The branch is chosen at compile time because the format must match
// the type: %f takes a double, %d an int. Callers must have passed the array through usable first.
template <typename T>
void listValues(uint32_t level, const char* prefix, VGint count, const T* values)
{
    for (VGint i = 0; i < count; ++i) {
        if constexpr (std::is_floating_point_v<T>)
            logPrint(level, "%s values[%d] = %f", prefix, i, static_cast<double>(values[i]));
        else
            logPrint(level, "%s values[%d] = %d", prefix, i, values[i]);
    }
}

// The setters list their values before the call when the verbosity is above 2.
template <typename T>
void setterLines(uint32_t level, const char* function, const char* prefix, VGint count, const T* values,
                 bool emptyAllowed = false)
{
    // Returning here keeps listValues away from an array it could not read. The refusal line does
    // not depend on the verbosity.
    if (!usable(values, count)) {
        // With emptyAllowed, a count of 0 passes silently whatever the pointer is; a negative
        // count is still reported.
        if (!(emptyAllowed && count == 0))
            arrayRefused(function);
        return;
    }
    if (verbosity() > 2)
        listValues(level, prefix, count, values);
}

// Lists results from verbosity 2 on, one step earlier than the setters, which need 3. An unusable
// array is skipped without a line, because the matching Before function has already reported it.
template <typename T>
void getterLines(uint32_t level, const char* prefix, VGint count, const T* values)
{
    if (usable(values, count) && verbosity() >= 2)
        listValues(level, prefix, count, values);
}

// Prints a two-element vector. The count is fixed by the API, so only the pointer is tested, and
// the verbosity is not consulted here.
void vectorLines(uint32_t level, const char* function, const char* name, const VGfloat* vector)
{
    if (vector == nullptr || reinterpret_cast<uintptr_t>(vector) % 4 != 0) {
        logPrint(0, "%s: *%s is NULL or unaligned", function, name);
        return;
    }
    logPrint(level, "%s: %s[0] = %f, %s[1] = %f", function, name, static_cast<double>(vector[0]), name,
             static_cast<double>(vector[1]));
}

// Bytes of one value of a path datatype (S_8, S_16, S_32, F); 0 for another.
size_t datatypeBytes(VGint datatype)
{
    switch (datatype) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
    case 3:
        return 4;
    default:
        return 0;
    }
}

// Reads one value as a double, which holds all four datatypes exactly. The index counts values,
// not bytes: datatype 1 with index 3 reads bytes 6 and 7. Copying with memcpy avoids reading the
// bytes through a pointer of another type. Datatype 3 takes the default branch, so callers must
// rule out unknown datatypes beforehand.
double pathValue(const unsigned char* data, VGint datatype, int index)
{
    switch (datatype) {
    case 0:
        return static_cast<int8_t>(data[index]);
    case 1: {
        int16_t v;
        std::memcpy(&v, data + 2 * index, 2);
        return v;
    }
    case 2: {
        int32_t v;
        std::memcpy(&v, data + 4 * index, 4);
        return v;
    }
    default: {
        float v;
        std::memcpy(&v, data + 4 * index, 4);
        return v;
    }
    }
}

} // namespace

const char* vgErrorName(VGErrorCode code)
{
    if (code == VG_NO_ERROR)
        return "VG_NO_ERROR";
    // The range test guards the index: 0x1003 gives entry 3, VG_PATH_CAPABILITY_ERROR, while
    // 0x1008 lies past the table and gets the fallback text.
    return code >= 0x1000 && code <= 0x1007 ? kVgErrors[code - 0x1000] : kNotInTable;
}

const char* vguErrorName(VGUErrorCode code)
{
    if (code == VGU_NO_ERROR)
        return "VGU_NO_ERROR";
    return code >= 0xF000 && code <= 0xF004 ? kVguErrors[code - 0xF000] : kNotInTable;
}

const char* eglErrorName(EGLint code)
{
    return code >= 0x3000 && code <= 0x300E ? kEglErrors[code - 0x3000] : kNotInTable;
}

void traceGlError(uint32_t level, GLenum error)
{
    switch (error) {
    case 0:
        logPrint(level, "glGetError returned: GL_NO_ERROR");
        break;
    case 0x0500:
        logPrint(level, "glGetError returned: GL_INVALID_ENUM");
        break;
    case 0x0501:
        logPrint(level, "glGetError returned: GL_INVALID_VALUE");
        break;
    case 0x0502:
        logPrint(level, "glGetError returned: GL_INVALID_OPERATION");
        break;
    case 0x0505:
        logPrint(level, "glGetError returned: GL_OUT_OF_MEMORY");
        break;
    // Codes without a case, such as 0x0503, are printed as a hex number.
    default:
        logPrint(level, "glGetError returned:  0x%04x", error);
        break;
    }
}

void traceBefore_vgSetiv(uint32_t level, VGParamType, VGint count, const VGint* values)
{
    setterLines(level, "vgSetiv", "vgSetiv:", count, values);
}

void traceBefore_vgSetfv(uint32_t level, VGParamType type, VGint count, const VGfloat* values)
{
    // Setting an empty dash pattern is the normal way to turn dashing off, so a count of 0 is not
    // reported for this parameter.
    setterLines(level, "vgSetfv", "vgSetfv:", count, values, type == kStrokeDashPattern);
}

void traceBefore_vgGetiv(uint32_t, VGParamType, VGint count, VGint* values)
{
    // The getter has not run yet, so the array holds nothing worth listing; only its address and
    // count are tested. traceAfter_vgGetiv prints the values.
    if (!usable(values, count))
        arrayRefused("vgGetiv");
}

void traceBefore_vgGetfv(uint32_t, VGParamType, VGint count, VGfloat* values)
{
    if (!usable(values, count))
        arrayRefused("vgGetfv");
}

void traceAfter_vgGetiv(uint32_t level, VGParamType, VGint count, VGint* values)
{
    getterLines(level, "vgGetiv returned:", count, values);
}

void traceAfter_vgGetfv(uint32_t level, VGParamType, VGint count, VGfloat* values)
{
    getterLines(level, "vgGetfv returned:", count, values);
}

void traceBefore_vgSetParameteriv(uint32_t level, VGHandle, VGint, VGint count, const VGint* values)
{
    setterLines(level, "vgSetParameteriv", "vgSetParameteriv", count, values);
}

void traceBefore_vgSetParameterfv(uint32_t level, VGHandle, VGint, VGint count, const VGfloat* values)
{
    setterLines(level, "vgSetParameterfv", "vgSetParameterfv", count, values);
}

void traceBefore_vgGetParameteriv(uint32_t, VGHandle, VGint, VGint count, VGint* values)
{
    if (!usable(values, count))
        arrayRefused("vgGetParameteriv");
}

void traceBefore_vgGetParameterfv(uint32_t, VGHandle, VGint, VGint count, VGfloat* values)
{
    if (!usable(values, count))
        arrayRefused("vgGetParameterfv");
}

void traceAfter_vgGetParameteriv(uint32_t level, VGHandle, VGint, VGint count, VGint* values)
{
    getterLines(level, "vgGetParameteriv returned:", count, values);
}

void traceAfter_vgGetParameterfv(uint32_t level, VGHandle, VGint, VGint count, VGfloat* values)
{
    getterLines(level, "vgGetParameterfv returned:", count, values);
}

void traceBefore_vgSetGlyphToPath(uint32_t level, VGFont, VGuint, VGPath, VGboolean, const VGfloat* glyphOrigin,
                                  const VGfloat* escapement)
{
    vectorLines(level, "vgSetGlyphToPath", "glyphOrigin", glyphOrigin);
    vectorLines(level, "vgSetGlyphToPath", "escapement", escapement);
}

void traceBefore_vgSetGlyphToImage(uint32_t level, VGFont, VGuint, VGImage, const VGfloat* glyphOrigin,
                                   const VGfloat* escapement)
{
    vectorLines(level, "vgSetGlyphToImage", "glyphOrigin", glyphOrigin);
    vectorLines(level, "vgSetGlyphToImage", "escapement", escapement);
}

int vgSegmentCoordinates(VGubyte segment)
{
    // The shift drops the relative bit, so absolute and relative forms share a case: bytes 12 and
    // 13 both become 6, a cubic with three points and thus 6 values.
    switch (segment >> 1) {
    case 0: // close
        return 0;
    case 1: // move
    case 2: // line
    case 7: // smooth quadratic
        return 2;
    case 3: // horizontal line
    case 4: // vertical line
        return 1;
    case 5: // quadratic
    case 8: // smooth cubic
        return 4;
    case 6: // cubic
        return 6;
    case 9:
    case 10:
    case 11:
    // An arc takes two radii, a rotation and an end point, which makes 5 values.
    case 12: // the arcs
        return 5;
    default:
        return 0;
    }
}

void traceBefore_vgAppendPathData(uint32_t level, VGPath path, VGint numSegments, const VGubyte* pathSegments,
                                  const void* pathData)
{
    // Leaves before the names are built and the kit is asked for the datatype, so a silent log
    // costs almost nothing.
    if (verbosity() == 0)
        return;
    if (pathSegments == nullptr) {
        logPrint(0, "vgAppendPathData: pathSegments is NULL ");
        return;
    }
    // Sums the values the segments call for, which bounds the reads below, as the call carries no
    // length for pathData. Bytes 2, 4 and 10 (move, line, quadratic) give 2 + 2 + 4 = 8.
    int expected = 0;
    std::string names;
    for (VGint i = 0; i < numSegments; ++i) {
        const VGubyte segment = pathSegments[i];
        // A byte of 1 is a relative close, which the names leave out.
        const bool named = segment < 26 && kSegmentNames[segment] != nullptr;
        // The longest name has 17 characters, so with comma and terminator it needs 19 bytes. A
        // longer name would be cut short by snprintf.
        char piece[24];
        if (named)
            std::snprintf(piece, sizeof piece, "%s,", kSegmentNames[segment]);
        else
            std::snprintf(piece, sizeof piece, "0x%x", segment);
        names += piece;
        expected += segment < 26 ? vgSegmentCoordinates(segment) : 0;
    }
    logPrint(level, "vgAppendPathData: segments: %s", names.c_str());
    // The caller does not pass the datatype; it belongs to the path, so the kit is asked for it.
    const VGint datatype = qcvg_vgGetParameteri(path, kPathDatatype);
    const size_t bytes = datatypeBytes(datatype);
    // An unknown datatype has size 0, which cannot be a divisor; alignment 1 lets any address
    // through, so only null is refused.
    const size_t alignment = bytes == 0 ? 1 : bytes;
    if (pathData == nullptr || reinterpret_cast<uintptr_t>(pathData) % alignment != 0) {
        logPrint(0, "vgAppendPathData: pathData is NULL or unaligned, expected %d entries", expected);
        return;
    }
    // Without a known value size the data cannot be decoded, whatever the verbosity.
    if (verbosity() <= 2 || bytes == 0)
        return;
    const auto* data = static_cast<const unsigned char*>(pathData);
    for (int i = 0; i < expected; ++i)
        logPrint(level, "vgAppendPathData: pathData[%d] = %f", i, pathValue(data, datatype, i));
}

void traceBefore_vguPolygon(uint32_t level, VGPath, const VGfloat* points, VGint count, VGboolean)
{
    if (points == nullptr || reinterpret_cast<uintptr_t>(points) % 4 != 0) {
        logPrint(0, "vguPolygon: *points is NULL or unaligned");
        return;
    }
    // Each point is an x and y pair, so 3 points print indexes 0 to 5. A count of zero or less
    // prints nothing.
    for (VGint i = 0; i < 2 * count; ++i)
        logPrint(level, "vguPolygon: points[%d] = %f", i, static_cast<double>(points[i]));
}

extern "C" void vg_misc_seterror(void* context, VGErrorCode code)
{
    // Clearing the error is not logged, yet the store below runs for every code, VG_NO_ERROR
    // included.
    if (code != VG_NO_ERROR)
        logPrint(0, "vg_misc_seterror set to : %s (0x%04x) from context: 0x%p", vgErrorName(code), code, context);
    qcvgSetContextError(context, code);
}
