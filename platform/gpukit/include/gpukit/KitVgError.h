// The error word of the kit's OpenVG contexts. The kit's OpenVG code reports
// every error it sets through the platform's vg_misc_seterror, which logs it
// and hands it back to qcvgSetContextError.
#pragma once

#include <cstdint>

extern "C" {

// Stores the code in a live context of the kit; another handle is ignored.
void qcvgSetContextError(void* context, uint32_t code);
// The stored code of a live context, 0 for another handle.
uint32_t qcvgContextError(void* context);

} // extern "C"
