// tapwell's start-up and its crash path: the two API clients, the stack with
// its event-loop thread and crash handlers, authentication, the controller
// images, the RF-parameter check and the exception monitor.
//
// Start-up runs once on the main thread. The main thread waits on
// semaphores that the stack's callbacks post, so the event-loop thread runs
// before the first such wait. The crash path runs on the platform's signal
// thread: it stops the event loop without joining it and ends the process.
#pragma once

#include "opennfc/OpenNfc.h"
#include "platform/PlatformSignals.h"

#include <cstddef>
#include <cstdint>

// The controller firmware a "restart" keeps when the controller has it.
inline constexpr char16_t kExpectedFirmwareVersion[] = u"Firmware v7.17A (3.4 OR 00 233)";
inline constexpr uint32_t kReaderPulsePeriodMs = 430;
inline constexpr uint32_t kImageTries = 3;
// States of an image load that FirmwareUpdateCB reports.
inline constexpr uint32_t kFirmwareStateFailed = 0;
inline constexpr uint32_t kFirmwareStateDone = 1;
inline constexpr uint32_t kFirmwareStateLoading = 2;

// The event-loop thread's stack, a static area of the process. The deepest
// use measured under the test suites (eventLoopStackHighWater) is about 9 KiB,
// 13 KiB under AddressSanitizer. ThreadSanitizer places its own per-thread
// data in a stack the program gives, and wants about 900 KiB of it.
#if defined(__SANITIZE_THREAD__)
#define TAPWELL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAPWELL_THREAD_SANITIZER 1
#endif
#endif
#ifdef TAPWELL_THREAD_SANITIZER
inline constexpr size_t kEventLoopStackSize = 2 * 1024 * 1024;
#else
inline constexpr size_t kEventLoopStackSize = 128 * 1024;
#endif

extern uint32_t g_jvmClientId;
extern uint32_t g_internalClientId;

void createApiClients();
void InitStack();
void StartStack();
void stopStack(bool join);
void crashSignalHandler(int signal, const PlatformSignalInfo* info);
void* eventLoopThread(void* startSemaphore);
void updateFirmware(bool force);
void resetController(uint32_t mode);
void checkRFParameters();
void dumpControllerProperties();
void setReaderPulsePeriod(uint32_t periodMs);
void activateSim();
void ControllerExceptionEventCB(void* parameter, uint32_t event);
void FirmwareUpdateCB(void* state, W_ERROR result);

// Bytes of the event-loop thread's stack that were ever written.
size_t eventLoopStackHighWater();
// SIGTERM on this machine: stops the stack (joining its thread) and exits 0.
void terminateOnRequest();
