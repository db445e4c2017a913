// The NFC service's global lock. It guards the client list, walks of the
// clients while notifications go out, the OS test status text, ISO 14443
// emulation traffic and the creation of the trace key.
//
// The lock is recursive, as the platform's default mutex is: the NDEF match
// path takes it while it already holds it. A failure to lock or unlock logs
// "Mutex lock failed: %s" and aborts.
#pragma once

void criticalLock();
void criticalUnlock();
