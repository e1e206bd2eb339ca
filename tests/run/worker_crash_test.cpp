// A worker that dies on an image costs that image only: it gets its crash report (when the worker
// could write one) and a red line naming what happened, it joins the error list, no texture or
// temporary file of it is left, and every other image is converted as usual, also when the run
// asks a texture cache first.
#include <gtest/gtest.h>

#include "texfile/texture_file.h"
#include "tests/run/parallel_fixture.h"

namespace {

using namespace parallel_test;

const std::string kStart = "<< Exception Start >>\n", kEnd = "<< Exception End >>\n";

// The run's output with each crash report (a run of marked lines) written as <REPORT>.
std::string WithoutReportBodies(const std::string& text) {
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(kStart); at != std::string::npos; at = text.find(kStart, from)) {
        out += text.substr(from, at - from) + "<REPORT>\n";
        for (from = at; text.compare(from, kStart.size(), kStart) == 0;) {
            const size_t end = text.find(kEnd, from);
            if (end == std::string::npos) return out;
            from = end + kEnd.size();
        }
    }
    return out + text.substr(from);
}

// Each with bytes of its own, so a cache never gives one image another's texture.
void WriteImage(const std::string& path, int cell = 2) { fixtures::WriteTga(path, 16, 16, 3, fixtures::Checker(cell)); }

TEST(WorkerCrash, CostsOnlyThatImage) {
    testsupport::TempDir t;
    const char* names[] = {"01-good",  "02-fault-segv",    "03-good", "04-fault-abort", "05-good",
                           "06-fault-kill", "07-good", "08-fault-partial", "09-good"};
    int cell = 0;
    for (const char* name : names) WriteImage(t / ("in/" + std::string(name) + ".tga"), ++cell);
    testsupport::WriteFile(t / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\n");

    struct Row {
        const char* name;
        std::vector<std::string> options;
        int status;
    };
    const std::string cache = t / "cache";
    const Row rows[] = {
        // name          options                                exit status
        {"two jobs",     {"--jobs", "2"},                       0},
        {"strict",       {"--jobs", "3", "--strict"},           2},
        // The good images are asked of the cache in the run, then replayed there; the others
        // still crash in workers.
        {"cold cache",   {"--jobs", "3", "--cache", cache},     0},
        {"warm cache",   {"--jobs", "3", "--cache", cache},     0},
    };
    const std::string expected =
        "Hello, World.\n"
        "   1/   9 01-good.tga Done.\n"
        "   2/   9 02-fault-segv.tga \n<REPORT>\nWORKER CRASHED: SIGSEGV (Segmentation fault)\n"
        "   3/   9 03-good.tga Done.\n"
        "   4/   9 04-fault-abort.tga \n<REPORT>\nWORKER CRASHED: SIGABRT (Aborted)\n"
        "   5/   9 05-good.tga Done.\n"
        "   6/   9 06-fault-kill.tga WORKER CRASHED: SIGKILL (Killed)\n"
        "   7/   9 07-good.tga Done.\n"
        "   8/   9 08-fault-partial.tga WORKER CRASHED: SIGKILL (Killed)\n"
        "   9/   9 09-good.tga Done.\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(t / "out");
        std::vector<std::string> arguments = row.options;
        arguments.insert(arguments.end(), {t / "in", t / "rules.cfg", t / "out"});
        const testsupport::ChildResult result = RunProgram(TEXKILN_FAULTY_EXE, arguments);
        ASSERT_TRUE(result.exited) << result.err;
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(WithoutReportBodies(result.out), expected);

        std::set<std::string> written;
        for (const auto& [path, bytes] : FilesBelow(t / "out")) written.insert(path);
        EXPECT_EQ(written, (std::set<std::string>{"01-good.dxtkvn", "03-good.dxtkvn", "05-good.dxtkvn",
                                                  "07-good.dxtkvn", "09-good.dxtkvn"}));
        for (const std::string& path : written) {
            TextureFileContents texture;
            std::string error;
            EXPECT_TRUE(ReadTextureFile(t / ("out/" + path), &texture, &error)) << error;
        }
    }
}

TEST(WorkerCrash, ReportNamesTheFault) {
    testsupport::TempDir t;
    WriteImage(t / "in/fault-segv.tga");
    testsupport::WriteFile(t / "rules.cfg", "");
    const testsupport::ChildResult result = RunProgram(TEXKILN_FAULTY_EXE, {"--jobs", "2", t / "in", t / "rules.cfg", t / "out"});
    const size_t start = result.out.find(kStart);
    const size_t end = result.out.rfind(kEnd);
    ASSERT_NE(start, std::string::npos) << result.out;
    ASSERT_NE(end, std::string::npos) << result.out;
    const std::string report = result.out.substr(start, end - start);
    // The worker's own program and the function that faulted.
    EXPECT_NE(report.find("texkiln_faulty"), std::string::npos) << report;
    EXPECT_NE(report.find("WriteThroughNull"), std::string::npos) << report;
}

TEST(WorkerCrash, AnImageOverTheTimeLimitEndsItsWorker) {
    testsupport::TempDir t;
    WriteImage(t / "in/a.tga");
    WriteImage(t / "in/fault-hang.tga");
    WriteImage(t / "in/z.tga");
    testsupport::WriteFile(t / "rules.cfg", "");
    const testsupport::ChildResult result =
        RunProgram(TEXKILN_FAULTY_EXE, {"--jobs", "2", "--image-timeout", "1", "--strict", t / "in", t / "rules.cfg", t / "out"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out,
              "Hello, World.\n"
              "   1/   3 a.tga Done.\n"
              "   2/   3 fault-hang.tga WORKER TIMED OUT: no result after 1 s\n"
              "   3/   3 z.tga Done.\n");
    EXPECT_FALSE(fs::exists(t / "out/fault-hang.dxtkvn"));
}

}  // namespace
