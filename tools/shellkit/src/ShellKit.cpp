/*
 * Splits command lines into words, finds the service program, and reports how a service ended. The
 * program search tries explicit settings first and falls back to paths relative to the running
 * executable, not the current directory. At the end of a run, reportEnd waits for the process,
 * kills it if needed, and only then prints the tail of its log.
 */
#include "shellkit/ShellKit.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace shellkit {

namespace {

std::string ownDirectory()
{
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. On
    // failure the current directory stands in.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string self(path, static_cast<size_t>(n));
    size_t slash = self.find_last_of('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

} // namespace

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        // Quoted and plain parts that touch join into one word: a'b c'd gives "ab cd". A bare ''
        // still yields an empty word, because the word is pushed even when nothing was appended.
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
            char quote = line[i];
            if (quote == '\'' || quote == '"') {
                size_t close = line.find(quote, i + 1);
                size_t end = close == std::string::npos ? line.size() : close;
                word.append(line, i + 1, end - i - 1);
                i = close == std::string::npos ? line.size() : close + 1;
            } else {
                word.push_back(line[i++]);
            }
        }
        words.push_back(word);
    }
    return words;
}

std::string findServiceProgram(const std::string& option, const char* variable, const char* name,
                               const char* relativePath)
{
    // An explicit option or variable is returned unchecked, so a wrong path shows up only when the
    // program is started. Only the two fallback paths are tested for execute permission.
    if (!option.empty())
        return option;
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0')
        return value;
    std::string here = ownDirectory();
    for (const std::string& candidate : {here + "/" + name, here + "/" + relativePath})
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return "";
}

std::string describeEnd(const jvmpeer::ExitStatus& status)
{
    if (status.exited)
        return "exited with status " + std::to_string(status.code);
    // sigabbrev_np gives the name without its SIG prefix ("KILL" for 9) and null for a number it
    // does not know.
    const char* name = sigabbrev_np(status.signal);
    return "was killed by signal " + std::to_string(status.signal) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
}

void printServiceLog(const jvmpeer::ServiceProcess& service, const char* serviceName, size_t lines)
{
    std::vector<std::string> log = service.logLines();
    // The comparison keeps the unsigned subtraction from wrapping when the log is shorter than
    // asked. With 10 lines and a limit of 3, printing starts at index 7.
    size_t first = log.size() > lines ? log.size() - lines : 0;
    for (size_t i = first; i < log.size(); ++i)
        std::fprintf(stderr, "%s: %s\n", serviceName, log[i].c_str());
}

void reportEnd(jvmpeer::ServiceProcess& service, int graceMs, const char* shellName, const char* serviceName,
               size_t logLines)
{
    std::optional<jvmpeer::ExitStatus> status = service.waitExit(graceMs);
    if (status) {
        std::fprintf(stderr, "%s: %s %s\n", shellName, serviceName, describeEnd(*status).c_str());
    } else {
        service.kill(SIGKILL);
        service.waitExit(-1);
        std::fprintf(stderr, "%s: %s was still running; the shell killed it\n", shellName, serviceName);
    }
    printServiceLog(service, serviceName, logLines);
}

} // namespace shellkit
