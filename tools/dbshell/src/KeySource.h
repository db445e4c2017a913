// Where the shell takes database keys from: a file or an environment
// variable, never a command-line argument. The content is either the raw key
// bytes or the key written in hexadecimal digits (white space between them
// is ignored); a raw key that consists only of hexadecimal characters must
// therefore be written in hex.
#pragma once

#include "dbshell/SecretBytes.h"

#include <string>

namespace dbshell {

// The key lengths of the storage layer's cipher.
bool isKeyLength(size_t length);

// False with a message (that never contains key bytes) on failure.
bool readKeyFile(const std::string& path, SecretBytes* key, std::string* error);
bool readKeyVariable(const std::string& name, SecretBytes* key, std::string* error);

} // namespace dbshell
