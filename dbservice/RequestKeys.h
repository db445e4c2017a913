// A key that arrives with an open or attach request is registered under that
// file name for the length of the request, so that the storage layer finds it
// when SQLite opens exactly that file. Key bytes are never logged.
#pragma once

#include <cstdint>

// Registers the key for the path; a null path or an empty key registers
// nothing and returns false. Returns true when a key was handed to the
// registry, so the request knows it has something to remove afterwards.
bool registerRequestKey(const char* path, int32_t dataOffset, const uint8_t* key, int32_t keyLength);

// Removes what is left of the path's registration (the open may have taken it).
void unregisterRequestKey(const char* path);
