// Several threads log into a pipe that is read only now and then: no line
// is torn or glued to another, and every line is either read or counted.
#include "EchoReader.h"

#include "platform/DeviceLog.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using echotest::drain;
using echotest::EchoLine;
using echotest::parseEcho;
using echotest::StandardErrorRedirect;

namespace {

TEST(DeviceLogEchoConcurrency, ThreadsIntoAFullPipeNeverTearALine)
{
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 5000;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    LogCapture capture(true);
    std::string echoed;
    {
        StandardErrorRedirect redirect(fds[1]);
        std::atomic<bool> logging{true};
        // Reads in bursts, so that the pipe is full at times and has room at
        // others.
        std::thread reader([&] {
            while (logging.load()) {
                echoed += drain(fds[0]);
                usleep(200);
            }
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLinesEach; ++i)
                    log_print(1, ("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
            });
        for (std::thread& thread : threads)
            thread.join();
        logging.store(false);
        reader.join();
        // The pipe is empty now: this line goes out, with the count of what
        // did not.
        echoed += drain(fds[0]);
        log_print(1, "the end");
        echoed += drain(fds[0]);
    }
    close(fds[0]);
    close(fds[1]);

    EXPECT_EQ(capture.lines().size(), static_cast<size_t>(kThreads * kLinesEach + 1));
    std::vector<EchoLine> echo = parseEcho(echoed);
    ASSERT_FALSE(echo.empty());
    EXPECT_EQ(echo.back().text, "the end");
    std::map<int, int> nextOfThread;
    size_t read = 0;
    unsigned long long dropped = 0;
    for (const EchoLine& line : echo) {
        if (line.dropped) {
            dropped += *line.dropped;
            continue;
        }
        ++read;
        int thread = -1;
        int index = -1;
        if (line.text == "the end")
            continue;
        ASSERT_EQ(std::sscanf(line.text.c_str(), "thread %d line %d", &thread, &index), 2) << line.text;
        ASSERT_EQ(line.text, "thread " + std::to_string(thread) + " line " + std::to_string(index));
        EXPECT_GE(index, nextOfThread[thread]) << "out of order: " << line.text;
        nextOfThread[thread] = index + 1;
    }
    std::printf("%zu lines read, %llu dropped\n", read, dropped);
    EXPECT_EQ(read + dropped, static_cast<size_t>(kThreads * kLinesEach + 1));
}

} // namespace
