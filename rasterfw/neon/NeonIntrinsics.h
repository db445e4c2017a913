// The NEON intrinsics the neon backend is written in: the compiler's own on
// ARM, SIMDe's translation on x86 (KAVRO_RASTER_SIMDE), so that the same
// sources run under the sanitizers there.
#pragma once

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#elif defined(KAVRO_RASTER_SIMDE)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#else
#error "the neon backend needs NEON, or KAVRO_RASTER_SIMDE on x86"
#endif
