// Test support: records every line of the device log while it lives.
//
//   LogCapture capture;
//   logPrint(0, "hello");
//   EXPECT_EQ(capture.texts(), std::vector<std::string>{"hello"});
#pragma once

#include "platform/DeviceLog.h"

#include <mutex>
#include <string>
#include <vector>

// Collects device-log lines in memory so a test can compare them. The constructor registers a
// static hook with the object's address as context; the hook appends under the mutex, and readers
// work on a copy taken under it.
struct LogLine {
    unsigned level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

class LogCapture {
public:
    explicit LogCapture(bool echo = true)
    {
        setDeviceLogEcho(echo);
        setDeviceLogHook(&LogCapture::record, this);
    }
    // Removes the hook before the members it writes to are destroyed. Echo ends up on, whatever
    // the constructor was given.
    ~LogCapture()
    {
        setDeviceLogHook(nullptr, nullptr);
        setDeviceLogEcho(true);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        // lines() takes the non-recursive mutex itself, so holding it here would deadlock.
        for (const LogLine& line : lines())
            out.push_back(line.text);
        return out;
    }
    // Matches a whole line: "hell" does not find "hello".
    bool contains(const std::string& text) const
    {
        for (const LogLine& line : lines())
            if (line.text == text)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    static void record(unsigned level, const char* text, void* context)
    {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.push_back({level, text});
    }

    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};
