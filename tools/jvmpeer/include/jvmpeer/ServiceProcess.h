// A native service or tool started as a child process of the simulated JVM,
// with its log (standard error) captured line by line, and where asked its
// standard input and output on pipes of its own.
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

// Whether the child shares the caller's standard input and output, or gets a
// pipe for each: the caller writes its input (writeInput, closeInput) and
// its output is read from the start (output).
enum class StandardStreams { kInherited, kPiped };

class ServiceProcess {
public:
    // Starts the program with the arguments and extra environment entries;
    // it inherits the current environment (and so KAVRO_PLATFORM_ROOT) and
    // echoes its log (KAVRO_LOG_QUIET=0) unless the entries say otherwise.
    // Null when it cannot be started.
    static std::unique_ptr<ServiceProcess>
    start(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::pair<std::string, std::string>>& environment = {},
          LogReading reading = LogReading::kRead, StandardStreams streams = StandardStreams::kInherited);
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

    // Piped streams only. Writes all of the text to the child's standard
    // input, blocking while the pipe is full; false once the child no longer
    // reads it (the write fails with EPIPE, never raises SIGPIPE).
    bool writeInput(const std::string& text);
    // Ends the child's standard input.
    void closeInput();
    // What the child wrote to its standard output so far; all of it once
    // waitExit has returned a status.
    std::string output() const;

private:
    ServiceProcess() = default;
    void readLog();
    void readOutput();
    void appendLog(const char* bytes, size_t size);
    size_t countLocked(const std::string& text) const;

    pid_t m_pid = -1;
    int m_logFd = -1;
    int m_inputFd = -1;
    int m_outputFd = -1;
    std::optional<ExitStatus> m_status;
    std::thread m_logReader;
    std::thread m_outputReader;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logChanged;
    std::vector<std::string> m_lines;
    std::string m_partial;
    bool m_logEnded = false;
    std::string m_output;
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
