// The public OpenVG, VGU and EGL functions: trace wrappers generated from
// the kit's OpenVG table and tables/egl_trace.tbl. OpenVG and VGU calls go
// on to the kit's function of the same name, EGL calls to the layer's own.
#include "EglImpl.h"
#include "Trace.h"

#include "egl/Egl.h"
#include "egl/Vg.h"
#include "gpukit/KitEntries.h"

#include "TraceWrappers.inc"
