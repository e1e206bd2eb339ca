// Runs with the cache: a warm run writes exactly the files and log of a run without the cache and
// builds nothing; the key follows the source bytes and options, never the place, name or date of
// the source; damaged records are misses that are rebuilt and stored anew; several runs share a
// folder cache at once. The HTTP cache is Debian's nginx with WebDAV, started here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <chrono>
#include <functional>
#include <thread>

#include "store/digest.h"
#include "tests/pipeline/cache/cache_test_support.h"
#include "tests/support/nginx_cache_server.h"

namespace {

namespace fs = std::filesystem;
using namespace cache_test;

TEST(CacheRun, WarmRunIsTheRunWithoutCacheAndBuildsNothing) {
    testsupport::NginxCacheServer server;
    testsupport::TempDir t;
    parallel_test::WriteMixedTree(t / "in");
    const std::string sizeFree = WriteSizeFreeRules(t / "size-free.cfg");
    for (const auto& [dds, rules] : {std::pair{false, kRules}, {true, kRules}, {false, sizeFree}, {true, sizeFree}}) {
        SCOPED_TRACE(dds ? "with --dds" : "without --dds");
        SCOPED_TRACE(rules);
        const std::string tag = std::string(dds ? "dds" : "plain") + (rules == kRules ? "" : "-size-free");
        std::vector<std::string> common = {"--jobs", "4"};
        if (dds) common.push_back("--dds");
        const auto run = [&](const std::string& name, std::vector<std::string> extra) {
            std::vector<std::string> arguments = common;
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            const std::string out = t / (tag + "-" + name);
            arguments.insert(arguments.end(), {t / "in", rules, out});
            return RunTexkiln(arguments, out);
        };
        const std::string none = run("none", {});
        const std::string cold = run("cold", {"--cache", server.Url()});
        const std::string warm = run("warm", {"--cache", server.Url()});
        EXPECT_EQ(cold, none);
        EXPECT_EQ(warm, none);
        EXPECT_GT(LinesWith(none, "Done."), 20);
        const auto expected = FilesBelow(t / (tag + "-none"));
        EXPECT_EQ(FilesBelow(t / (tag + "-cold")), expected);
        EXPECT_EQ(FilesBelow(t / (tag + "-warm")), expected);
        // Every image that was built comes from the cache, in this process and in workers alike.
        for (const int jobs : {1, 3}) {
            RunOptions options = WithCache(server.Url(), jobs, true);
            options.writeDds = dds;
            const std::string out = t / (tag + "-here" + std::to_string(jobs));
            const HereRun here = RunHere(t / "in", out, options, rules);
            EXPECT_GT(here.summary.processed, 20u);
            EXPECT_EQ(here.summary.fromCache, here.summary.processed) << jobs << " jobs";
            EXPECT_EQ(FilesBelow(out), expected);
            EXPECT_EQ(parallel_test::WithoutAddresses(parallel_test::Replaced(here.log, out, "<OUT>")),
                      none.substr(none.find('\n') + 1))
                << "the log after the greeting";
        }
    }
}

// An entry fetched with the facts is replayed only when the facts are there too, as without the
// prefetch: facts are kept only for sources whose decoding logged nothing. With them gone, every
// image is built again, with the same files and log, and the facts are stored anew.
TEST(CacheRun, AnEntryWithoutItsSourceFactsIsBuiltAgain) {
    testsupport::NginxCacheServer server;
    testsupport::TempDir t;
    parallel_test::WriteMixedTree(t / "in");
    const std::string rules = WriteSizeFreeRules(t / "size-free.cfg");
    const std::string none = RunTexkiln({"--jobs", "3", t / "in", rules, t / "none"}, t / "none");
    const HereRun cold = RunHere(t / "in", t / "cold", WithCache(server.Url(), 3), rules);
    ASSERT_GT(cold.summary.processed, 20u);
    size_t removed = 0;
    for (const auto& e : fs::directory_iterator(server.DataRoot() + "/ac")) {
        if (testsupport::ReadFile(e.path().string()).rfind("texkiln-source-facts", 0) == 0) removed += fs::remove(e.path());
    }
    ASSERT_GT(removed, 10u);
    // Read-only in this process: nothing from the cache. Then stored again from workers: only the
    // tree's repeats of a picture stored earlier in the run. Then all of it from the cache.
    enum class Hits { None, Repeats, All };
    const struct {
        int jobs;
        bool readOnly;
        Hits hits;
    } runs[] = {{1, true, Hits::None}, {3, false, Hits::Repeats}, {3, true, Hits::All}};
    int n = 0;
    for (const auto& r : runs) {
        SCOPED_TRACE(n);
        const std::string out = t / ("warm" + std::to_string(n++));
        const HereRun warm = RunHere(t / "in", out, WithCache(server.Url(), r.jobs, r.readOnly), rules);
        EXPECT_EQ(warm.summary.processed, cold.summary.processed);
        if (r.hits == Hits::Repeats) {
            EXPECT_LT(warm.summary.fromCache, cold.summary.processed / 4);
        } else {
            EXPECT_EQ(warm.summary.fromCache, r.hits == Hits::All ? cold.summary.processed : 0u);
        }
        EXPECT_EQ(FilesBelow(out), FilesBelow(t / "none"));
        EXPECT_EQ(parallel_test::WithoutAddresses(parallel_test::Replaced(warm.log, out, "<OUT>")),
                  none.substr(none.find('\n') + 1));
    }
}

// Each case changes one thing after a cold run and counts the images that still come from the
// (read-only) cache.
TEST(CacheRun, TheKeyFollowsBytesAndOptionsNotPlaceNameOrDate) {
    testsupport::TempDir t;
    const auto makeTree = [&](const std::string& folder) {
        fs::create_directories(fs::path(folder).parent_path());
        fs::copy(kSource + "/examples/input", folder, fs::copy_options::recursive);
        fixtures::WriteTga(folder + "/extra.tga", 32, 32, 3, fixtures::Checker(3));
    };
    makeTree(t / "tree");
    const HereRun cold = RunHere(t / "tree", t / "cold", WithCache(t / "cache"));
    ASSERT_GT(cold.summary.processed, 10u);
    ASSERT_EQ(cold.summary.fromCache, 0u);
    const size_t all = cold.summary.processed;
    const std::string rulesText = testsupport::ReadFile(kRules);
    const auto records = FilesBelow(t / "cache");

    struct Case {
        const char* name;
        std::function<void(const std::string& tree, const std::string& rules)> change;
        size_t misses;
        bool preserveHierarchy = false;
        bool dds = false;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const std::string&, const std::string&) {}, 0},
        {"the tree moved and the rules file with it", [](const std::string&, const std::string&) {}, 0},
        {"a file renamed",
         [](const std::string& tree, const std::string&) { fs::rename(tree + "/brick.bmp", tree + "/wall.bmp"); }, 0},
        {"a file moved to another folder",
         [](const std::string& tree, const std::string&) { 
             fs::create_directories(tree + "/elsewhere");
             fs::rename(tree + "/extra.tga", tree + "/elsewhere/extra.tga");
         },
         0},
        {"every date touched",
         [](const std::string& tree, const std::string& rules) {
             for (const auto& e : fs::recursive_directory_iterator(tree)) {
                 fs::last_write_time(e.path(), fs::file_time_type::clock::now() + std::chrono::hours(1));
             }
             fs::last_write_time(rules, fs::file_time_type::clock::now() + std::chrono::hours(1));
         },
         0},
        {"the output hierarchy kept", [](const std::string&, const std::string&) {}, 0, true},
        {"another image's option",
         [&](const std::string&, const std::string& rules) {
             testsupport::WriteFile(rules, parallel_test::Replaced(rulesText, "OpaqueMinR0 = 40", "OpaqueMinR0 = 41"));
         },
         1},
        {"a source byte",
         [](const std::string& tree, const std::string&) {
             fixtures::WriteTga(tree + "/extra.tga", 32, 32, 3, [](int x, int y) {
                 return x == 5 && y == 7 ? fixtures::Rgba{1, 2, 3, 255} : fixtures::Checker(3)(x, y);
             });
         },
         1},
        {"a DDS copy asked", [](const std::string&, const std::string&) {}, all, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string place = t / ("moved" + std::to_string(n++) + "/deeper");
        makeTree(place + "/tree");
        testsupport::WriteFile(place + "/rules.cfg", rulesText);
        c.change(place + "/tree", place + "/rules.cfg");
        RunOptions options = WithCache(t / "cache", 1, true);
        options.writeDds = c.dds;
        const HereRun warm = RunHere(place + "/tree", place + "/out", options, place + "/rules.cfg", c.preserveHierarchy);
        EXPECT_EQ(warm.summary.processed, all);
        EXPECT_EQ(warm.summary.fromCache, all - c.misses);
    }
    EXPECT_EQ(FilesBelow(t / "cache"), records) << "read-only runs store nothing, their misses neither";
}

// One damage per case to the records of a warm cache on nginx; the damaged image is built again,
// the run's output is unchanged, and the cache holds a whole record again afterwards.
TEST(CacheRun, DamagedRecordsAreMissesThatAreRebuilt) {
    testsupport::TempDir t;
    parallel_test::WriteMixedTree(t / "in");
    const auto largestBlob = [](const std::string& root) {
        fs::path largest;
        for (const auto& e : fs::directory_iterator(root + "/cas")) {
            if (largest.empty() || fs::file_size(e.path()) > fs::file_size(largest)) largest = e.path();
        }
        return largest;
    };
    const auto firstEntry = [](const std::string& root) {
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(root + "/ac")) {
            if (testsupport::ReadFile(e.path().string()).rfind("texkiln-ac-entry", 0) == 0) entries.push_back(e.path());
        }
        std::sort(entries.begin(), entries.end());
        return entries.front();
    };
    struct Case {
        const char* name;
        std::function<fs::path(const std::string& root)> damage;  // returns the damaged record
    };
    const std::vector<Case> cases = {
        {"a blob byte flipped",
         [&](const std::string& root) {
             const fs::path blob = largestBlob(root);
             std::string bytes = testsupport::ReadFile(blob.string());
             bytes[bytes.size() / 2] ^= 0x20;
             testsupport::WriteFile(blob.string(), bytes);
             return blob;
         }},
        {"a blob cut short",
         [&](const std::string& root) {
             const fs::path blob = largestBlob(root);
             fs::resize_file(blob, fs::file_size(blob) - 1);
             return blob;
         }},
        {"a blob grown",
         [&](const std::string& root) {
             const fs::path blob = largestBlob(root);
             testsupport::WriteFile(blob.string(), testsupport::ReadFile(blob.string()) + "more");
             return blob;
         }},
        {"a blob missing",
         [&](const std::string& root) {
             const fs::path blob = largestBlob(root);
             fs::remove(blob);
             return blob;
         }},
        {"an entry of garbage",
         [&](const std::string& root) {
             const fs::path entry = firstEntry(root);
             testsupport::WriteFile(entry.string(), "texkiln-ac-entry 1\n\x01\x00\x00\x00garbage");
             return entry;
         }},
    };
    const std::string sizeFree = WriteSizeFreeRules(t / "size-free.cfg");
    int n = 0;
    for (const std::string& rules : {kRules, sizeFree}) {
      SCOPED_TRACE(rules);
      const std::string noneOut = t / ("none" + std::to_string(n));
      const std::string none = RunTexkiln({"--jobs", "3", t / "in", rules, noneOut}, noneOut);
      const auto expected = FilesBelow(noneOut);
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::NginxCacheServer server;
        const std::string cold = t / ("cold" + std::to_string(n)), warm = t / ("warm" + std::to_string(n++));
        const HereRun first = RunHere(t / "in", cold, WithCache(server.Url(), 3), rules);
        const fs::path damaged = c.damage(server.DataRoot());
        const HereRun second = RunHere(t / "in", warm, WithCache(server.Url(), 3), rules);
        EXPECT_EQ(second.summary.processed, first.summary.processed);
        // The damaged record is a miss; an entry may serve more than one image (the tree repeats a
        // picture under the same options), and each of those is built again.
        EXPECT_LT(second.summary.fromCache, first.summary.processed);
        EXPECT_GE(second.summary.fromCache + 2, first.summary.processed);
        EXPECT_EQ(FilesBelow(warm), expected);
        EXPECT_EQ(parallel_test::WithoutAddresses(parallel_test::Replaced(second.log, warm, "<OUT>")),
                  none.substr(none.find('\n') + 1));
        ASSERT_TRUE(fs::exists(damaged)) << "stored anew";
        if (damaged.parent_path().filename() == "cas") {
            EXPECT_EQ(Sha256Hex(testsupport::ReadFile(damaged.string())), damaged.filename().string());
        }
        const HereRun third = RunHere(t / "in", warm + "-again", WithCache(server.Url(), 3, true), rules);
        EXPECT_EQ(third.summary.fromCache, first.summary.processed);
      }
    }
}

TEST(CacheRun, AFolderCacheIsSharedByRunsAtOnce) {
    testsupport::TempDir t;
    parallel_test::WriteMixedTree(t / "in");
    const std::string none = RunTexkiln({"--jobs", "2", t / "in", kRules, t / "none"}, t / "none");
    std::vector<std::unique_ptr<testsupport::ChildProcess>> runs;
    for (const char* out : {"a", "b"}) {
        runs.push_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{TEXKILN_EXE, "--jobs", "2", "--cache", t / "cache", t / "in", kRules, t / out},
            testsupport::WithEnvironment(parallel_test::ProgramEnvironment())));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const testsupport::ChildResult result = runs[i]->Wait(std::chrono::seconds(120));
        ASSERT_TRUE(result.exited && result.status == 0);
        const std::string out = t / (i == 0 ? "a" : "b");
        EXPECT_EQ(parallel_test::WithoutAddresses(parallel_test::Replaced(result.out, out, "<OUT>")), none);
        EXPECT_EQ(FilesBelow(out), FilesBelow(t / "none"));
    }
    for (const auto& e : fs::recursive_directory_iterator(t / "cache")) {
        EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary record left: " << e.path();
    }
    const HereRun warm = RunHere(t / "in", t / "warm", WithCache(t / "cache", 2, true));
    EXPECT_EQ(warm.summary.fromCache, warm.summary.processed);
    EXPECT_EQ(FilesBelow(t / "warm"), FilesBelow(t / "none"));
}

// With the index, a warm run finds every source by its file's state and writes what a run without
// the cache writes; a source rewritten to other bytes of the same size, its modification time put
// back, is read again and built anew, not taken for the texture of its old bytes.
TEST(CacheRun, TheIndexTrustsNoSourceWhoseFileChanged) {
    testsupport::TempDir t;
    parallel_test::WriteMixedTree(t / "in");
    // Files this young are not recorded: their times might not move with a write.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const std::string none = RunTexkiln({"--jobs", "3", t / "in", kRules, t / "none"}, t / "none");
    const std::string index = t / "machine/index";
    const std::string cold = RunTexkiln({"--jobs", "3", "--cache", t / "cache", "--cache-index", index, t / "in", kRules, t / "cold"}, t / "cold");
    EXPECT_EQ(cold, none);
    EXPECT_GT(LinesWith(testsupport::ReadFile(index), "F1 "), 20);
    for (const int jobs : {1, 3}) {
        RunOptions options = WithCache(t / "cache", jobs, true);
        options.cache.indexPath = index;
        const std::string out = t / ("warm" + std::to_string(jobs));
        const HereRun warm = RunHere(t / "in", out, options);
        EXPECT_GT(warm.summary.processed, 20u);
        EXPECT_EQ(warm.summary.fromCache, warm.summary.processed) << jobs << " jobs";
        EXPECT_EQ(FilesBelow(out), FilesBelow(t / "none"));
        EXPECT_EQ(parallel_test::WithoutAddresses(parallel_test::Replaced(warm.log, out, "<OUT>")),
                  none.substr(none.find('\n') + 1));
    }

    const std::string changed = t / "in/more/pic4.tga";
    const fs::file_time_type modified = fs::last_write_time(changed);
    std::string bytes = testsupport::ReadFile(changed);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    testsupport::WriteFile(changed, bytes);
    fs::last_write_time(changed, modified);
    const std::string fresh = RunTexkiln({"--jobs", "3", t / "in", kRules, t / "fresh"}, t / "fresh");
    ASSERT_NE(FilesBelow(t / "fresh"), FilesBelow(t / "none")) << "the change shows in a texture";
    RunOptions options = WithCache(t / "cache", 3, true);
    options.cache.indexPath = index;
    const HereRun after = RunHere(t / "in", t / "after", options);
    EXPECT_EQ(after.summary.fromCache, after.summary.processed - 1);
    EXPECT_EQ(FilesBelow(t / "after"), FilesBelow(t / "fresh"));
    EXPECT_EQ(parallel_test::WithoutAddresses(parallel_test::Replaced(after.log, t / "after", "<OUT>")),
              fresh.substr(fresh.find('\n') + 1));
}

// A run into a full output folder: a file that already holds its blob's bytes keeps its inode and
// gets a write's time; one that differs (damaged here) is written again; standard output is the same.
TEST(CacheRun, FilesAlreadyInPlaceAreNotWrittenAgain) {
    testsupport::TempDir t;
    parallel_test::WriteMixedTree(t / "in");
    const std::string none = RunTexkiln({"--jobs", "3", "--cache", t / "cache", t / "in", kRules, t / "out"}, t / "out");
    const auto expected = FilesBelow(t / "out");
    const std::string damaged = t / "out/pic1.dxtkvn";
    std::string bytes = testsupport::ReadFile(damaged);
    ASSERT_GT(bytes.size(), 100u);
    bytes[bytes.size() - 7] = static_cast<char>(bytes[bytes.size() - 7] ^ 1);
    testsupport::WriteFile(damaged, bytes);
    const auto inode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_ino;
    };
    const std::string kept = t / "out/pic2.dxtkvn";
    const ino_t keptInode = inode(kept);
    const ino_t damagedInode = inode(damaged);
    const fs::file_time_type before = fs::file_time_type::clock::now() - std::chrono::milliseconds(50);
    fs::last_write_time(kept, before - std::chrono::hours(24));
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        const HereRun again = RunHere(t / "in", t / "out", WithCache(t / "cache", jobs, true));
        EXPECT_EQ(again.summary.fromCache, again.summary.processed);
        EXPECT_EQ(FilesBelow(t / "out"), expected);
        EXPECT_EQ(parallel_test::WithoutAddresses(parallel_test::Replaced(again.log, t / "out", "<OUT>")),
                  none.substr(none.find('\n') + 1));
    }
    EXPECT_EQ(inode(kept), keptInode);
    EXPECT_GE(fs::last_write_time(kept), before) << "dated as if written";
    EXPECT_NE(inode(damaged), damagedInode) << "written again";
}

}  // namespace
