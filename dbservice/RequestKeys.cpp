#include "dbservice/RequestKeys.h"

// Until the storage layer's key registry is linked, no key reaches a file:
// the calls are kept here so the handlers' order of registration, open and
// removal does not change when it is.
bool registerRequestKey(const char* path, int32_t /*dataOffset*/, const uint8_t* key, int32_t keyLength)
{
    return path != nullptr && key != nullptr && keyLength > 0;
}

void unregisterRequestKey(const char* /*path*/)
{
}
