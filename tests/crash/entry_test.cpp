// The texkiln program's entry end to end: the preload from AppDLLs in a bundle folder, the installed
// bundle, and the crash reporter the entry installs (or leaves out under a debugger).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <sys/stat.h>

#include "app/preload_libraries.h"
#include "tests/crash/report_text.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture_images.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildResult;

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

testsupport::ChildOptions NoDisplay() { return testsupport::WithEnvironment({{"QT_QPA_PLATFORM", "offscreen"}}); }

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
        {"complete",     {},                                 0,      "texkiln: needs three paths: InputDirectory Options.cfg OutputDirectory\n", "Hello, World.\n"},
        {"no libtiff",   {"libtiff.so.6"},                   1,      "Could not load required file AppDLLs/libtiff.so.6. Please reinstall the application.\n", ""},
        {"no IL nor ILU", {"libILU.so.1", "libIL.so.1"},     1,      "Could not load required file AppDLLs/libIL.so.1. Please reinstall the application.\n",   ""},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        const std::string program = MakeBundle(dir, row.leaveOut);
        // Two paths only: the usage text, when the program gets that far.
        const ChildResult result = testsupport::RunChild({program, dir / "in", dir / "out.cfg"}, NoDisplay());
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
    const ChildResult install = testsupport::RunChild(
        {CMAKE_COMMAND, "--install", TEXKILN_BINARY_DIR, "--prefix", prefix.str()}, {});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const fs::path bin = prefix.path() / "bin";
    ASSERT_TRUE(fs::exists(bin / "texkiln"));
    for (const char* name : kPreloadLibraries) {
        EXPECT_TRUE(fs::is_regular_file(bin / "AppDLLs" / name)) << name;
    }
    EXPECT_TRUE(fs::is_regular_file(bin / "texkiln-window.so"));

    // The loader lists where each library comes from without running the program.
    const ChildResult trace = testsupport::RunChild(
        {(bin / "texkiln").string()}, testsupport::WithEnvironment({{"LD_TRACE_LOADED_OBJECTS", "1"}}));
    for (const char* name : kPreloadLibraries) {
        const std::string expected = std::string(name) + " => " + (bin / "AppDLLs" / name).string() + " ";
        EXPECT_NE(trace.out.find(expected), std::string::npos) << name << "\n" << trace.out;
    }

    // Moved elsewhere, it still runs.
    testsupport::TempDir moved;
    fs::copy(bin, moved.path() / "bin", fs::copy_options::recursive);
    const ChildResult run = testsupport::RunChild({(moved.path() / "bin" / "texkiln").string(), "a", "b"}, NoDisplay());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Hello, World.\n", 0), 0u) << run.out;
}

// Starts texkiln, in one process, on a picture of noise that takes its main thread, inside the
// application's run, a good part of a second to convert (a rules file that is a FIFO no longer
// blocks the run: it is refused at once, and the run could end before the test's signal came).
// Its standard output is captured.
std::unique_ptr<testsupport::ChildProcess> StartBlockedRun(const testsupport::TempDir& dir, bool traced,
                                                           const std::string& display = "") {
    fs::create_directories(dir.path() / "in");
    uint32_t state = 1;
    fixtures::WriteTga(dir / "in/noise.tga", 4096, 2048, 3, [&state](int, int) {
        state = state * 1664525u + 1013904223u;
        return fixtures::Rgba{static_cast<uint8_t>(state >> 24), static_cast<uint8_t>(state >> 16),
                              static_cast<uint8_t>(state >> 8), 255};
    });
    const std::string rules = dir / "rules.cfg";
    testsupport::WriteFile(rules, "[__DEFAULT_KVNDXTOPTIONS__]\n");
    testsupport::ChildOptions options =
        display.empty() ? NoDisplay() : testsupport::WithEnvironment(testsupport::OnDisplay(display));
    options.err = testsupport::ChildStream::kInherit;
    options.traced = traced;
    // In the sanitizer build the sanitizer's own handlers must not take the fault.
    options.environment["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:handle_sigbus=0";
    return std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{TEXKILN_EXE, "/captureoutput", "--jobs", "1", dir / "in", rules, dir / "out"},
        options);
}

TEST(EntryCrash, AFaultInsideTheRunIsReportedAsException) {
    testsupport::TempDir dir;
    const auto child = StartBlockedRun(dir, false);
    ASSERT_NE(child->OutputUntil("Hello, World.\n").find("Hello, World.\n"), std::string::npos);
    child->Signal(SIGSEGV);
    const ChildResult result = child->Wait();
    const std::string& text = result.out;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 128 + SIGSEGV);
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
    // The debugger sees the fault first and passes it on: with no reporter, it ends the process.
    const auto child = StartBlockedRun(dir, true);
    child->OutputUntil("Hello, World.\n");
    child->Signal(SIGSEGV);
    const ChildResult result = child->Wait();
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGSEGV);
    EXPECT_EQ(result.out.find("KVNTexkiln Log File"), std::string::npos) << result.out;
}

// Qt comes with the window module only: command-line runs and workers start without it.
TEST(EntryWindowModule, TheProgramItselfNeedsNoQt) {
    const ChildResult trace =
        testsupport::RunChild({TEXKILN_EXE}, testsupport::WithEnvironment({{"LD_TRACE_LOADED_OBJECTS", "1"}}));
    EXPECT_NE(trace.out.find("libIL.so.1"), std::string::npos) << trace.out;
    EXPECT_EQ(trace.out.find("libQt6"), std::string::npos) << trace.out;
}

// libsquish is the tests' reference encoder only; with it would come the OpenMP runtime.
TEST(EntryLibraries, TheProgramLoadsNoReferenceEncoder) {
    const ChildResult trace =
        testsupport::RunChild({TEXKILN_EXE}, testsupport::WithEnvironment({{"LD_TRACE_LOADED_OBJECTS", "1"}}));
    EXPECT_NE(trace.out.find("libIL.so.1"), std::string::npos) << trace.out;
    EXPECT_EQ(trace.out.find("libsquish"), std::string::npos) << trace.out;
    EXPECT_EQ(trace.out.find("libgomp"), std::string::npos) << trace.out;
}

TEST(EntryWindowModule, WithoutTheModuleWindowModeSaysSoAndRunsStillWork) {
    testsupport::TempDir dir;
    const fs::path program = dir.path() / "texkiln";
    fs::copy_file(TEXKILN_EXE, program);
    // Any display will do: the module is looked for before a window is made.
    const ChildResult window = testsupport::RunChild({program.string()}, testsupport::WithEnvironment(testsupport::OnDisplay(":4093")));
    EXPECT_TRUE(window.exited);
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.out, "Hello, World.\n");
    EXPECT_EQ(window.err.rfind("Could not load required file texkiln-window.so (", 0), 0u) << window.err;
    EXPECT_TRUE(window.err.ends_with("). Please reinstall the application.\n")) << window.err;

    fs::create_directories(dir.path() / "in");
    testsupport::WriteFile(dir / "rules.cfg", "");
    const ChildResult run = testsupport::RunChild(
        {program.string(), dir / "in", dir / "rules.cfg", dir / "out"}, testsupport::WithEnvironment(testsupport::OnDisplay(":4093")));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(EntryWindowModule, WindowModeShowsTheDialogFromTheModule) {
    testsupport::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
    testsupport::ChildOptions options = testsupport::WithEnvironment(testsupport::OnDisplay(server.display()));
    options.out = options.err = testsupport::ChildStream::kNull;
    testsupport::ChildProcess child({TEXKILN_EXE}, options);
    std::string why;
    const bool shown = testsupport::WaitForWindow(server.display(), "KVN Texkiln", std::chrono::seconds(30), &why);
    const bool stillRunning = child.Running();
    child.Signal(SIGKILL);
    const ChildResult result = child.Wait();
    EXPECT_TRUE(shown) << why << (server.Running() ? "" : "; the X server has ended");
    EXPECT_TRUE(stillRunning) << "status " << result.status << ", signal " << result.signal;
}

// A job system stopping the program while its window is open: the dialog closes (keeping its
// settings, as a close does) and the program ends with 128 + the signal.
TEST(EntryWindowModule, ASignalClosesTheDialog) {
    testsupport::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
    testsupport::TempDir config;
    std::map<std::string, std::string> environment = testsupport::OnDisplay(server.display());
    environment["XDG_CONFIG_HOME"] = config.str();
    // The exit status is what is tested; the sanitizers' leak report at exit (the toolkit's own
    // blocks) would replace it.
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
    testsupport::ChildOptions options = testsupport::WithEnvironment(environment);
    options.err = testsupport::ChildStream::kNull;
    testsupport::ChildProcess child({TEXKILN_EXE}, options);
    std::string why;
    ASSERT_TRUE(testsupport::WaitForWindow(server.display(), "KVN Texkiln", std::chrono::seconds(30), &why)) << why;
    child.Signal(SIGTERM);
    const ChildResult result = child.Wait(std::chrono::seconds(30));
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_TRUE(std::filesystem::exists(config / "Velloran/Korvane/Texkiln.conf"));
}

// The report helper loads the module for the error dialog; "&Quit" (Escape) ends the process with 0.
TEST(EntryWindowModule, ACrashWithADisplayShowsTheErrorDialogFromTheModule) {
    testsupport::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
    testsupport::TempDir dir;
    const auto child = StartBlockedRun(dir, false, server.display());
    ASSERT_NE(child->OutputUntil("Hello, World.\n").find("Hello, World.\n"), std::string::npos);
    std::atomic<bool> finished{false};
    bool pressed = false;
    std::thread user([&] { pressed = testsupport::PressEscapeInWindow(server.display(), "KVNTexkiln : Error", finished); });
    child->Signal(SIGSEGV);
    const ChildResult result = child->Wait();
    finished = true;
    user.join();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("Message :  Exception\r\n"), std::string::npos) << result.out;
}

}  // namespace
