// The x86 backend's blend rows (SSE2).
#include "BlendPixels.h"
#include "BlendRows.h"
#include "RasterPixels.h"

#include <emmintrin.h>

using namespace raster;

const RasterBlendRows g_rasterHostBlendRows = {
    "host",
    portable::argb8888,
    portable::globalArgb8888,
    portable::globalOnlyArgb8888,
    portable::argb8888Pre,
    portable::globalArgb8888Pre,
    portable::globalOnlyArgb8888Pre,
    portable::globalOnlyRgb565,
    portable::gblArgbPma2Xrgb,
    portable::argbPma2Argb,
    portable::fillBlendXrgb,
};
