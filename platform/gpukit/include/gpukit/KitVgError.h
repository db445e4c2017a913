// The error word of the kit's OpenVG contexts. The kit's OpenVG code reports
// every error it sets through the platform's vg_misc_seterror, which logs it
// and hands it back to qcvgSetContextError.
#pragma once

#include "gfxapi/VgTypes.h"

#include <cstdint>

extern "C" {

// The platform's error report (the EGL layer's): logs a non-zero code, then
// stores it with qcvgSetContextError.
void vg_misc_seterror(void* context, VGErrorCode code);

// Stores the code as the error word of a live OpenVG context of the kit,
// the word vgGetError reads and clears; another handle is ignored.
void qcvgSetContextError(void* context, uint32_t code);
// The stored code of a live context, 0 for another handle.
uint32_t qcvgContextError(void* context);

} // extern "C"
