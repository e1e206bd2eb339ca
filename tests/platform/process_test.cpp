// Child processes and descriptors with real programs: a child's output, end and socket all wake
// one wait; a program that cannot start leaves no descriptor open; a peer that closes with our
// message unread has closed, not failed; a wake descriptor wakes a wait from another thread until
// drained; a sealed copy keeps what the file held and takes no writes; wait statuses and signals
// in words.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/descriptors.h"
#include "tests/support/temp_dir.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

platform::ChildSpawn Spec(const std::string& program) {
    platform::ChildSpawn spec;
    spec.program = program;
    spec.name = "child";
    spec.environment = {"LC_ALL=C"};
    return spec;
}

}  // namespace

TEST(SpawnChild, OutputEndAndSocketWakeOneWait) {
    const size_t before = OpenDescriptors();
    platform::Child child;
    ASSERT_TRUE(platform::SpawnChild(Spec("/bin/echo"), &child));
    EXPECT_GT(child.pid, 0);
    ASSERT_GE(child.endFd, 0) << "pidfd_open is there on every kernel this runs on";
    // Until its end is seen: echo prints one empty line and exits.
    std::string printed;
    for (bool ended = false; !ended;) {
        std::vector<platform::Waited> waits = {{child.output}, {child.endFd}};
        ASSERT_TRUE(platform::WaitForAny(waits, -1));
        if (waits[0].woke) platform::ReadAvailable(child.output, &printed);
        ended = waits[1].woke;
    }
    platform::ReadAvailable(child.output, &printed);
    EXPECT_EQ(printed, "\n");
    int status = -1;
    EXPECT_TRUE(platform::ChildEnded(child.pid, &status));
    EXPECT_EQ(platform::DecodeEnd(status).exitStatus, 0);
    EXPECT_EQ(platform::DecodeEnd(status).signal, 0);
    // Its socket end closed with it: the end of the channel, not a failure; a send raises no SIGPIPE.
    char buffer[16];
    EXPECT_EQ(platform::ReceiveMessage(child.socket, buffer, sizeof buffer, false), 0);
    EXPECT_FALSE(platform::SendMessage(child.socket, "gone"));
    for (int* fd : {&child.socket, &child.output, &child.endFd}) platform::CloseDescriptor(fd);
    EXPECT_EQ(child.socket, -1);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SpawnChild, KilledChildAndMissingProgram) {
    // sh reads its commands from its socket end (standard input): none come, so it waits.
    platform::ChildSpawn spec = Spec("/bin/sh");
    spec.socketFd = 0;
    platform::Child child;
    ASSERT_TRUE(platform::SpawnChild(spec, &child));
    platform::KillChild(child.pid);
    const platform::ChildEnd end = platform::DecodeEnd(platform::WaitForChild(child.pid));
    EXPECT_EQ(end.signal, SIGKILL);
    EXPECT_EQ(platform::DescribeSignal(end.signal), "SIGKILL (Killed)");
    for (int* fd : {&child.socket, &child.output, &child.endFd}) platform::CloseDescriptor(fd);

    const size_t before = OpenDescriptors();
    platform::Child none;
    EXPECT_FALSE(platform::SpawnChild(Spec("/nonexistent/program"), &none));
    EXPECT_EQ(none.pid, -1);
    EXPECT_EQ(OpenDescriptors(), before);
}

// A worker that is ready says so, and a run that needs it no more may close its end before reading
// that: the worker must take it as the end of the run, as a plain close.
TEST(ReceiveMessage, APeerThatClosedWithOurMessageUnreadHasClosed) {
    for (const bool unread : {false, true}) {
        SCOPED_TRACE(unread ? "our message unread" : "nothing unread");
        int ends[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        if (unread) {
            ASSERT_TRUE(platform::SendMessage(ends[0], "ready"));
        }
        platform::CloseDescriptor(&ends[1]);
        char buffer[16];
        EXPECT_EQ(platform::ReceiveMessage(ends[0], buffer, sizeof buffer, true), 0);
        platform::CloseDescriptor(&ends[0]);
    }
}

TEST(WakeDescriptor, WakesAWaitFromAnotherThreadUntilDrained) {
    int wake = platform::CreateWakeDescriptor();
    ASSERT_GE(wake, 0);
    std::vector<platform::Waited> waits = {{wake}};
    ASSERT_TRUE(platform::WaitForAny(waits, 0));
    EXPECT_FALSE(waits[0].woke);
    // Twice before the wait: one drain clears both.
    std::thread other([wake] {
        platform::SignalWake(wake);
        platform::SignalWake(wake);
    });
    ASSERT_TRUE(platform::WaitForAny(waits, -1));
    other.join();
    EXPECT_TRUE(waits[0].woke);
    platform::DrainWake(wake);
    ASSERT_TRUE(platform::WaitForAny(waits, 0));
    EXPECT_FALSE(waits[0].woke);
    platform::DrainWake(wake);  // nothing to drain: returns at once
    platform::CloseDescriptor(&wake);
}

TEST(SignalsAndEnds, InWords) {
    EXPECT_EQ(platform::DescribeSignal(SIGSEGV), "SIGSEGV (Segmentation fault)");
    EXPECT_EQ(platform::DecodeEnd(W_EXITCODE(3, 0)).exitStatus, 3);
    EXPECT_EQ(platform::DecodeEnd(W_EXITCODE(0, SIGABRT)).signal, SIGABRT);
    EXPECT_TRUE(platform::IsSignalNumber(SIGKILL));
    EXPECT_FALSE(platform::IsSignalNumber(0));
    EXPECT_FALSE(platform::IsSignalNumber(NSIG));
}

TEST(SealedCopyOfFile, KeepsWhatTheFileHeldAndTakesNoWrites) {
    TempDir dir;
    const std::string path = dir / "rules.cfg";
    // Past one read's buffer.
    const std::string text(200000, 'r');
    WriteFile(path, text);
    int copy = platform::SealedCopyOfFile(path, "test-copy");
    ASSERT_GE(copy, 0);
    WriteFile(path, "changed");
    std::string read(text.size() + 1, '\0');
    EXPECT_EQ(platform::ReadAt(copy, read.data(), read.size(), 0), static_cast<int64_t>(text.size()));
    read.resize(text.size());
    EXPECT_EQ(read, text);
    EXPECT_LT(::pwrite(copy, "x", 1, 0), 0);
    platform::CloseDescriptor(&copy);
    EXPECT_EQ(platform::SealedCopyOfFile(dir / "missing", "test-copy"), -1);
}
