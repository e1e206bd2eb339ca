// The texkiln program's entry end to end: the preload from AppDLLs in a bundle folder, the installed
// bundle, and the crash reporter the entry installs (or leaves out under a debugger).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "app/preload_libraries.h"
#include "tests/crash/report_text.h"
#include "tests/crash/run_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using crashtest::ProcessResult;

std::string SystemLibrary(const char* name) {
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/"}) {
        if (fs::exists(std::string(folder) + name)) return std::string(folder) + name;
    }
    return "";
}

// A bundle folder with a copy of the program and AppDLLs, without the libraries left out.
std::string MakeBundle(const testsupport::TempDir& dir, const std::vector<std::string>& leaveOut) {
    const fs::path program = dir.path() / "texkiln";
    fs::copy_file(TEXKILN_EXE, program);
    fs::create_directories(dir.path() / "AppDLLs");
    for (const char* name : kPreloadLibraries) {
        if (std::find(leaveOut.begin(), leaveOut.end(), name) == leaveOut.end()) {
            fs::create_symlink(SystemLibrary(name), dir.path() / "AppDLLs" / name);
        }
    }
    return program.string();
}

std::vector<std::string> NoDisplay() { return crashtest::EnvironmentWith({{"QT_QPA_PLATFORM", "offscreen"}}); }

TEST(EntryPreload, AMissingLibraryEndsTheProcessBeforeAnythingRuns) {
    struct Row {
        const char* name;
        std::vector<std::string> leaveOut;
        int status;
        const char* err;
        const char* outStart;
    };
    const Row rows[] = {
        // name          left out                            status  standard error                                                           output begins
        {"complete",     {},                                 0,      "",                                                                      "Hello, World.\n"},
        {"no libtiff",   {"libtiff.so.6"},                   1,      "Could not load required file AppDLLs/libtiff.so.6. Please reinstall the application.\n", ""},
        {"no IL nor ILU", {"libILU.so.1", "libIL.so.1"},     1,      "Could not load required file AppDLLs/libIL.so.1. Please reinstall the application.\n",   ""},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        const std::string program = MakeBundle(dir, row.leaveOut);
        // Two paths only: the usage text, when the program gets that far.
        const ProcessResult result = crashtest::RunProcess({program, dir / "in", dir / "out.cfg"}, NoDisplay());
        EXPECT_TRUE(result.exited) << row.name;
        EXPECT_EQ(result.status, row.status) << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_EQ(result.out.substr(0, std::string(row.outStart).size()), row.outStart) << row.name;
        if (row.status != 0) {
            EXPECT_EQ(result.out, "") << row.name;
        }
    }
}

TEST(EntryInstall, TheInstalledBundleTakesItsLibrariesFromAppDLLs) {
    testsupport::TempDir prefix;
    const ProcessResult install = crashtest::RunProcess(
        {CMAKE_COMMAND, "--install", TEXKILN_BINARY_DIR, "--prefix", prefix.str()}, crashtest::EnvironmentWith({}));
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const fs::path bin = prefix.path() / "bin";
    ASSERT_TRUE(fs::exists(bin / "texkiln"));
    for (const char* name : kPreloadLibraries) {
        EXPECT_TRUE(fs::is_regular_file(bin / "AppDLLs" / name)) << name;
    }
    EXPECT_TRUE(fs::is_regular_file(bin / "texkiln-window.so"));

    // The loader lists where each library comes from without running the program.
    const ProcessResult trace = crashtest::RunProcess(
        {(bin / "texkiln").string()}, crashtest::EnvironmentWith({{"LD_TRACE_LOADED_OBJECTS", "1"}}));
    for (const char* name : kPreloadLibraries) {
        const std::string expected = std::string(name) + " => " + (bin / "AppDLLs" / name).string() + " ";
        EXPECT_NE(trace.out.find(expected), std::string::npos) << name << "\n" << trace.out;
    }

    // Moved elsewhere, it still runs.
    testsupport::TempDir moved;
    fs::copy(bin, moved.path() / "bin", fs::copy_options::recursive);
    const ProcessResult run = crashtest::RunProcess({(moved.path() / "bin" / "texkiln").string(), "a", "b"}, NoDisplay());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Hello, World.\n", 0), 0u) << run.out;
}

// Starts texkiln on a rules file that is a FIFO nobody writes: the run blocks opening it, on the
// main thread inside the application's run. Returns the child; its standard output is *out.
pid_t StartBlockedRun(const testsupport::TempDir& dir, int* out, bool traced, const std::string& display = "") {
    fs::create_directories(dir.path() / "in");
    const std::string rules = dir / "rules.cfg";
    EXPECT_EQ(::mkfifo(rules.c_str(), 0600), 0);
    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    const std::string input = dir / "in", output = dir / "out";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe[1], STDOUT_FILENO);
        ::close(pipe[0]);
        if (display.empty()) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else {
            ::unsetenv("QT_QPA_PLATFORM");
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("DISPLAY", display.c_str(), 1);
        }
        // In the sanitizer build the sanitizer's own handlers must not take the fault.
        ::setenv("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:handle_sigbus=0", 1);
        if (traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execl(TEXKILN_EXE, TEXKILN_EXE, "/captureoutput", input.c_str(), rules.c_str(), output.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    *out = pipe[0];
    return child;
}

std::string ReadUntil(int fd, const std::string& text) {
    std::string seen;
    char c;
    while (seen.find(text) == std::string::npos && ::read(fd, &c, 1) == 1) seen += c;
    return seen;
}

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

TEST(EntryCrash, AFaultInsideTheRunIsReportedAsException) {
    testsupport::TempDir dir;
    int out = -1;
    const pid_t child = StartBlockedRun(dir, &out, false);
    std::string text = ReadUntil(out, "Hello, World.\n");
    ASSERT_NE(text.find("Hello, World.\n"), std::string::npos);
    ::kill(child, SIGSEGV);
    text += ReadAll(out);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV);
    const crashtest::EchoedReport echo = crashtest::SplitEcho(text.substr(text.find("<< Exception Start >>")));
    EXPECT_TRUE(echo.wellFormed);
    EXPECT_EQ(crashtest::Occurrences(text, "---- KVNTexkiln Log File ----"), 1u);
    EXPECT_NE(echo.text.find("Exception code: C0000005 (ACCESS VIOLATION) READING from 0000000000000000h\r\n"
                             "Message :  Exception\r\n"),
              std::string::npos)
        << echo.text;
    EXPECT_NE(echo.text.find("  RunApplication(int, char**)+0x"), std::string::npos) << echo.text;
    EXPECT_NE(echo.text.find("  main+0x"), std::string::npos) << echo.text;
}

TEST(EntryCrash, UnderADebuggerTheFaultGoesToTheDebugger) {
    testsupport::TempDir dir;
    int out = -1;
    const pid_t child = StartBlockedRun(dir, &out, true);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);  // stopped at its start
    ASSERT_TRUE(WIFSTOPPED(status));
    ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
    std::string text = ReadUntil(out, "Hello, World.\n");
    ::kill(child, SIGSEGV);
    // The debugger sees the fault first and passes it on: with no reporter, it ends the process.
    while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        const int pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(pass)));
    }
    text += ReadAll(out);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(text.find("KVNTexkiln Log File"), std::string::npos) << text;
}

std::vector<std::string> DisplayEnvironment(const std::string& display) {
    return crashtest::EnvironmentWith({{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
}

// Qt comes with the window module only: command-line runs and workers start without it.
TEST(EntryWindowModule, TheProgramItselfNeedsNoQt) {
    const ProcessResult trace =
        crashtest::RunProcess({TEXKILN_EXE}, crashtest::EnvironmentWith({{"LD_TRACE_LOADED_OBJECTS", "1"}}));
    EXPECT_NE(trace.out.find("libIL.so.1"), std::string::npos) << trace.out;
    EXPECT_EQ(trace.out.find("libQt6"), std::string::npos) << trace.out;
}

// libsquish is the tests' reference encoder only; with it would come the OpenMP runtime.
TEST(EntryLibraries, TheProgramLoadsNoReferenceEncoder) {
    const ProcessResult trace =
        crashtest::RunProcess({TEXKILN_EXE}, crashtest::EnvironmentWith({{"LD_TRACE_LOADED_OBJECTS", "1"}}));
    EXPECT_NE(trace.out.find("libIL.so.1"), std::string::npos) << trace.out;
    EXPECT_EQ(trace.out.find("libsquish"), std::string::npos) << trace.out;
    EXPECT_EQ(trace.out.find("libgomp"), std::string::npos) << trace.out;
}

TEST(EntryWindowModule, WithoutTheModuleWindowModeSaysSoAndRunsStillWork) {
    testsupport::TempDir dir;
    const fs::path program = dir.path() / "texkiln";
    fs::copy_file(TEXKILN_EXE, program);
    // Any display will do: the module is looked for before a window is made.
    const ProcessResult window = crashtest::RunProcess({program.string()}, DisplayEnvironment(":4093"));
    EXPECT_TRUE(window.exited);
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.out, "Hello, World.\n");
    EXPECT_EQ(window.err.rfind("Could not load required file texkiln-window.so (", 0), 0u) << window.err;
    EXPECT_TRUE(window.err.ends_with("). Please reinstall the application.\n")) << window.err;

    fs::create_directories(dir.path() / "in");
    testsupport::WriteFile(dir / "rules.cfg", "");
    const ProcessResult run = crashtest::RunProcess(
        {program.string(), dir / "in", dir / "rules.cfg", dir / "out"}, DisplayEnvironment(":4093"));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(EntryWindowModule, WindowModeShowsTheDialogFromTheModule) {
    testsupport::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
    const pid_t child = ::fork();
    if (child == 0) {
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DISPLAY", server.display().c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(TEXKILN_EXE, TEXKILN_EXE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string why;
    const bool shown = testsupport::WaitForWindow(server.display(), "KVN Texkiln", std::chrono::seconds(30), &why);
    int status = 0;
    const bool stillRunning = ::waitpid(child, &status, WNOHANG) == 0;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(shown) << why << (server.Running() ? "" : "; the X server has ended");
    EXPECT_TRUE(stillRunning) << "status " << status;
}

// The report helper loads the module for the error dialog; "&Quit" (Escape) ends the process with 0.
TEST(EntryWindowModule, ACrashWithADisplayShowsTheErrorDialogFromTheModule) {
    testsupport::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
    testsupport::TempDir dir;
    int out = -1;
    const pid_t child = StartBlockedRun(dir, &out, false, server.display());
    std::string text = ReadUntil(out, "Hello, World.\n");
    ASSERT_NE(text.find("Hello, World.\n"), std::string::npos);
    std::atomic<bool> finished{false};
    bool pressed = false;
    std::thread user([&] { pressed = testsupport::PressEscapeInWindow(server.display(), "KVNTexkiln : Error", finished); });
    ::kill(child, SIGSEGV);
    text += ReadAll(out);
    int status = 0;
    ::waitpid(child, &status, 0);
    finished = true;
    user.join();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(text.find("Message :  Exception\r\n"), std::string::npos) << text;
}

}  // namespace
