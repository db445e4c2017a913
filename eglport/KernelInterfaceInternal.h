// Test support of the kernel interface.
#pragma once

// Closes the device descriptor: the next driver_enter opens it again.
void kernelInterfaceCloseForTesting();
