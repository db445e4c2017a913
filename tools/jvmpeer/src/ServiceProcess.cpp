/*
 * Starts a child process, collects its standard error as log lines and, on request, pipes its
 * input and output; it also sets up a temporary platform root directory. Reader threads drain the
 * pipes into members guarded by m_mutex, and m_logChanged wakes callers waiting for a log line. A
 * held log stays in its pipe until releaseLog is called. waitExit joins the readers that are
 * running, so what they collected is complete when it returns a status.
 */
#include "jvmpeer/ServiceProcess.h"

#include "platform/NamedSemaphore.h"
#include "platform/PlatformRoot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace jvmpeer {

namespace {

// The largest pipe an unprivileged process may ask for by default
// (fs.pipe-max-size).
constexpr int kReadLogPipeSize = 1 << 20;

// The text of a device log line "[level] <thread> text".
std::string lineText(const std::string& line)
{
    size_t close = line.find("> ");
    if (line.empty() || line[0] != '[' || close == std::string::npos)
        return line;
    return line.substr(close + 2);
}

} // namespace

// Returns nullptr if a pipe or the spawn fails. The parent has to close its copies of the child's
// pipe ends after the spawn: while it held a write end, the readers would not see the end of the
// stream and the joins in waitExit would hang.
std::unique_ptr<ServiceProcess>
ServiceProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::pair<std::string, std::string>>& environment, LogReading reading,
                      StandardStreams streams)
{
    int pipeFds[2];
    // Close-on-exec keeps these descriptors out of other children, where a stray write end would
    // hold the stream open. The dup2 actions below produce copies without the flag, so the child
    // keeps its standard streams.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return nullptr;
    int inputFds[2] = {-1, -1};
    int outputFds[2] = {-1, -1};
    if (streams == StandardStreams::kPiped && (pipe2(inputFds, O_CLOEXEC) != 0 || pipe2(outputFds, O_CLOEXEC) != 0)) {
        // Descriptors that were not opened are still -1 and are passed over.
        for (int fd : {pipeFds[0], pipeFds[1], inputFds[0], inputFds[1], outputFds[0], outputFds[1]})
            if (fd >= 0)
                close(fd);
        return nullptr;
    }
    // The service drops log lines that find the pipe full. A read log gets
    // room enough that its reader, descheduled for a while, loses none; a
    // held log keeps the size every pipe starts with.
    if (reading == LogReading::kRead)
        fcntl(pipeFds[0], F_SETPIPE_SZ, kReadLogPipeSize);

    // The service's log is read from its standard error: it echoes there
    // unless the caller's environment says otherwise.
    std::vector<std::pair<std::string, std::string>> settings;
    auto quiet = [](const auto& entry) { return entry.first == "KAVRO_LOG_QUIET"; };
    if (std::none_of(environment.begin(), environment.end(), quiet))
        settings.push_back({"KAVRO_LOG_QUIET", "0"});
    settings.insert(settings.end(), environment.begin(), environment.end());
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const auto& extra : settings)
            if (text.compare(0, extra.first.size() + 1, extra.first + "=") == 0)
                replaced = true;
        if (!replaced)
            envStrings.push_back(text);
    }
    for (const auto& extra : settings)
        envStrings.push_back(extra.first + "=" + extra.second);
    // The pointers are taken once envStrings is complete, because a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& text : envStrings)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argStrings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    if (streams == StandardStreams::kPiped) {
        posix_spawn_file_actions_adddup2(&actions, inputFds[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFds[1], STDOUT_FILENO);
    }
    pid_t pid = -1;
    // posix_spawn returns its error code directly, and it takes program as a path without
    // searching PATH.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are its own now.
    for (int fd : {pipeFds[1], inputFds[0], outputFds[1]})
        if (fd >= 0)
            close(fd);
    if (rc != 0) {
        for (int fd : {pipeFds[0], inputFds[1], outputFds[0]})
            if (fd >= 0)
                close(fd);
        return nullptr;
    }
    std::unique_ptr<ServiceProcess> process(new ServiceProcess());
    process->m_pid = pid;
    process->m_logFd = pipeFds[0];
    process->m_inputFd = inputFds[1];
    process->m_outputFd = outputFds[0];
    // The threads start after the descriptors are stored, since they read them from the object.
    if (reading == LogReading::kRead)
        process->m_logReader = std::thread(&ServiceProcess::readLog, process.get());
    if (process->m_outputFd >= 0)
        process->m_outputReader = std::thread(&ServiceProcess::readOutput, process.get());
    return process;
}

// The child is killed and reaped first, which ends the streams the readers block on. The
// descriptors are closed after the joins so that no thread reads from a closed, possibly reused
// number.
ServiceProcess::~ServiceProcess()
{
    closeInput();
    if (!m_status) {
        kill(SIGKILL);
        waitExit(-1);
    }
    if (m_logReader.joinable())
        m_logReader.join();
    if (m_outputReader.joinable())
        m_outputReader.join();
    if (m_logFd >= 0)
        close(m_logFd);
    if (m_outputFd >= 0)
        close(m_outputFd);
}

// Returns true if all of text was written; a short write carries on with the rest. The call can
// block while the child leaves its input pipe full.
bool ServiceProcess::writeInput(const std::string& text)
{
    if (m_inputFd < 0)
        return false;
    // A child that has closed its input makes the write fail with EPIPE. The
    // SIGPIPE that comes with it is blocked on this thread and taken back,
    // unless one was pending already, so the test process lives on.
    sigset_t pipeSignal;
    sigset_t previous;
    sigset_t pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    // Looked up after blocking and before the first write, so a SIGPIPE seen here belongs to
    // someone else and is left pending.
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    size_t written = 0;
    bool broken = false;
    while (written < text.size()) {
        ssize_t sent = write(m_inputFd, text.data() + written, text.size() - written);
        if (sent > 0) {
            written += static_cast<size_t>(sent);
        } else if (sent < 0 && errno != EINTR) {
            broken = errno == EPIPE;
            break;
        }
    }
    if (broken && !wasPending) {
        timespec now{};
        // The zero time-out takes the signal if it is there and does not wait. It has to happen
        // before the mask is restored, or unblocking would deliver the SIGPIPE.
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) { }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written == text.size();
}

// Closing the write end gives the child end-of-file on its input. The -1 makes a second call
// harmless and makes writeInput return false.
void ServiceProcess::closeInput()
{
    if (m_inputFd >= 0)
        close(m_inputFd);
    m_inputFd = -1;
}

std::string ServiceProcess::output() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

void ServiceProcess::readOutput()
{
    char buffer[4096];
    for (;;) {
        ssize_t got = read(m_outputFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Locked after the blocking read, so output() does not have to wait for the child to
        // write.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_output.append(buffer, static_cast<size_t>(got));
    }
}

// Reads can split a line anywhere, so the unfinished tail waits in m_partial: "ab\nc" followed by
// "d\n" yields the lines "ab" and "cd".
void ServiceProcess::appendLog(const char* bytes, size_t size)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_partial.append(bytes, size);
        size_t newline;
        while ((newline = m_partial.find('\n')) != std::string::npos) {
            m_lines.push_back(m_partial.substr(0, newline));
            m_partial.erase(0, newline + 1);
        }
    }
    m_logChanged.notify_all();
}

// Starts reading a held log; does nothing if a reader was already started and not yet joined. What
// is in the pipe now is taken on the calling thread, so those lines are visible as soon as this
// returns.
void ServiceProcess::releaseLog()
{
    if (m_logReader.joinable() || m_logFd < 0)
        return;
    char buffer[4096];
    for (;;) {
        pollfd ready{m_logFd, POLLIN, 0};
        // The zero time-out stops the loop when the pipe is empty, where a plain read would block.
        int rc = poll(&ready, 1, 0);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0 || (ready.revents & POLLIN) == 0)
            break;
        ssize_t got = read(m_logFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        appendLog(buffer, static_cast<size_t>(got));
    }
    m_logReader = std::thread(&ServiceProcess::readLog, this);
}

void ServiceProcess::readLog()
{
    char buffer[4096];
    for (;;) {
        ssize_t got = read(m_logFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        appendLog(buffer, static_cast<size_t>(got));
    }
    {
        // A last line without a newline is still a line. m_logEnded is set under the same lock, so
        // a waiter sees it together with the final lines.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_partial.empty())
            m_lines.push_back(m_partial);
        m_partial.clear();
        m_logEnded = true;
    }
    m_logChanged.notify_all();
}

// A negative time-out waits without limit and 0 just checks. Returns nullopt if the child still
// runs at the deadline or waitpid fails. A held log is left alone: its bytes stay in the pipe for
// releaseLog.
std::optional<ExitStatus> ServiceProcess::waitExit(int timeoutMs)
{
    // A child can be reaped once, so later calls answer from the stored status.
    if (m_status)
        return m_status;
    // A pidfd becomes readable when the child ends, so a bounded wait sleeps
    // until that very event; without one it falls back to polling waitpid.
    int pidFd = timeoutMs >= 0 ? static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0)) : -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::optional<ExitStatus> result;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (done == m_pid) {
            ExitStatus ended;
            ended.exited = WIFEXITED(status);
            // code and signal exclude each other: exit(3) gives code 3 and signal 0, a SIGKILL
            // gives code 0 and signal 9.
            ended.code = ended.exited ? WEXITSTATUS(status) : 0;
            ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            m_status = ended;
            // The log and the output are complete once the child's ends of
            // the pipes are gone.
            if (m_logReader.joinable())
                m_logReader.join();
            if (m_outputReader.joinable())
                m_outputReader.join();
            result = m_status;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (timeoutMs >= 0 && left.count() <= 0)
            break;
        if (pidFd >= 0) {
            pollfd ended{pidFd, POLLIN, 0};
            // The remaining time was cut to whole milliseconds, so one is added: with 2.7 ms left
            // the poll lasts 3 ms instead of waking early.
            poll(&ended, 1, static_cast<int>(left.count()) + 1);
        } else if (timeoutMs >= 0) {
            usleep(1000);
        }
    }
    if (pidFd >= 0)
        close(pidFd);
    return result;
}

// Once the child is reaped its pid may belong to another process, so nothing is sent after
// m_status is set.
void ServiceProcess::kill(int signal)
{
    if (!m_status && m_pid > 0)
        ::kill(m_pid, signal);
}

std::vector<std::string> ServiceProcess::logLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> ServiceProcess::logTexts() const
{
    std::vector<std::string> texts;
    // logLines takes the lock and returns a copy, so the lock must not be held here.
    for (const std::string& line : logLines())
        texts.push_back(lineText(line));
    return texts;
}

bool ServiceProcess::logContains(const std::string& text) const
{
    return logCount(text) > 0;
}

// Counts lines whose text equals the argument in full: "ready" does not match "[3] <main> ready
// now".
size_t ServiceProcess::logCount(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return countLocked(text);
}

// The caller must hold m_mutex, which cannot be locked twice by one thread.
size_t ServiceProcess::countLocked(const std::string& text) const
{
    return static_cast<size_t>(
        std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) { return lineText(line) == text; }));
}

bool ServiceProcess::waitForLog(const std::string& text, int timeoutMs) const
{
    return waitForLogCount(text, 1, timeoutMs);
}

// The end of the log also ends the wait, as no more lines can come, so the count is checked again
// to tell success from that. On a log still held nothing arrives, and the wait runs to its
// time-out.
bool ServiceProcess::waitForLogCount(const std::string& text, size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Woken by every batch of lines the reader appends, and when the log ends.
    return m_logChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return countLocked(text) >= count || m_logEnded;
    }) && countLocked(text) >= count;
}

TempRoot::TempRoot()
{
    if (const char* previous = std::getenv(kPlatformRootVariable))
        m_previous = previous;
    // A death test that GoogleTest runs in a fresh child of the test process
    // ("threadsafe" style) runs the test's set-up again: it takes the root
    // its parent made, which the parent removes, rather than leave one behind.
    const char* owner = std::getenv(kRootOwnerVariable);
    // Borrowing requires that the recorded owner is this process's direct parent: with owner
    // "500", a process whose parent is 500 takes the root over and any other makes its own.
    if (m_previous && owner != nullptr && std::to_string(getppid()) == owner) {
        m_path = *m_previous;
        m_borrowed = true;
        return;
    }
    std::error_code error;
    std::filesystem::path base;
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0')
        base = tmpdir;
    else
        base = std::filesystem::temp_directory_path(error);
    // The error_code overload returns an empty path on failure instead of throwing, and /tmp then
    // steps in.
    if (base.empty())
        base = "/tmp";
    std::string pattern = (base / "kavro-root-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the writable buffer of pattern. On failure
    // m_path stays empty, which the destructor checks before removing anything.
    const char* made = mkdtemp(pattern.data());
    m_path = made != nullptr ? made : "";
    if (const char* previousOwner = owner)
        m_previousOwner = previousOwner;
    setenv(kPlatformRootVariable, m_path.c_str(), 1);
    // Records this process as the owner, which is what the parent check above compares with in a
    // child.
    setenv(kRootOwnerVariable, std::to_string(getpid()).c_str(), 1);
}

TempRoot::~TempRoot()
{
    // A borrowed root belongs to the parent, and the constructor returned before changing the
    // environment, so there is nothing to undo.
    if (m_borrowed)
        return;
    // Runs while the platform root variable still names this root, before the directory is removed
    // and the variable put back.
    namedSemaphoreRemoveAllOfRoot();
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A variable that was unset before is unset again rather than left empty, so nested roots
    // unwind to the state each one found.
    if (m_previous)
        setenv(kPlatformRootVariable, m_previous->c_str(), 1);
    else
        unsetenv(kPlatformRootVariable);
    if (m_previousOwner)
        setenv(kRootOwnerVariable, m_previousOwner->c_str(), 1);
    else
        unsetenv(kRootOwnerVariable);
}

} // namespace jvmpeer
