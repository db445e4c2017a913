/*
 * Decides whether a rectangle fits its buffers before a routine touches a pixel, and logs the
 * reason when it does not. Both checks compare null pointers and strides first and the remaining
 * width second, and they print only on failure. Height is logged but not tested, and a width of 0
 * passes, so callers must cope with empty rectangles themselves.
 */
#include "RasterValidate.h"

#include "util/Log.h"

namespace raster {

namespace {

void copyParameterLines(const char* name, uint32_t srcStride, uint32_t srcx, uint32_t dstStride, uint32_t dstx,
                        uint32_t width, uint32_t height)
{
    logPrint(0, "%s: srcStride=%d srcx=%d dstStride=%d dstx=%d", name, static_cast<int>(srcStride),
             static_cast<int>(srcx), static_cast<int>(dstStride), static_cast<int>(dstx));
    logPrint(0, "%s: width=%d height=%d", name, static_cast<int>(width), static_cast<int>(height));
}

} // namespace

bool validCopy(const char* name, const void* src, uint32_t srcStride, uint32_t srcx, const void* dst,
               uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t dstNeed)
{
    // Returning here keeps the unsigned subtractions below from wrapping when a stride is smaller
    // than its x offset.
    if (src == nullptr || dst == nullptr || srcStride < srcx || dstStride < dstx) {
        copyParameterLines(name, srcStride, srcx, dstStride, dstx, width, height);
        logPrint(0, "Invalid parameters for %s API", name);
        return false;
    }
    // With stride 100 and x 40, a width of 60 passes and 61 fails. The destination is held to
    // dstNeed, which may differ from width.
    if (srcStride - srcx < width || dstStride - dstx < dstNeed) {
        copyParameterLines(name, srcStride, srcx, dstStride, dstx, width, height);
        logPrint(0, "Invalid width %s API!", name);
        return false;
    }
    return true;
}

bool validFill(const char* name, const void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height,
               bool withColour, uint32_t colour)
{
    const bool badParameters = dst == nullptr || dstStride < dstx;
    // Evaluated only when the stride covers dstx, so the subtraction cannot wrap and at most one
    // of the two flags is set.
    const bool badWidth = !badParameters && dstStride - dstx < width;
    if (!badParameters && !badWidth)
        return true;
    if (withColour)
        logPrint(0, "%s: dstStride=%d dstx=%d width=%d height=%d colour=%d", name, static_cast<int>(dstStride),
                 static_cast<int>(dstx), static_cast<int>(width), static_cast<int>(height), static_cast<int>(colour));
    else
        logPrint(0, "%s: dstStride=%d dstx=%d width=%d height=%d", name, static_cast<int>(dstStride),
                 static_cast<int>(dstx), static_cast<int>(width), static_cast<int>(height));
    if (badParameters)
        logPrint(0, "Invalid parameters for %s API", name);
    else
        logPrint(0, "Invalid width for %s API", name);
    return false;
}

} // namespace raster
