// Test support of the OS layer.
#pragma once

#include "eglport/GraphicsOs.h"

// The first node of the named shared-memory list (null when empty).
GraphicsSharedMemoryNode* graphicsNamedSharedMemoryHeadForTesting();
// Frees the sync blocks and every named shared-memory node.
void graphicsOsResetForTesting();
