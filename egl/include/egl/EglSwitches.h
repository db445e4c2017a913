// The EGL layer's process-wide switches. Tests and the graphics demo set
// them before they create surfaces or swap, so that every road of the layer
// runs; they are plain words read without a lock.
#pragma once

#include <cstdint>

// Guard bytes around the buffers of new surfaces (0 at load).
extern uint8_t guardCookiesDefault;
// Native window surfaces through the surface manager (1 at load).
extern int surfManEnabled;
// Preserved swaps copy the dirty rectangle back (1 at load).
extern int copyBackEnabled;
// Kit window swaps take the synchronous road, on which the layer posts the
// kit's front buffer to the window (1 at load).
extern int syncSwapEnabled;
// The copy-back flag the synchronous road passes on (0 at load).
extern int syncSwapCopyBack;
// The synchronous road's diagnostic pixel test (0 at load).
extern int pixelTestEnabled;
