// The OpenVG tier without a rasterizer (builds without cairo): state and
// objects behave as everywhere, no pixel changes.
#include "KitVgRaster.h"

namespace gpukit {

void rasterPath(Surface&, const VgPathData&, const float*, VGbitfield, VGint, const VgStroke&, const float*,
                const float*)
{
}

void rasterImage(Surface&, const VgImageView&, const float*, bool, const float*)
{
}

} // namespace gpukit
