// A native service started as a child process of the simulated JVM, with
// its log (standard error) captured line by line.
#pragma once

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace jvmpeer {

struct ExitStatus {
    bool exited = false; // ended by exit (code valid) rather than a signal
    int code = 0;
    int signal = 0;
};

// Whether the service's standard error is read from the start, or left
// unread (a JVM that never reads it) until releaseLog.
enum class LogReading { kRead, kHeld };

class ServiceProcess {
public:
    // Starts the program with the arguments and extra environment entries;
    // it inherits the current environment (and so KAVRO_PLATFORM_ROOT) and
    // echoes its log (KAVRO_LOG_QUIET=0) unless the entries say otherwise.
    // Null when it cannot be started.
    static std::unique_ptr<ServiceProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                                 const std::vector<std::pair<std::string, std::string>>& environment = {},
                                                 LogReading reading = LogReading::kRead);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit status, or nullopt when it is still running after timeoutMs.
    std::optional<ExitStatus> waitExit(int timeoutMs = 20000);
    void kill(int signal);

    // Every log line so far, as written ("[level] <thread> text").
    std::vector<std::string> logLines() const;
    // The texts of the log lines, without level and thread.
    std::vector<std::string> logTexts() const;
    bool logContains(const std::string& text) const;
    // How many log lines so far have exactly this text.
    size_t logCount(const std::string& text) const;
    // Waits until a log line's text equals the text. A line the service
    // writes may reach the log after a reply the service sent later, so a
    // test that checks a line waits for that very line.
    bool waitForLog(const std::string& text, int timeoutMs = 20000) const;
    // Waits until `count` log lines have exactly the text.
    bool waitForLogCount(const std::string& text, size_t count, int timeoutMs = 20000) const;
    // Starts reading a held log. What the pipe holds when it is called is
    // among logLines() when it returns.
    void releaseLog();

private:
    ServiceProcess() = default;
    void readLog();
    void appendLog(const char* bytes, size_t size);
    size_t countLocked(const std::string& text) const;

    pid_t m_pid = -1;
    int m_logFd = -1;
    std::optional<ExitStatus> m_status;
    std::thread m_logReader;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logChanged;
    std::vector<std::string> m_lines;
    std::string m_partial;
    bool m_logEnded = false;
};

// A fresh platform root for one test: a new directory under $TMPDIR (or
// /tmp), set as KAVRO_PLATFORM_ROOT for this process and its children while
// it lives. Removes the directory (std::filesystem) and the root's semaphores
// when it goes. A death test makes its root outside the statement that dies:
// the dying child never runs the destructor, and a child GoogleTest runs
// afresh uses the root of the test process that started it.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return m_path; }

    // The pid of the process whose TempRoot made the current root.
    static constexpr char kRootOwnerVariable[] = "KAVRO_TEST_ROOT_OWNER";

private:
    std::string m_path;
    std::optional<std::string> m_previous;
    std::optional<std::string> m_previousOwner;
    bool m_borrowed = false;
};

} // namespace jvmpeer
