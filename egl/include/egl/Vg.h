// The process's OpenVG 1.1 and VGU 1.1 functions.
//
// Each public function (VgFunctions.h) calls the GPU kit's function of the
// same name. With the OpenVG trace flag on (eglport's switches, set by the
// device's trace word at every submission) it logs its arguments, makes the
// call once and logs the result; with it off it logs nothing.
#pragma once

#include "egl/VgFunctions.h"

extern "C" {

// The kit's OpenVG code calls it whenever it sets a context's error: a
// non-zero code is logged at level 0, then the kit stores it in the context.
void vg_misc_seterror(void* context, VGErrorCode code);

} // extern "C"
