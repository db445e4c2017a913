// The platform's error numbers.
//
// Platform calls report failures with the platform's own error numbers, not
// Linux's. The stand-ins translate the Linux error of the facility behind a
// call with `platformErrorFromLinux`; the kd services map platform numbers to
// their own codes.
#pragma once

// The numbers the system's code names. 55 is this platform's out-of-memory
// error.
inline constexpr int kPlatformErrorAlready = 16;
inline constexpr int kPlatformErrorBadDescriptor = 17;
inline constexpr int kPlatformErrorBusy = 18;
inline constexpr int kPlatformErrorDeadlock = 24;
inline constexpr int kPlatformErrorInvalid = 34;
inline constexpr int kPlatformErrorNoMemory = 55;
inline constexpr int kPlatformErrorFunctionNotSupported = 62;
inline constexpr int kPlatformErrorNotPermitted = 71;
inline constexpr int kPlatformErrorTimeout = 81;

// A Linux error without a platform counterpart becomes this base plus the
// Linux number: outside every number the platform defines, so it is reported
// as a generic error that still names the cause.
inline constexpr int kPlatformErrorUnmappedBase = 1000;

// The platform number for a Linux errno value; 0 for 0.
int platformErrorFromLinux(int linuxError);

// The calling thread's platform error number: set by a platform call that
// fails (like errno), left alone by one that succeeds.
int platformErrno();
void setPlatformErrno(int platformError);
