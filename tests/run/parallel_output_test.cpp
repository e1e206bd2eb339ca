// A run in worker processes writes what a run in one process writes: the same standard output, byte
// for byte (trace addresses aside), and the same files with the same bytes, for each way of running.
#include <gtest/gtest.h>

#include <sys/time.h>

#include "tests/run/parallel_fixture.h"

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
            const testsupport::ChildResult result = RunProgram(TEXKILN_EXE, arguments);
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

// Every filter of the image library on, on the same tree: the library's filters must not make
// a texture depend on the process or on what was treated before.
TEST(ParallelOutput, EveryFilterGivesTheSameBytesInEachWay) {
    testsupport::TempDir t;
    WriteMixedTree(t / "in");
    testsupport::WriteFile(t / "filters.cfg",
                           "[__DEFAULT_KVNDXTOPTIONS__]\n"
                           "NumMips = 32\nPreBlur = 1\nPreGaussianBlur = 1\nPreSharpen = 1.4\nPreSharpenPasses = 1\n"
                           "PreAddNoise = 0.05\nBlurCount1 = 1\nGaussianBlurCount1 = 1\nSharpen1 = 2\n"
                           "SharpenPasses1 = 2\nDoEmboss2 = yes\nAddNoise1 = 0.1\nPixelize2 = 2\nDoEqualize1 = yes\n"
                           "DoNegate2 = yes\nDoAlienify1 = yes\nContrast1 = 1.3\nGamma2 = 0.8\n");
    std::vector<Outcome> outcomes;
    for (const char* jobs : {"1", "4"}) {
        const std::string out = t / "out";
        fs::remove_all(out);
        const testsupport::ChildResult result =
            RunProgram(TEXKILN_EXE, {"/captureoutput", "--jobs", jobs, t / "in", t / "filters.cfg", out});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.status, 0);
        outcomes.push_back({WithoutAddresses(result.out), FilesBelow(out)});
    }
    EXPECT_NE(outcomes[0].out.find("Done."), std::string::npos);
    EXPECT_GT(outcomes[0].files.size(), 10u);
    EXPECT_EQ(outcomes[1].out, outcomes[0].out);
    ASSERT_EQ(outcomes[1].files.size(), outcomes[0].files.size());
    for (const auto& [path, bytes] : outcomes[0].files) {
        EXPECT_TRUE(outcomes[1].files.at(path) == bytes) << path << " differs";
    }
}

}  // namespace
