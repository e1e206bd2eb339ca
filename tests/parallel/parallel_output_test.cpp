// A run in worker processes writes what a run in one process writes: the same standard output, byte
// for byte (trace addresses aside), and the same files with the same bytes, for each way of running.
#include <gtest/gtest.h>

#include <sys/time.h>

#include "tests/parallel/parallel_fixture.h"

namespace {

using namespace parallel_test;

struct Outcome {
    std::string out;
    std::map<std::string, std::string> files;
};

// Sets a file's modification time to now + seconds.
void Age(const std::string& path, int seconds) {
    timeval now;
    ::gettimeofday(&now, nullptr);
    const timeval times[2] = {{now.tv_sec + seconds, 0}, {now.tv_sec + seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

TEST(ParallelOutput, SameBytesAsOneProcess) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        bool overOlderBuild;  // a build of the tree already there, partly out of date
    };
    const Row rows[] = {
        // name                  options                    over an older build
        {"defaults",             {},                        false},
        {"hierarchy",            {"--preserve-hierarchy"},  false},
        {"date check",           {"--date-check"},          true},
    };
    const std::vector<std::vector<std::string>> jobCounts = {{"--jobs", "1"}, {"--jobs", "4"}, {}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir t;
        WriteMixedTree(t / "in");
        const std::string out = t / "out";
        if (row.overOlderBuild) {
            ASSERT_EQ(RunProgram(TEXKILN_EXE, {"--jobs", "1", t / "in", kRules, out}).status, 0);
            // Three images newer than their textures, one texture gone, the rest current.
            Age(t / "in/brick.bmp", 100);
            Age(t / "in/hero.pic", 100);
            Age(t / "in/more/pic3.tga", 100);
            fs::remove(out + "/leaf.dxtkvn");
            fs::rename(out, t / "older");
        }
        std::vector<Outcome> outcomes;
        for (const auto& jobs : jobCounts) {
            fs::remove_all(out);
            if (row.overOlderBuild) fs::copy(t / "older", out, fs::copy_options::recursive);
            std::vector<std::string> arguments = {"/captureoutput"};
            arguments.insert(arguments.end(), jobs.begin(), jobs.end());
            arguments.insert(arguments.end(), row.options.begin(), row.options.end());
            arguments.insert(arguments.end(), {t / "in", kRules, out});
            const crashtest::ProcessResult result = RunProgram(TEXKILN_EXE, arguments);
            ASSERT_TRUE(result.exited);
            EXPECT_EQ(result.status, 0);
            outcomes.push_back({WithoutAddresses(result.out), FilesBelow(out)});
        }
        const Outcome& single = outcomes.front();
        // The fixture is what it claims: text written straight to standard output, traces,
        // refusals and, over an older build, both skipped and rebuilt images.
        EXPECT_NE(single.out.find("Unexpected EOF"), std::string::npos);
        EXPECT_NE(single.out.find(" - Scaling: HQ4X Upsize"), std::string::npos);
        EXPECT_NE(single.out.find("LOAD FAILED"), std::string::npos);
        EXPECT_EQ(single.out.find("Skipped: Up to date") != std::string::npos, row.overOlderBuild);
        EXPECT_TRUE(single.files.count("rock.dxtkvn") || single.files.count("zz/rock.dxtkvn"));
        for (size_t i = 1; i < outcomes.size(); ++i) {
            SCOPED_TRACE(i == 1 ? "--jobs 4" : "one job per core");
            EXPECT_EQ(outcomes[i].out, single.out);
            EXPECT_EQ(outcomes[i].files.size(), single.files.size());
            for (const auto& [path, bytes] : single.files) {
                const auto other = outcomes[i].files.find(path);
                ASSERT_NE(other, outcomes[i].files.end()) << path;
                EXPECT_TRUE(other->second == bytes) << path << " differs";
            }
        }
    }
}

}  // namespace
