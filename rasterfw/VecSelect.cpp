// The choice of the vector backend: once, at first use, from the machine
// and KAVRO_RASTER_VEC; tests may choose again with rasterSelectVecBackend.
#include "rasterfw/RasterNeon.h"

#include "VecKernels.h"

#include "util/Log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// The machine's backend first: on x86 the host one, also where a
// KAVRO_RASTER_SIMDE build adds the neon backend for the sanitizer runs.
const RasterVecKernels* const kBuilt[] = {
#if defined(__x86_64__) || defined(__i386__)
    &g_rasterHostKernels,
    &g_rasterHostSse2Kernels,
#endif
#if defined(KAVRO_RASTER_HAS_NEON)
    &g_rasterNeonKernels,
#endif
    &g_rasterPortableKernels,
};

const RasterVecKernels* byName(const char* name)
{
    for (const RasterVecKernels* kernels : kBuilt)
        if (std::strcmp(kernels->name, name) == 0)
            return kernels;
    return nullptr;
}

const RasterVecKernels* initialChoice()
{
    const RasterVecKernels* machine = kBuilt[0];
    const char* wanted = std::getenv("KAVRO_RASTER_VEC");
    if (wanted == nullptr || *wanted == '\0')
        return machine;
    if (const RasterVecKernels* chosen = byName(wanted))
        return chosen;
    logPrint(0, "KAVRO_RASTER_VEC=%s names no raster backend of this build; using %s", wanted, machine->name);
    return machine;
}

std::atomic<const RasterVecKernels*>& current()
{
    static std::atomic<const RasterVecKernels*> chosen{initialChoice()};
    return chosen;
}

} // namespace

const RasterVecKernels& rasterVecKernels()
{
    return *current().load(std::memory_order_acquire);
}

const char* rasterVecBackendName()
{
    return rasterVecKernels().name;
}

bool rasterSelectVecBackend(const char* name)
{
    const RasterVecKernels* chosen = name != nullptr ? byName(name) : nullptr;
    if (chosen == nullptr)
        return false;
    current().store(chosen, std::memory_order_release);
    return true;
}
