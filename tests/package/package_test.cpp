// The Debian package of this build tree as a packager makes it (cpack -G DEB), unpacked with
// dpkg-deb -x instead of installed: it holds the program and its modules (window, HTTP cache) and
// nothing else, and the unpacked program converts the examples as the built one does and shows its window.
// One test: cpack takes seconds, and every test here is a process of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/installed_folders.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_masks.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = TEXKILN_SOURCE_DIR;

// The examples' log with the output folder written as <OUT>, and the files written.
struct Conversion {
    std::string log;
    std::set<std::string> files;
};

Conversion ConvertExamples(const std::string& program, const std::string& out) {
    const testsupport::ChildResult run = testsupport::RunChild(
        {program, "/captureoutput", kSource + "/examples/input", kSource + "/examples/KVNDXTOptions.cfg", out},
        testsupport::WithEnvironment({{"QT_QPA_PLATFORM", "offscreen"}}), std::chrono::minutes(5));
    EXPECT_EQ(run.status, 0) << program << "\n" << run.err;
    Conversion conversion;
    conversion.log = testsupport::WithoutAddresses(run.out);
    for (size_t at = conversion.log.find(out); at != std::string::npos; at = conversion.log.find(out)) {
        conversion.log.replace(at, out.size(), "<OUT>");
    }
    for (const auto& entry : fs::directory_iterator(out)) conversion.files.insert(entry.path().filename().string());
    return conversion;
}

TEST(Package, UnpackedItRunsWhereItLies) {
    if (!DEB_TOOLS_FOUND) GTEST_SKIP() << "no dpkg-deb or dpkg-shlibdeps on this machine";
    testsupport::TempDir t;
    const testsupport::ChildResult pack = testsupport::RunChild(
        {CPACK_COMMAND, "-G", "DEB", "--config", std::string(TEXKILN_BINARY_DIR) + "/CPackConfig.cmake", "-B",
         t / "pack"},
        {}, std::chrono::minutes(5));
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string deb;
    for (const auto& entry : fs::directory_iterator(t.path() / "pack")) {
        if (entry.path().extension() == ".deb") deb = entry.path().string();
    }
    const testsupport::ChildResult unpack = testsupport::RunChild({DPKG_DEB, "-x", deb, t / "root"});
    ASSERT_EQ(unpack.status, 0) << deb << "\n" << unpack.out << unpack.err;

    // The program and its modules, no AppDLLs: the package uses the system's libraries.
    const fs::path root = t.path() / "root";
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    }
    const auto module = [](const char* name) {
        return (fs::path("usr/bin") / kInstalledModuleFolder / name).lexically_normal().string();
    };
    EXPECT_EQ(files, (std::set<std::string>{"usr/bin/texkiln", module("texkiln-window.so"), module("texkiln-http.so")}));

    const std::string program = (root / "usr/bin/texkiln").string();
    const Conversion built = ConvertExamples(TEXKILN_EXE, t / "built");
    const Conversion unpacked = ConvertExamples(program, t / "unpacked");
    EXPECT_NE(built.log.find(" Done.\n"), std::string::npos) << built.log;
    EXPECT_EQ(unpacked.log, built.log);
    EXPECT_EQ(unpacked.files, built.files);
    for (const std::string& name : built.files) {
        EXPECT_EQ(testsupport::ReadFile(t / ("unpacked/" + name)), testsupport::ReadFile(t / ("built/" + name)))
            << name;
    }

    // Window mode needs the module: without it the program ends at once with status 1.
    testsupport::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
    testsupport::ChildOptions options = testsupport::WithEnvironment(testsupport::OnDisplay(server.display()));
    options.out = testsupport::ChildStream::kNull;
    options.err = testsupport::ChildStream::kInherit;
    testsupport::ChildProcess child({program}, options);
    std::string why;
    const bool shown = testsupport::WaitForWindow(server.display(), "KVN Texkiln", std::chrono::seconds(30), &why);
    const bool stillRunning = child.Running();
    child.Signal(SIGKILL);
    const testsupport::ChildResult result = child.Wait();
    EXPECT_TRUE(shown) << why;
    EXPECT_TRUE(stillRunning) << "status " << result.status << ", signal " << result.signal;
}

}  // namespace
