/*
 * Writes a tag and two integers to the device log, with "(null)" standing in for a null tag.
 */
#include "platform/Logworthy.h"

#include "platform/DeviceLog.h"

extern "C" void logworthy(const char* tag, int first, int second)
{
    log_printf(0, "logworthy: %s %d %d", tag != nullptr ? tag : "(null)", first, second);
}
