// What the two service shells (velm-sql, tapwell-nfc) share: how a command
// line splits into words and how the service program they start is found.
#pragma once

#include "jvmpeer/ServiceProcess.h"

#include <cstddef>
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

// How a service process ended: "exited with status N" or "was killed by
// signal N (SIGNAME)".
std::string describeEnd(const jvmpeer::ExitStatus& status);

// The last `lines` lines of the service's log on standard error, each
// after "SERVICE: ".
void printServiceLog(const jvmpeer::ServiceProcess& service, const char* serviceName, size_t lines);

// Waits up to graceMs for the service to end by itself and says how it
// ended ("SHELL: SERVICE exited ..."); one that still runs then is killed,
// and the shell says it ended it. Then the log's last `logLines` lines.
void reportEnd(jvmpeer::ServiceProcess& service, int graceMs, const char* shellName, const char* serviceName,
               size_t logLines);

} // namespace shellkit
