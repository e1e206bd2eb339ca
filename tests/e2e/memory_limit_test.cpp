// A run with one worker per image over large pictures in a control group whose memory limit holds
// only two of them at once: it converts everything with no worker killed, to the same bytes as a run
// without the limit. The same run told to plan for far more memory than the group has loses workers
// to the out-of-memory killer, which shows the limit is one that matters. Needs root (to make the
// group); skipped under the sanitizers, whose own memory use the estimates do not cover.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/texkiln_runner.h"
#include "tests/support/fixture_images.h"
#include "tests/support/sanitizers.h"

namespace fs = std::filesystem;

namespace {

constexpr bool kSanitized = testsupport::kAddressSanitizer;

// A memory control group of its own (v2 or v1), removed at the end.
class MemoryGroup {
public:
    explicit MemoryGroup(uint64_t limit) {
        const std::string name = "texkiln-test-" + std::to_string(::getpid());
        for (const auto& [root, file] : {std::pair{"/sys/fs/cgroup/", "memory.max"},
                                         std::pair{"/sys/fs/cgroup/memory/", "memory.limit_in_bytes"}}) {
            std::error_code error;
            if (!fs::exists(std::string(root) + file) && !fs::exists(std::string(root) + "cgroup.procs")) continue;
            const std::string folder = root + name;
            if (!fs::create_directory(folder, error)) continue;
            std::ofstream(folder + "/" + file) << limit;
            if (fs::exists(folder + "/" + file) && Written(folder + "/" + file)) {
                folder_ = folder;
                return;
            }
            fs::remove(folder, error);
        }
    }
    ~MemoryGroup() {
        if (folder_.empty()) return;
        std::error_code error;
        for (int i = 0; i < 100 && !fs::remove(folder_, error); ++i) ::usleep(20000);
    }
    bool Made() const { return !folder_.empty(); }
    // A shell command that joins the group, then runs the program.
    std::vector<std::string> Inside(const std::vector<std::string>& program) const {
        std::string command = "echo $$ > " + folder_ + "/cgroup.procs && exec";
        for (const std::string& part : program) command += " '" + part + "'";
        return {"/bin/sh", "-c", command};
    }

private:
    static bool Written(const std::string& path) {
        std::ifstream file(path);
        std::string text;
        return static_cast<bool>(file >> text) && text != "max";
    }
    std::string folder_;
};

std::map<std::string, std::string> Files(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = testsupport::ReadFile(entry.path());
    }
    return files;
}

TEST(MemoryLimit, ImagesWaitForMemoryInsteadOfBeingKilled) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' memory is not in the estimates";
    if (::geteuid() != 0) GTEST_SKIP() << "making a control group needs root";
    // Each 2048 x 2048 picture takes a worker about 35 MB; the group holds two and some room. The
    // pictures are noise, which takes the encoder a while, and twice as many as workers, so that
    // eight workers without a budget hold their memory at the same time however their starts are
    // spread (flat ones, or one picture a worker, were done before the others had started); six
    // of them, as lean as workers are, may just fit.
    MemoryGroup group(uint64_t{125} << 20);
    if (!group.Made()) GTEST_SKIP() << "no memory control group can be made here";
    testsupport::TempDir t;
    for (int i = 0; i < 16; ++i) {
        uint32_t state = static_cast<uint32_t>(i) + 1;
        fixtures::WriteTga(t / ("in/flat" + std::to_string(i) + ".tga"), 2048, 2048, 3, [&state](int, int) {
            state = state * 1664525u + 1013904223u;
            return fixtures::Rgba{static_cast<uint8_t>(state >> 24), static_cast<uint8_t>(state >> 16),
                                  static_cast<uint8_t>(state >> 8), 255};
        });
    }
    testsupport::WriteFile(t / "rules.cfg", "");
    const auto run = [&](const std::vector<std::string>& options, const std::string& out, bool inGroup) {
        std::vector<std::string> program = {TEXKILN_EXE, "--jobs", "8"};
        program.insert(program.end(), options.begin(), options.end());
        program.insert(program.end(), {t / "in", t / "rules.cfg", t / out});
        return testsupport::RunChild(inGroup ? group.Inside(program) : program,
                                     testsupport::WithEnvironment({{"QT_QPA_PLATFORM", "offscreen"}}), std::chrono::minutes(2));
    };

    const testsupport::ChildResult free = run({}, "free", false);
    const testsupport::ChildResult limited = run({}, "limited", true);
    EXPECT_EQ(limited.status, 0);
    EXPECT_EQ(limited.out.find("WORKER CRASHED"), std::string::npos) << limited.out;
    EXPECT_EQ(limited.out, free.out);
    EXPECT_EQ(Files(t / "limited"), Files(t / "free"));

    const testsupport::ChildResult unplanned = run({"--max-memory", "64G"}, "unplanned", true);
    EXPECT_NE(unplanned.out.find("WORKER CRASHED: SIGKILL"), std::string::npos)
        << "the limit did not bite; the test shows nothing\n" << unplanned.out;
}

}  // namespace
