// Test support for the device log's echo: standard error pointed at a file
// of the test's choosing, and the echo read back line by line.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace echotest {

// Descriptor 2 names `fd` while this lives; the previous standard error is
// put back at the end.
class StandardErrorRedirect {
public:
    explicit StandardErrorRedirect(int fd) : m_saved(dup(STDERR_FILENO))
    {
        EXPECT_GE(m_saved, 0);
        EXPECT_EQ(dup2(fd, STDERR_FILENO), STDERR_FILENO);
    }
    ~StandardErrorRedirect()
    {
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }
    StandardErrorRedirect(const StandardErrorRedirect&) = delete;
    StandardErrorRedirect& operator=(const StandardErrorRedirect&) = delete;

private:
    int m_saved;
};

// What the read end holds, waiting at most timeoutMs for the first byte and
// then taking whatever follows without waiting.
inline std::string drain(int fd, int timeoutMs = 0)
{
    std::string bytes;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        int rc = poll(&ready, 1, bytes.empty() ? timeoutMs : 0);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0 || (ready.revents & POLLIN) == 0)
            return bytes;
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

// One echoed line "[level] <thread> text".
struct EchoLine {
    unsigned level = 0;
    long thread = 0;
    std::string text;
    // The count of "log lines dropped: N", when the line is that report.
    std::optional<unsigned long long> dropped;
};

// The line in the log's format, or nullopt (a torn or glued line is not).
inline std::optional<EchoLine> parseEchoLine(const std::string& line)
{
    EchoLine echo;
    int head = 0;
    if (std::sscanf(line.c_str(), "[%u] <%ld> %n", &echo.level, &echo.thread, &head) != 2 || head == 0)
        return std::nullopt;
    echo.text = line.substr(static_cast<size_t>(head));
    if (line != "[" + std::to_string(echo.level) + "] <" + std::to_string(echo.thread) + "> " + echo.text)
        return std::nullopt;
    const std::string report = "log lines dropped: ";
    if (echo.text.rfind(report, 0) == 0) {
        std::string count = echo.text.substr(report.size());
        if (!count.empty() && count.find_first_not_of("0123456789") == std::string::npos)
            echo.dropped = std::stoull(count);
    }
    return echo;
}

// The lines of echoed bytes; a failure for bytes that do not end a line or a
// line that is not in the log's format.
inline std::vector<EchoLine> parseEcho(const std::string& bytes)
{
    std::vector<EchoLine> lines;
    EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << "half a line at the end";
    size_t start = 0;
    for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = bytes.substr(start, end - start);
        std::optional<EchoLine> echo = parseEchoLine(line);
        if (!echo) {
            ADD_FAILURE() << "not a log line: " << line;
            continue;
        }
        lines.push_back(*echo);
    }
    return lines;
}

} // namespace echotest
