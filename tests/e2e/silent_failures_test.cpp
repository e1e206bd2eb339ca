// Failures that used to pass in silence or take the run down: the inspector on files that are no
// texture to read (a device, a FIFO, a huge sparse file), folders that cannot be listed under
// --strict, report folders inside the input, empty or unwritable, and an image whose build runs
// out of memory in the run's own process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "texfile/png_file.h"
#include "tests/e2e/texkiln_runner.h"
#include "tests/support/fixture_images.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::kAddressSanitizer;

const std::string kRules = std::string(TEXKILN_SOURCE_DIR) + "/examples/KVNDXTOptions.cfg";

testsupport::ChildOptions Limited(rlim_t bytes) {
    testsupport::ChildOptions options;
    if (!kAddressSanitizer) options.addressSpaceLimit = bytes;
    return options;
}

// Each file that is no texture to read is one line, and the good one after it is inspected.
TEST(SilentFailures, InspectReadsOnlyRegularFilesOfATexturesSize) {
    testsupport::TempDir t;
    fixtures::WriteTga(t / "in/a.tga", 16, 16, 3, fixtures::Checker(2));
    ASSERT_EQ(e2e::RunTexkiln({t / "in", kRules, t / "out"}).exitStatus, 0);
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
    testsupport::WriteFile(t / "sparse.dxtkvn", "!HSG");
    ASSERT_EQ(::truncate((t / "sparse.dxtkvn").c_str(), off_t{3} << 30), 0);
    const struct {
        std::string path, reason;
    } table[] = {{"/dev/zero", "not a regular file"}, {t / "fifo", "not a regular file"},
                 {t / "sparse.dxtkvn", "larger than"}};
    std::vector<std::string> args = {"--inspect"};
    for (const auto& row : table) args.push_back(row.path);
    args.push_back(t / "out/a.dxtkvn");
    const e2e::Run run = e2e::RunTexkiln(args, Limited(rlim_t{1} << 30));
    EXPECT_EQ(run.exitStatus, 1) << run.out;
    for (const auto& row : table) {
        EXPECT_NE(run.out.find(row.path + ": not a texture: cannot read " + row.path + ": " + row.reason), std::string::npos)
            << run.out;
    }
    EXPECT_NE(run.out.find(t / "out/a.dxtkvn: texture DXT"), std::string::npos) << run.out;
}

// A folder below the path limit's reach: made one level at a time, relative to the one before.
std::string MakeDeepFolder(const std::string& top) {
    fs::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = top;
    const std::string name(200, 'd');
    while (path.size() < 4200) {
        ::mkdirat(fd, name.c_str(), 0755);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += "/" + name;
    }
    ::close(fd);
    return path;
}

// Under --strict each folder that could not be read is a red line with its reason and the run
// fails; without it the run is as it was.
TEST(SilentFailures, UnreadableFoldersFailAStrictRunOnly) {
    testsupport::TempDir t;
    fixtures::WriteTga(t / "in/brick.tga", 16, 16, 3, fixtures::Checker(2));
    const std::string deep = MakeDeepFolder(t / "in/deep");
    const bool asRoot = ::geteuid() == 0;  // root lists a folder of mode 000 all the same
    if (!asRoot) {
        fs::create_directories(t / "in/locked");
        ::chmod((t / "in/locked").c_str(), 0);
    }
    const e2e::Run plain = e2e::RunTexkiln({t / "in", kRules, t / "plain"});
    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(plain.out.find("Could not read folder"), std::string::npos) << plain.out;
    const e2e::Run strict = e2e::RunTexkiln({"--strict", t / "in", kRules, t / "strict"});
    EXPECT_EQ(strict.exitStatus, 2);
    EXPECT_NE(strict.out.find("Could not read folder '" + t / "in/deep/"), std::string::npos) << strict.out;
    EXPECT_NE(strict.out.find("(File name too long)"), std::string::npos) << strict.out;
    if (!asRoot) {
        EXPECT_NE(strict.out.find("Could not read folder '" + t / "in/locked' (Permission denied)"), std::string::npos);
        ::chmod((t / "in/locked").c_str(), 0755);
    }
    EXPECT_NE(strict.out.find("brick.tga (tiny: one level) Done."), std::string::npos) << strict.out;
    // The deep folder goes with the temporary folder, level by level.
    fs::remove_all(t / "in/deep");
}

TEST(SilentFailures, ReportFolders) {
    testsupport::TempDir t;
    fixtures::WriteTga(t / "in/a.tga", 16, 16, 3, fixtures::Checker(2));
    fixtures::WriteTga(t / "in/b.tga", 16, 16, 3, fixtures::Checker(4));
    // Inside the input folder: its pictures are no images of the next run.
    for (int run = 0; run < 3; ++run) {
        const e2e::Run inside = e2e::RunTexkiln({"--report", t / "in/report", t / "in", kRules, t / "out"});
        EXPECT_EQ(inside.exitStatus, 0);
        EXPECT_NE(inside.out.find("   2/   2 b.tga"), std::string::npos) << inside.out;
    }
    // An empty name is no folder.
    const e2e::Run empty = e2e::RunTexkiln({"--strict", "--report", "", t / "in", kRules, t / "empty"});
    EXPECT_EQ(empty.exitStatus, 2);
    EXPECT_FALSE(fs::exists(t / "empty"));
    // A report that cannot be made fails a strict run only.
    testsupport::WriteFile(t / "a-file", "");
    EXPECT_EQ(e2e::RunTexkiln({"--report", t / "a-file/report", t / "in", kRules, t / "o1"}).exitStatus, 0);
    EXPECT_EQ(e2e::RunTexkiln({"--strict", "--report", t / "a-file/report", t / "in", kRules, t / "o2"}).exitStatus, 2);
}

// Memory an image cannot get in the run's own process fails that image; the run goes on.
TEST(SilentFailures, AnImageOutOfMemoryInProcessFailsOnlyThatImage) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    testsupport::TempDir t;
    constexpr int32_t kSide = 8192;
    {
        std::vector<uint8_t> rgba(size_t{kSide} * kSide * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 / 5);
        fs::create_directories(t / "in");
        ASSERT_TRUE(WritePngFile(t / "in/a_big.png", rgba, kSide, kSide, 4, PngDeflate::Fast));
    }
    fixtures::WriteTga(t / "in/b.tga", 16, 16, 3, fixtures::Checker(2));
    const e2e::Run run = e2e::RunTexkiln({"--jobs", "1", t / "in", kRules, t / "out"}, Limited(rlim_t{600000} << 10));
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_NE(run.out.find("   2/   2 b.tga (tiny: one level) Done."), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(t / "out/a_big.dxtkvn"));
}

}  // namespace
