#include "shellkit/ShellKit.h"

#include <cctype>
#include <cstdlib>
#include <unistd.h>

namespace shellkit {

namespace {

std::string ownDirectory()
{
    char path[4096];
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

} // namespace shellkit
