// The API trace switches of OpenVG, EGL and OpenGL ES.
//
// Each API has a trace flag (0 at load), a trace level (3 at load) and a
// default level (3). A non-zero flag puts its API's trace lines at level 0,
// so they always print, and sets graphicsVerbosity (kd) to 7; a zero flag
// brings the level back to the default and graphicsVerbosity to 0. The
// kernel interface hands the device's trace word to setApiTraceLevel after
// every command-stream submission, so the device switches tracing at run
// time. The words are plain atomics read without a lock: a change shows in
// other threads' next calls.
#pragma once

#include <cstdint>

enum class TraceApi : int { Vg = 0, Egl = 1, Gl = 2 };

inline constexpr uint32_t kDefaultApiTraceLevel = 3;
inline constexpr int32_t kTracingVerbosity = 7;

extern "C" {

void setApiTraceLevel(uint32_t value);
uint32_t getApiTraceLevel();
void setVgTrace(uint32_t value);
void setEglTrace(uint32_t value);
void setGlTrace(uint32_t value);

} // extern "C"

// The flag and level of one API.
uint32_t apiTraceFlag(TraceApi api);
uint32_t apiTraceLevel(TraceApi api);
