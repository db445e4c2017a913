// The device log's echo to standard error: a reader that does not read
// never holds up the logging thread; lines go out whole or not at all and
// the next line that goes out says how many did not.
#include "EchoReader.h"

#include "platform/DeviceLog.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using echotest::drain;
using echotest::EchoLine;
using echotest::parseEcho;
using echotest::StandardErrorRedirect;

namespace {

long thisThread()
{
    return static_cast<long>(syscall(SYS_gettid));
}

// A connected pair: what is written to `writer` is read from `reader`.
struct Channel {
    int writer = -1;
    int reader = -1;
    ~Channel()
    {
        if (writer >= 0)
            close(writer);
        if (reader >= 0)
            close(reader);
    }
};

// A pipe of the smallest size the kernel allows.
bool openPipe(Channel* channel)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    channel->reader = fds[0];
    channel->writer = fds[1];
    fcntl(channel->writer, F_SETPIPE_SZ, 4096);
    return true;
}

bool openUnixSocket(Channel* channel)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    channel->reader = fds[0];
    channel->writer = fds[1];
    int size = 4096;
    setsockopt(channel->writer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return true;
}

// A TCP connection over loopback: a stream that can take part of a line.
bool openTcpSocket(Channel* channel)
{
    int size = 4096;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        channel->writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(channel->writer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ok = connect(channel->writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        channel->reader = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        ok = channel->reader >= 0;
    }
    close(listener);
    return ok;
}

// Walks the echo against what was logged, in order: each line is the next
// logged line, each report skips as many logged lines as it counts. The
// number of logged lines accounted for.
size_t accountFor(const std::vector<EchoLine>& echo, const std::vector<LogLine>& logged)
{
    size_t next = 0;
    for (const EchoLine& line : echo) {
        EXPECT_EQ(line.thread, thisThread());
        if (line.dropped) {
            EXPECT_EQ(line.level, 0u);
            EXPECT_GT(*line.dropped, 0u);
            next += *line.dropped;
            continue;
        }
        if (next >= logged.size()) {
            ADD_FAILURE() << "more lines than were logged: " << line.text;
            break;
        }
        EXPECT_EQ(line.level, logged[next].level) << line.text;
        EXPECT_EQ(line.text, logged[next].text) << "line " << next;
        ++next;
    }
    return next;
}

struct FullStream {
    const char* what;
    std::function<bool(Channel*)> open;
};

TEST(DeviceLogEcho, FullStreamDropsWholeLinesAndCountsThem)
{
    const FullStream streams[] = {
        {"pipe", openPipe},
        {"unix stream socket", openUnixSocket},
        {"tcp stream socket", openTcpSocket},
    };
    constexpr int kLines = 20000;
    for (const FullStream& stream : streams) {
        SCOPED_TRACE(stream.what);
        Channel channel;
        ASSERT_TRUE(stream.open(&channel));
        int flags = fcntl(channel.writer, F_GETFL);
        LogCapture capture(true);
        std::string echoed;
        {
            StandardErrorRedirect redirect(channel.writer);
            // Lines of many lengths, so that a stream has room for part of one.
            for (int i = 0; i < kLines; ++i)
                log_print(1 + i % 3, ("line " + std::to_string(i) + " " + std::string(i * 37 % 600, 'f')).c_str());
            // Whatever the stream still holds in flight arrives; then lines go
            // out again, the first with the count of those that did not.
            for (int i = 0; i < 1000 && echoed.find("after the fill") == std::string::npos; ++i) {
                echoed += drain(channel.reader, 20);
                log_print(2, "after the fill");
                echoed += drain(channel.reader, 20);
            }
            // Descriptor 2 is shared with the parent: its flags stay as they were.
            EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL), flags);
        }
        std::vector<LogLine> logged = capture.lines();
        ASSERT_GT(logged.size(), static_cast<size_t>(kLines));
        std::vector<EchoLine> echo = parseEcho(echoed);
        int reports = 0;
        for (const EchoLine& line : echo)
            reports += line.dropped.has_value();
        EXPECT_GE(reports, 1);
        EXPECT_LT(echo.size(), static_cast<size_t>(kLines)) << "the stream was never full";
        EXPECT_EQ(accountFor(echo, logged), logged.size());
        ASSERT_FALSE(echo.empty());
        EXPECT_EQ(echo.back().text, "after the fill");
    }
}

struct Room {
    const char* what;
    size_t room;
    size_t lineLength;
    bool goesOut;
};

// A line of exactly `length` bytes on standard error, newline included.
std::string textForLineOf(unsigned level, size_t length)
{
    std::string head = "[" + std::to_string(level) + "] <" + std::to_string(thisThread()) + "> ";
    return std::string(length - head.size() - 1, 'r');
}

TEST(DeviceLogEcho, LineThatDoesNotFitThePipeIsNotWrittenInPart)
{
    const Room cases[] = {
        {"short line into its exact room", 100, 100, true},
        {"short line one byte short", 99, 100, false},
        {"longest line into its exact room", 699, 699, true},
        {"longest line one byte short", 698, 699, false},
    };
    for (const Room& c : cases) {
        SCOPED_TRACE(c.what);
        Channel channel;
        ASSERT_TRUE(openPipe(&channel));
        size_t capacity = static_cast<size_t>(fcntl(channel.writer, F_GETPIPE_SZ));
        // Another writer of the pipe leaves exactly `room` bytes.
        std::string other = std::string(capacity - c.room - 1, 'o') + "\n";
        ASSERT_EQ(write(channel.writer, other.data(), other.size()), static_cast<ssize_t>(other.size()));
        LogCapture capture(true);
        std::string text = textForLineOf(1, c.lineLength);
        std::string line = "[1] <" + std::to_string(thisThread()) + "> " + text + "\n";
        ASSERT_EQ(line.size(), c.lineLength);
        std::string first;
        std::string second;
        {
            StandardErrorRedirect redirect(channel.writer);
            log_print(1, text.c_str());
            first = drain(channel.reader);
            log_print(1, text.c_str());
            second = drain(channel.reader);
        }
        EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{1, text}, {1, text}}));
        if (c.goesOut) {
            EXPECT_EQ(first, other + line);
            EXPECT_EQ(second, line);
        } else {
            EXPECT_EQ(first, other);
            EXPECT_EQ(second, "[0] <" + std::to_string(thisThread()) + "> log lines dropped: 1\n" + line);
        }
    }
}

// A regular file or a terminal takes every line, as it always did.
bool openFile(Channel* channel)
{
    char name[] = "/tmp/kavro-log-XXXXXX";
    channel->writer = mkstemp(name);
    if (channel->writer < 0)
        return false;
    channel->reader = open(name, O_RDONLY | O_CLOEXEC);
    unlink(name);
    return channel->reader >= 0;
}

bool openTerminal(Channel* channel)
{
    channel->reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (channel->reader < 0 || grantpt(channel->reader) != 0 || unlockpt(channel->reader) != 0)
        return false;
    const char* name = ptsname(channel->reader);
    channel->writer = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios mode{};
    if (channel->writer < 0 || tcgetattr(channel->writer, &mode) != 0)
        return false;
    cfmakeraw(&mode);
    return tcsetattr(channel->writer, TCSANOW, &mode) == 0;
}

TEST(DeviceLogEcho, RegularFileAndTerminalTakeEveryLine)
{
    const FullStream targets[] = {
        {"regular file", openFile},
        {"terminal", openTerminal},
    };
    constexpr int kLines = 40;
    for (const FullStream& target : targets) {
        SCOPED_TRACE(target.what);
        Channel channel;
        ASSERT_TRUE(target.open(&channel));
        LogCapture capture(true);
        std::string expected;
        std::string echoed;
        {
            StandardErrorRedirect redirect(channel.writer);
            for (int i = 0; i < kLines; ++i) {
                std::string text = "line " + std::to_string(i);
                log_print(2, text.c_str());
                expected += "[2] <" + std::to_string(thisThread()) + "> " + text + "\n";
            }
            while (echoed.size() < expected.size()) {
                std::string more = drain(channel.reader, 5000);
                if (more.empty())
                    break;
                echoed += more;
            }
        }
        EXPECT_EQ(echoed, expected);
        EXPECT_EQ(capture.lines().size(), static_cast<size_t>(kLines));
    }
}

TEST(DeviceLogEcho, EchoOffWritesNothingAndTheHookSeesEveryLine)
{
    Channel channel;
    ASSERT_TRUE(openPipe(&channel));
    LogCapture capture(false);
    std::string echoed;
    {
        StandardErrorRedirect redirect(channel.writer);
        for (int i = 0; i < 1000; ++i)
            log_print(0, "quiet");
        echoed = drain(channel.reader);
    }
    EXPECT_EQ(echoed, "");
    EXPECT_EQ(capture.lines().size(), 1000u);
}

} // namespace
