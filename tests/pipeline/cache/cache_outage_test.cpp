// A cache that cannot be used never fails an image or the run: the images are built here and the
// run ends with one yellow line naming the cache, whether the server was never there, refuses
// writes, the cache folder cannot be made, the server stops answering (bounded by --cache-timeout) or goes away in the middle of the run, and
// however many workers met the problem.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/pipeline/cache/cache_test_support.h"
#include "tests/support/nginx_cache_server.h"

namespace {

using namespace cache_test;
namespace fs = std::filesystem;

// More images than the example tree, so a run lasts long enough to lose its server half-way.
void WriteLongTree(const std::string& folder) {
    parallel_test::WriteMixedTree(folder);
    for (int i = 0; i < 24; ++i) {
        fixtures::WriteTga(folder + "/long/big" + std::to_string(i) + ".tga", 256, 256, 4, fixtures::GradedAlpha(256 - i));
    }
}

struct Outage {
    const char* name;
    // Gives the cache location and may set up the server; during runs the program's process.
    std::function<std::string(testsupport::NginxCacheServer& server)> location;
    std::function<void(testsupport::NginxCacheServer& server, testsupport::ChildProcess& run)> during;
};

// Under rules that test no size, each lookup sends two requests at once: a dead server costs the
// same one line.
TEST(CacheOutage, TheRunBuildsHereAndSaysSoOnce) {
    testsupport::TempDir t;
    WriteLongTree(t / "in");
    const std::string sizeFree = WriteSizeFreeRules(t / "size-free.cfg");
    for (const std::string& rules : {kRules, sizeFree}) {
        SCOPED_TRACE(rules);
        const std::string noneOut = t / (rules == kRules ? "none" : "none-size-free");
        const std::string none = RunTexkiln({"--jobs", "3", t / "in", rules, noneOut}, noneOut);
        const auto expected = FilesBelow(noneOut);
        const auto nothing = [](testsupport::NginxCacheServer&, testsupport::ChildProcess&) {};
        const std::vector<Outage> outages = {
            {"never started",
             [](testsupport::NginxCacheServer& server) {
                 server.Stop();
                 return "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
             },
             nothing},
            {"refusing writes", [](testsupport::NginxCacheServer& server) { return server.RefusingUrl(); }, nothing},
            {"a cache folder that cannot be made",
             [&](testsupport::NginxCacheServer&) {
                 testsupport::WriteFile(t / "a-file", "not a folder");
                 return t / "a-file/cache";
             },
             nothing},
            {"not answering",
             [](testsupport::NginxCacheServer& server) {
                 server.Freeze();
                 return server.Url();
             },
             nothing},
            {"stopped in the middle of the run", [](testsupport::NginxCacheServer& server) { return server.Url(); },
             [](testsupport::NginxCacheServer& server, testsupport::ChildProcess& run) {
                 run.OutputUntil("   3/");
                 server.Stop();
             }},
        };
        int n = rules == kRules ? 0 : 100;
        for (const Outage& outage : outages) {
            SCOPED_TRACE(outage.name);
            testsupport::NginxCacheServer server;
            const std::string location = outage.location(server);
            const std::string out = t / ("out" + std::to_string(n++));
            testsupport::ChildProcess run({TEXKILN_EXE, "--jobs", "3", "--cache", location, "--cache-timeout", "1",
                                           t / "in", rules, out},
                                          testsupport::WithEnvironment(parallel_test::ProgramEnvironment()));
            outage.during(server, run);
            const testsupport::ChildResult result = run.Wait(std::chrono::seconds(120));
            ASSERT_TRUE(result.exited && result.status == 0) << result.err;
            const std::string masked = parallel_test::WithoutAddresses(parallel_test::Replaced(result.out, out, "<OUT>"));
            EXPECT_EQ(FilesBelow(out), expected);
            ASSERT_EQ(LinesWith(masked, kCacheLine), 1) << masked.substr(masked.size() > 2000 ? masked.size() - 2000 : 0);
            const size_t line = masked.find(kCacheLine);
            EXPECT_EQ(masked.substr(0, line), none) << "the images' log is as without the cache";
            EXPECT_NE(masked.find(location, line), std::string::npos) << "the line names the cache";
            EXPECT_EQ(masked.find('\n', line), masked.size() - 1) << "and is the run's last";
        }
    }
}

TEST(CacheOutage, TheLineIsYellow) {
    testsupport::TempDir t;
    fs::copy(kSource + "/examples/input", t / "in", fs::copy_options::recursive);
    RecordingStatus status;
    RunOptions options = WithCache("http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()), 1);
    {
        const BatchConverter job(t / "in", kRules, t / "out", status, false, false, nullptr, nullptr, nullptr, nullptr,
                                 options);
        EXPECT_GT(job.Summary().processed, 10u);
        EXPECT_EQ(job.Summary().fromCache, 0u);
    }
    int lines = 0;
    for (const LogPiece& piece : status.Pieces()) {
        if (piece.text.find(kCacheLine) == std::string::npos) continue;
        ++lines;
        EXPECT_EQ(piece.colour, kLogYellow) << piece.text;
    }
    EXPECT_EQ(lines, 1);
}

}  // namespace
