/*
 * Tells whether this process may use several CPUs, decided once; later affinity changes go
 * unnoticed.
 */
#include "util/SpinWait.h"

#include <sched.h>

bool spinningPays()
{
    static const bool pays = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            return false;
        return CPU_COUNT(&allowed) > 1;
    }();
    return pays;
}
