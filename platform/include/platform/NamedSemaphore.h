// The platform's named semaphores ("/sys/sem/<name>").
//
// Here they are POSIX named semaphores. Linux allows no slash inside a
// semaphore name, so the system name is derived from the platform root and
// the device name: "/sys/sem/Fifo.b.1234.O2I" under root R becomes
// "/kavro-<hash of R>-Fifo.b.1234.O2I". Processes under one root therefore
// share their semaphores, and processes under different roots never meet.
#pragma once

#include <semaphore.h>
#include <string>
#include <sys/types.h>

// The POSIX name that stands for a device semaphore name under the current root.
std::string namedSemaphoreSystemName(const char* deviceName);

// sem_open of the device name (same flags, mode and initial value);
// SEM_FAILED with errno set on failure.
sem_t* namedSemaphoreOpen(const char* deviceName, int openFlags, mode_t mode, unsigned value);
int namedSemaphoreClose(sem_t* semaphore);
int namedSemaphoreUnlink(const char* deviceName);

// Unlinks every semaphore that belongs to the current root (test clean-up
// after processes that ended without removing theirs). Returns how many.
int namedSemaphoreRemoveAllOfRoot();
