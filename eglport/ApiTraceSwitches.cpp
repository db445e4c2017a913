/*
 * Keeps a trace flag and level for each of three APIs, set through C functions and read by API.
 * The setters meet in setTrace, and setApiTraceLevel also records its value before passing it to
 * all three. graphicsVerbosity is shared, so the last setter called decides it.
 */
#include "eglport/ApiTraceSwitches.h"

#include "kd/Kd.h"

#include <atomic>

namespace {

struct ApiTrace {
    std::atomic<uint32_t> flag{0};
    std::atomic<uint32_t> level{kDefaultApiTraceLevel};
    std::atomic<uint32_t> defaultLevel{kDefaultApiTraceLevel};
};

// Indexed by the numeric value of TraceApi, which must stay within 0 to 2.
ApiTrace g_traces[3];
std::atomic<uint32_t> g_apiTraceSwitch{0};

void setTrace(TraceApi api, uint32_t value)
{
    // The stores are relaxed and separate, so a reader may briefly see the new flag with the old
    // level.
    ApiTrace& trace = g_traces[static_cast<int>(api)];
    trace.flag.store(value, std::memory_order_relaxed);
    if (value != 0) {
        trace.level.store(0, std::memory_order_relaxed);
        graphicsVerbosity.store(kTracingVerbosity, std::memory_order_relaxed);
    } else {
        trace.level.store(trace.defaultLevel.load(std::memory_order_relaxed), std::memory_order_relaxed);
        graphicsVerbosity.store(0, std::memory_order_relaxed);
    }
}

} // namespace

extern "C" void setApiTraceLevel(uint32_t value)
{
    g_apiTraceSwitch.store(value, std::memory_order_relaxed);
    setEglTrace(value);
    setGlTrace(value);
    setVgTrace(value);
}

extern "C" uint32_t getApiTraceLevel()
{
    return g_apiTraceSwitch.load(std::memory_order_relaxed);
}

extern "C" void setVgTrace(uint32_t value)
{
    setTrace(TraceApi::Vg, value);
}

extern "C" void setEglTrace(uint32_t value)
{
    setTrace(TraceApi::Egl, value);
}

extern "C" void setGlTrace(uint32_t value)
{
    setTrace(TraceApi::Gl, value);
}

uint32_t apiTraceFlag(TraceApi api)
{
    return g_traces[static_cast<int>(api)].flag.load(std::memory_order_relaxed);
}

uint32_t apiTraceLevel(TraceApi api)
{
    return g_traces[static_cast<int>(api)].level.load(std::memory_order_relaxed);
}
