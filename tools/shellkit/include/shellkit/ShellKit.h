// What the two service shells (velm-sql, tapwell-nfc) share: how a command
// line splits into words and how the service program they start is found.
#pragma once

#include <string>
#include <vector>

namespace shellkit {

// Words of a command line: split at white space; '...' or "..." group (an
// unclosed quote runs to the end of the line).
std::vector<std::string> splitWords(const std::string& line);

// The service program to start: `option` when given, else the environment
// variable `variable` when set and not empty, else `name` in the shell's own
// directory, else `relativePath` from it (the build tree's layout). Empty
// when none is there.
std::string findServiceProgram(const std::string& option, const char* variable, const char* name,
                               const char* relativePath);

} // namespace shellkit
