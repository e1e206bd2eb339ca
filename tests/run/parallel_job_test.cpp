// The job itself with worker processes, as the dialog runs it: its status gets the same texts in
// the same colours and the same lists as a run in this process, text the image layer printed among
// them as such; the stop flag ends the run between images; and a run whose workers cannot be
// started goes on in this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "run/batch_converter.h"
#include "run/run_status_recording.h"
#include "run/worker_process.h"
#include "tests/run/parallel_fixture.h"

namespace {

using namespace parallel_test;

using WindowTexts = std::vector<std::pair<LogColour, std::string>>;

volatile uint8_t g_stop = 0;
bool g_stopAtFirstDone = false;

// Workers come from program while this lives.
struct WorkersFrom {
    explicit WorkersFrom(const std::string& program) { AllowWorkerProcesses(program); }
    ~WorkersFrom() { AllowWorkerProcesses(""); }
};

struct WindowRun {
    WindowTexts window;  // the log texts
    std::string output;  // the texts the image layer printed
    ResultList errors, skipped, processed;
    std::map<std::string, std::string> files;
};

WindowRun RunInWindowMode(const testsupport::TempDir& t, const std::string& rules, int jobs) {
    fs::remove_all(t / "out");
    RecordingStatus status;
    status.onPiece = [](const LogPiece& piece) {
        if (g_stopAtFirstDone && piece.text == "Done.\n") g_stop = 1;
    };
    WindowRun run;
    OutputToFile output(t / "stdout.txt");
    {
        BatchConverter job(t / "in", rules, t / "out", status, false, false, &g_stop, &run.errors, &run.skipped,
                           &run.processed, RunOptions{jobs, 0, false});
    }
    EXPECT_EQ(output.Text(), "") << "the status shows everything, the workers' prints too";
    for (const LogPiece& piece : status.Pieces()) {
        if (piece.direct) {
            run.output += piece.text;
        } else {
            run.window.emplace_back(piece.colour, WithoutAddresses(piece.text));
        }
    }
    run.files = FilesBelow(t / "out");
    return run;
}

void ExpectSameRun(const WindowRun& got, const WindowRun& expected) {
    EXPECT_EQ(got.window, expected.window);
    EXPECT_EQ(got.output, expected.output);
    EXPECT_EQ(got.errors, expected.errors);
    EXPECT_EQ(got.skipped, expected.skipped);
    EXPECT_EQ(got.processed, expected.processed);
    EXPECT_TRUE(got.files == expected.files);
}

TEST(ParallelJob, WindowModeGetsTheSameTextsColoursAndLists) {
    testsupport::TempDir t;
    WriteMixedTree(t / "in");
    const WindowRun single = RunInWindowMode(t, kRules, 1);
    WorkersFrom workers(TEXKILN_FAULTY_EXE);
    const WindowRun parallel = RunInWindowMode(t, kRules, 3);
    ExpectSameRun(parallel, single);
    // The fixture has rule comments (blue), library errors (red) and text that bypasses the log.
    const auto has = [&](LogColour colour) {
        return std::any_of(single.window.begin(), single.window.end(), [&](const auto& text) { return text.first == colour; });
    };
    EXPECT_TRUE(has(kLogBlue));
    EXPECT_TRUE(has(kLogRed));
    EXPECT_NE(single.output.find("Unexpected EOF"), std::string::npos);
    EXPECT_EQ(single.output.find("Done."), std::string::npos);
}

TEST(ParallelJob, WithoutWorkersTheRunGoesOnInThisProcess) {
    testsupport::TempDir t;
    WriteMixedTree(t / "in");
    const WindowRun single = RunInWindowMode(t, kRules, 1);
    struct Row {
        const char* name;
        std::string program;
    };
    const Row rows[] = {
        // name                          worker program
        {"no such program",              t / "no-such-texkiln"},
        {"a program that ends at once",  "/bin/false"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkersFrom workers(row.program);
        ExpectSameRun(RunInWindowMode(t, kRules, 3), single);
    }
}

// The progress-line numbers in the window texts, in order.
std::vector<int> NumbersBegun(const WindowTexts& texts) {
    std::vector<int> numbers;
    for (const auto& [colour, text] : texts) {
        int number = 0, count = 0;
        if (std::sscanf(text.c_str(), "%4d/%4d ", &number, &count) == 2) numbers.push_back(number);
    }
    return numbers;
}

TEST(ParallelJob, StopEndsTheRunBetweenImages) {
    testsupport::TempDir t;
    // More images than the run begins ahead of what it has shown, so a stop at the first "Done."
    // always leaves some untouched, however fast the workers are.
    constexpr int kImages = 64;
    for (int i = 0; i < kImages; ++i) {
        fixtures::WriteTga(t / ("in/img" + std::to_string(100 + i) + ".tga"), 32, 32, 3, fixtures::Checker(1 + i % 5));
    }
    testsupport::WriteFile(t / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\n");
    struct Row {
        const char* name;
        bool setBefore;  // else set when the first image's "Done.\n" is shown
    };
    const Row rows[] = {
        {"set before the run", true},
        {"set while images are in the workers", false},
    };
    WorkersFrom workers(TEXKILN_FAULTY_EXE);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_stop = row.setBefore ? 1 : 0;
        g_stopAtFirstDone = !row.setBefore;
        const WindowRun run = RunInWindowMode(t, t / "rules.cfg", 2);
        g_stopAtFirstDone = false;
        g_stop = 0;

        const std::vector<int> begun = NumbersBegun(run.window);
        const int k = static_cast<int>(begun.size());
        if (row.setBefore) {
            EXPECT_EQ(k, 0);
        } else {
            EXPECT_GE(k, 1);
            EXPECT_LT(k, kImages);
        }
        // A prefix of the images, each finished: logged whole, listed, its texture written.
        for (int i = 0; i < k; ++i) EXPECT_EQ(begun[static_cast<size_t>(i)], i + 1);
        const auto done = std::count(run.window.begin(), run.window.end(), std::make_pair(kLogGreen, std::string("Done.\n")));
        EXPECT_EQ(done, k);
        EXPECT_EQ(run.processed.size(), static_cast<size_t>(k));
        EXPECT_TRUE(run.errors.empty());
        EXPECT_TRUE(run.skipped.empty());
        EXPECT_EQ(run.files.size(), static_cast<size_t>(k));
    }
}

}  // namespace
