// Clipping of the platform extensions' rectangles.
#pragma once

#include "egl/EglZol.h"
#include "rasterfw/RasterFw.h"

// Brings the rectangle inside the bitmap: an x or y past the edge moves to
// the last column or row, a width or height past it is cut. False for a
// bitmap without pixels' extent (width or height 0).
bool EglClipRectToBitMap(EglZolRect* r, const BitMap* b);
