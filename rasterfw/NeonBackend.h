// Whether this build has the neon backend: natively on ARM with NEON, and
// on x86 when KAVRO_RASTER_SIMDE compiles the NEON sources through SIMDe for
// the sanitizer runs (a check of those sources, not a backend to measure).
#pragma once

#if defined(__ARM_NEON) || defined(__ARM_NEON__) || defined(KAVRO_RASTER_SIMDE)
#define KAVRO_RASTER_HAS_NEON 1
#endif
