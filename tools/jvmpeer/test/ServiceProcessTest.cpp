// The spawner's piped standard streams, with ordinary programs as children.
#include "jvmpeer/ServiceProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using jvmpeer::LogReading;
using jvmpeer::ServiceProcess;
using jvmpeer::StandardStreams;

// Starts ordinary programs with piped standard streams and checks what passes through them: a
// large input echoed back, a write to a child that has closed its input, and the separation of
// output from log.
std::unique_ptr<ServiceProcess> startPiped(const std::string& program, const std::vector<std::string>& arguments)
{
    return ServiceProcess::start(program, arguments, {}, LogReading::kRead, StandardStreams::kPiped);
}

// More than a pipe holds: the child's output is drained while the input is
// written, or neither side would get on.
TEST(ServiceProcessStreams, InputReachesTheChildAndItsOutputComesBackWhole)
{
    std::string input;
    // The numbered lines all differ, so lost, repeated or reordered pieces would show in the
    // comparison.
    for (int i = 0; input.size() < 1000000; ++i)
        input += "line " + std::to_string(i) + "\n";
    std::unique_ptr<ServiceProcess> cat = startPiped("/bin/cat", {});
    ASSERT_TRUE(cat);
    ASSERT_TRUE(cat->writeInput(input));
    // cat ends only at end of input, so this has to come before waitExit.
    cat->closeInput();
    std::optional<jvmpeer::ExitStatus> status = cat->waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(cat->output(), input);
}

TEST(ServiceProcessStreams, ChildThatStoppedReadingFailsTheWriteAndRaisesNoSignal)
{
    // The shell closes its input before it logs, so once "closed" is seen the write must fail. The
    // sleep keeps the child alive, so the failure comes from the closed pipe and not from an exit.
    std::unique_ptr<ServiceProcess> child = startPiped("/bin/sh", {"-c", "exec 0<&-; echo closed >&2; exec sleep 60"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->waitForLog("closed"));
    EXPECT_FALSE(child->writeInput("nobody reads this\n"));
    // Getting here shows that the first failed write raised no SIGPIPE, whose default action would
    // end the test process.
    EXPECT_FALSE(child->writeInput("nor this\n"));
}

TEST(ServiceProcessStreams, StandardErrorIsTheLogAndStandardOutputIsSeparate)
{
    std::unique_ptr<ServiceProcess> child = startPiped("/bin/sh", {"-c", "echo out; echo err >&2"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->waitExit().has_value());
    EXPECT_EQ(child->output(), "out\n");
    // Log lines come without their newline, while output() keeps it.
    EXPECT_EQ(child->logLines(), std::vector<std::string>{"err"});
}

} // namespace
