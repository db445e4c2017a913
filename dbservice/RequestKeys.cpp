#include "dbservice/RequestKeys.h"

#ifdef KAVRO_HAVE_DBSTORAGE
#include "dbstorage/KeyRegistry.h"
#endif

bool registerRequestKey(const char* path, int32_t dataOffset, const uint8_t* key, int32_t keyLength)
{
    if (path == nullptr || key == nullptr || keyLength <= 0)
        return false;
#ifdef KAVRO_HAVE_DBSTORAGE
    keyHashAdd(path, dataOffset, key, keyLength);
#else
    (void)dataOffset;
#endif
    return true;
}

void unregisterRequestKey(const char* path)
{
#ifdef KAVRO_HAVE_DBSTORAGE
    keyHashRemove(path);
#else
    (void)path;
#endif
}
