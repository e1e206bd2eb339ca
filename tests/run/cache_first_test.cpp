// With the texture cache, a run with worker processes asks the cache on threads of its own first:
// a warm run starts no worker at all and gives the bytes and log of a run in one process; an image
// the cache lacks starts one worker and is built there, from the lookup the run made; a cold run
// fills the cache for the next. Folder and HTTP caches, with and without the source index. The
// worker program here is texkiln behind a script that notes each start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "run/batch_converter.h"
#include "run/run_status_console.h"
#include "run/worker_process.h"
#include "tests/run/parallel_fixture.h"
#include "tests/support/nginx_cache_server.h"

namespace {

using namespace parallel_test;

struct RunSeen {
    RunSummary summary;
    std::string log;
    std::map<std::string, std::string> files;
    int workersStarted = 0;
};

class CacheFirst : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 24; ++i) WritePicture(i, 0);
        testsupport::WriteFile(t_ / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\nDoPreview1=yes\n");
        // A worker start leaves a line; the worker is the program all the same.
        testsupport::WriteFile(t_ / "worker.sh", "#!/bin/sh\necho >> '" + (t_ / "starts") + "'\nexec '" +
                                                     std::string(TEXKILN_EXE) + "' \"$@\"\n");
        ::chmod((t_ / "worker.sh").c_str(), 0755);
    }

    // Every picture's bytes its own: the cache would give the second of two alike the first's.
    void WritePicture(int i, int seed) {
        const int side = 16 << (i % 3);
        fixtures::WriteTga(t_ / ("in/" + std::to_string(i % 4) + "/pic" + std::to_string(i) + ".tga"), side, side,
                           i % 2 ? 4 : 3, [i, seed](int x, int y) {
                               return fixtures::Rgba{static_cast<uint8_t>(x * 9 + i), static_cast<uint8_t>(y * 5 + seed),
                                                     static_cast<uint8_t>((x ^ y) + i * 7), static_cast<uint8_t>(x * 4)};
                           });
    }

    RunSeen RunWith(int jobs, const CacheSettings& cache) {
        const std::string out = t_ / "out";
        fs::remove_all(out);
        fs::remove(t_ / "starts");
        RunOptions options;
        options.jobs = jobs;
        options.cache = cache;
        AllowWorkerProcesses(t_ / "worker.sh");
        RunSeen run;
        {
            OutputToFile output(t_ / "stdout");
            {
                ConsoleStatus console;
                const BatchConverter job(t_ / "in", t_ / "rules.cfg", out, console, false, true, nullptr, nullptr, nullptr,
                                         nullptr, options);
                run.summary = job.Summary();
            }
            run.log = output.Text();
        }
        AllowWorkerProcesses("");
        run.files = FilesBelow(out);
        const std::string starts = fs::exists(t_ / "starts") ? testsupport::ReadFile(t_ / "starts") : "";
        run.workersStarted = static_cast<int>(std::count(starts.begin(), starts.end(), '\n'));
        return run;
    }

    testsupport::TempDir t_;
};

TEST_F(CacheFirst, AWarmRunStartsNoWorkerAndAMissStartsOne) {
    testsupport::NginxCacheServer server;
    struct Row {
        const char* name;
        std::string location;
        bool index;
    };
    const Row rows[] = {
        {"folder", t_ / "cache", false},
        {"folder, index", t_ / "cache-indexed", true},
        {"http", server.Url(), false},
    };
    int seed = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CacheSettings cache;
        cache.location = row.location;
        if (row.index) cache.indexPath = t_ / "index";
        const RunSeen alone = RunWith(1, {});
        ASSERT_EQ(alone.summary.processed, 24u);

        const RunSeen cold = RunWith(4, cache);
        EXPECT_EQ(cold.log, alone.log);
        EXPECT_EQ(cold.files, alone.files);
        EXPECT_EQ(cold.summary.fromCache, 0u);
        EXPECT_GT(cold.workersStarted, 0);

        const RunSeen warm = RunWith(4, cache);
        EXPECT_EQ(warm.log, alone.log);
        EXPECT_EQ(warm.files, alone.files);
        EXPECT_EQ(warm.summary.fromCache, 24u);
        EXPECT_EQ(warm.workersStarted, 0);

        // One source changed: its image alone is built, by the one worker it starts.
        WritePicture(5, ++seed);
        const RunSeen changedAlone = RunWith(1, {});
        const RunSeen changed = RunWith(4, cache);
        EXPECT_NE(changedAlone.files, alone.files);
        EXPECT_EQ(changed.log, changedAlone.log);
        EXPECT_EQ(changed.files, changedAlone.files);
        EXPECT_EQ(changed.summary.fromCache, 23u);
        EXPECT_EQ(changed.workersStarted, 1);
        // What that worker stored, from the lookup it was handed, is found by the next run.
        const RunSeen again = RunWith(4, cache);
        EXPECT_EQ(again.files, changedAlone.files);
        EXPECT_EQ(again.summary.fromCache, 24u);
        EXPECT_EQ(again.workersStarted, 0);
    }
}

}  // namespace
