// Where the phone's fixed paths live on this machine.
//
// Every path the device knows by an absolute name ("/services/jvm",
// "/sys/fifo/...", "/sys/sem/...", "/media/mmc/", "/media/usd/", "/dev/nfc",
// "/services/nfc", "/services/input", "/dev/graphics/driver") is resolved
// under one root directory, so that several instances and test runs can live
// side by side without privileges.
#pragma once

#include <string>

// Name of the environment variable that places the root.
inline constexpr const char* kPlatformRootVariable = "KAVRO_PLATFORM_ROOT";

// The root: $KAVRO_PLATFORM_ROOT when set and not empty, else
// "/tmp/kavro-<uid>". Read at every call, so tests may change it.
std::string platformRoot();

// Maps a device path to its place under the root. The device path must be
// absolute; the result is root + devicePath ("/services/jvm" ->
// "<root>/services/jvm"). A relative path is returned unchanged.
std::string platformPath(const std::string& devicePath);

// Creates the directory that will hold a device path (and every parent), mode
// 0700 for what it creates. Returns false with errno set on failure.
bool ensurePlatformParent(const std::string& devicePath);

// Creates a device directory itself (and its parents) under the root.
bool ensurePlatformDir(const std::string& devicePath);
