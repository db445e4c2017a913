// Death tests that read the lines a fatal path logged, in order: the child
// captures the device log, and when it aborts writes each captured line to
// standard error as "level|text" before the abort goes on.
#pragma once

#include "platform/LogCapture.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace captured_death {

inline LogCapture*& capture()
{
    static LogCapture* instance = nullptr;
    return instance;
}

inline void dumpAndAbort(int)
{
    for (const LogLine& line : capture()->lines())
        std::fprintf(stderr, "%u|%s\n", line.level, line.text.c_str());
    std::fflush(stderr);
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

// Runs `body` (which must abort) with the log captured.
template <typename Body>
void run(Body body)
{
    capture() = new LogCapture(false);
    std::signal(SIGABRT, dumpAndAbort);
    body();
}

// What dumpAndAbort writes for these lines.
inline std::string dumped(const std::vector<LogLine>& lines)
{
    std::string out;
    for (const LogLine& line : lines)
        out += std::to_string(line.level) + "|" + line.text + "\n";
    return out;
}

} // namespace captured_death
