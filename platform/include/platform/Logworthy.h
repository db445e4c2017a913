// The platform's `logworthy`: marks the device log around this point as worth
// keeping (the phone keeps such logs for later collection).
//
// Here it writes one device-log line at level 0, "logworthy: TAG FIRST SECOND",
// so LogCapture and a service's captured standard error both show it in order
// with the lines around it. The meaning of the two numbers belongs to the
// caller (the NFC service passes a category and a level).
#pragma once

extern "C" void logworthy(const char* tag, int first, int second);
