// --shard I/N through GNU parallel on this machine (the cluster example's script), all shards into one output folder with a shared
// nginx cache: together they treat every image once and write exactly the files of one unsharded
// run, each shard numbering its own images; an image added later joins one shard and moves no
// other; and an ordinary run with the cache afterwards (the assemble step) builds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstdio>

#include "tests/pipeline/cache/cache_test_support.h"
#include "tests/support/nginx_cache_server.h"

namespace {

using namespace cache_test;

using Names = std::map<std::string, std::vector<std::string>>;  // shard -> image names, sorted

struct Progress {
    int number = 0, total = 0;
    std::string name;
};

// A progress line: "  12/ 345 name ...".
bool ParseProgress(const std::string& line, Progress* progress) {
    char name[256];
    if (std::sscanf(line.c_str(), "%d/%d %255s", &progress->number, &progress->total, name) != 3) return false;
    progress->name = name;
    return true;
}

// Runs the four shards at once through examples/cluster/parallel-hosts.sh on this machine; returns
// each shard's image names from its progress lines (tagged with the shard) and checks that each
// shard counts its own images.
Names RunShards(const std::string& url, const std::string& in, const std::string& out) {
    std::map<std::string, std::string> environment = parallel_test::ProgramEnvironment();
    environment.insert({{"TEXKILN", TEXKILN_EXE}, {"TEXKILN_CACHE", url}, {"HOSTS", ":"}, {"SHARDS_PER_HOST", "4"},
                        {"JOBS_PER_SHARD", "2"}});
    const testsupport::ChildResult result =
        testsupport::RunChild({"/bin/bash", kSource + "/examples/cluster/parallel-hosts.sh", "4", in, kRules, out},
                              testsupport::WithEnvironment(environment), std::chrono::seconds(300));
    EXPECT_TRUE(result.exited && result.status == 0) << result.err;
    Names names;
    std::map<std::string, int> totals;
    for (const std::string& line : e2e::Lines(result.out)) {
        const size_t tab = line.find('\t');
        Progress progress;
        if (tab == std::string::npos || !ParseProgress(line.substr(tab + 1), &progress)) continue;
        const std::string shard = line.substr(0, tab);
        names[shard].push_back(progress.name);
        EXPECT_EQ(progress.number, static_cast<int>(names[shard].size())) << line;
        totals[shard] = progress.total;
    }
    for (auto& [shard, list] : names) {
        EXPECT_EQ(totals[shard], static_cast<int>(list.size())) << "shard " << shard;
        std::sort(list.begin(), list.end());
    }
    return names;
}

TEST(Shards, FourShardsThroughGnuParallelAreTheWholeRun) {
    testsupport::NginxCacheServer server;
    testsupport::TempDir t;
    parallel_test::WriteMixedTree(t / "in");
    const std::string none = RunTexkiln({"--jobs", "4", t / "in", kRules, t / "none"}, t / "none");
    std::vector<std::string> all;
    for (const std::string& line : e2e::Lines(none)) {
        Progress progress;
        if (ParseProgress(line, &progress)) all.push_back(progress.name);
    }
    std::sort(all.begin(), all.end());
    ASSERT_GT(all.size(), 30u);

    const Names before = RunShards(server.Url(), t / "in", t / "sharded");
    EXPECT_EQ(FilesBelow(t / "sharded"), FilesBelow(t / "none"));
    std::vector<std::string> together;
    for (const auto& [shard, list] : before) together.insert(together.end(), list.begin(), list.end());
    std::sort(together.begin(), together.end());
    EXPECT_EQ(together, all) << "every image in exactly one shard";
    EXPECT_GE(before.size(), 3u) << "the images spread over the shards";

    const HereRun assemble = RunHere(t / "in", t / "assembled", WithCache(server.Url(), 4));
    EXPECT_EQ(assemble.summary.fromCache, assemble.summary.processed);
    EXPECT_EQ(FilesBelow(t / "assembled"), FilesBelow(t / "none"));
    // The example's own assemble step, with a machine index, gives the same.
    std::map<std::string, std::string> environment = parallel_test::ProgramEnvironment();
    environment.insert({{"TEXKILN", TEXKILN_EXE}, {"TEXKILN_CACHE", server.Url()}, {"TEXKILN_CACHE_INDEX", t / "index"}});
    const testsupport::ChildResult script =
        testsupport::RunChild({"/bin/bash", kSource + "/examples/cluster/assemble.sh", t / "in", kRules, t / "script"},
                              testsupport::WithEnvironment(environment), std::chrono::seconds(120));
    // Its --strict fails on the tree's twins, as a strict run without the cache does.
    const testsupport::ChildResult strict =
        parallel_test::RunProgram(TEXKILN_EXE, {"--strict", t / "in", kRules, t / "strict"});
    ASSERT_TRUE(script.exited && strict.exited) << script.err;
    EXPECT_EQ(script.status, strict.status);
    EXPECT_EQ(parallel_test::WithoutAddresses(parallel_test::Replaced(script.out, t / "script", "<OUT>")),
              parallel_test::WithoutAddresses(parallel_test::Replaced(strict.out, t / "strict", "<OUT>")));
    EXPECT_EQ(FilesBelow(t / "script"), FilesBelow(t / "none"));

    fixtures::WriteTga(t / "in/new/added.tga", 16, 16, 3, fixtures::Checker(2));
    const Names after = RunShards(server.Url(), t / "in", t / "sharded-again");
    int homes = 0;
    for (const auto& [shard, list] : after) {
        std::vector<std::string> old = list;
        const auto added = std::find(old.begin(), old.end(), "added.tga");
        if (added != old.end()) old.erase(added), ++homes;
        EXPECT_EQ(old, before.count(shard) ? before.at(shard) : std::vector<std::string>()) << "shard " << shard;
    }
    EXPECT_EQ(homes, 1);
}

}  // namespace
