/*
 * Puts a request's key into the key registry under its path, unless either is missing, and removes
 * it by path.
 */
#include "RequestKeys.h"

#include "dbstorage/KeyRegistry.h"

bool registerRequestKey(const char* path, int32_t dataOffset, const uint8_t* key, int32_t keyLength)
{
    if (path == nullptr || key == nullptr || keyLength <= 0)
        return false;
    keyHashAdd(path, dataOffset, key, keyLength);
    return true;
}

void unregisterRequestKey(const char* path)
{
    keyHashRemove(path);
}
