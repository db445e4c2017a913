// The graphics device node "/dev/graphics/driver".
//
// On the phone the node is the GPU driver's. Here it is an empty file under
// the platform root that tests and programs create before the graphics code
// opens it (the services never create it). Its memory comes from the
// platform's mapping call (see KernelCalls.h), which recognises a descriptor
// of the node by its device and inode.
#pragma once

inline constexpr const char* kGraphicsDevicePath = "/dev/graphics/driver";

// Creates the node (and its parent directories) under the current root.
// True when it exists afterwards.
bool createGraphicsDevice();

// True when fd is an open descriptor of the node under the current root.
bool isGraphicsDeviceDescriptor(int fd);
