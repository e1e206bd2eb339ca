// Side-by-side runs of texkiln over a tree of real textures (default options), printed as ratios:
//   1. a cold run with the cache (an empty cache on nginx over loopback with 8 worker processes,
//      started here) against a run without the cache: the cost of hashing and storing;
//   2. a warm run (the same cache, an empty output folder) against the cold run: nothing is
//      built, every file is downloaded; the output is checked to be the same bytes;
//   3. a warm re-check of the unchanged tree (the output folder already full) against
//      --date-check without the cache, which trusts file dates;
//   each also with --cache-index (filled by the cold run), and cold and warm with one job;
//   4. four shards of J/4 jobs each, run at once, against one run of J jobs, without the cache.
// Each figure is the best of three runs: wall time, and the CPU time (user + system) of texkiln
// and its workers, which other work on a shared machine disturbs less. All in one invocation. The
// re-check is also given per image. PROGRAM, when given, is the texkiln that runs (an older build,
// for a before and after); else the one built beside this benchmark.
//   build/release/bench/cache/cache_bench /work/corpus [J (default 16)] [PROGRAM]
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/nginx_cache_server.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Timed {
    double seconds = 0;
    double cpuSeconds = 0;
    bool ok = false;
};

double ChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string g_program = TEXKILN_EXE;

// The runs at once, each a texkiln command line.
Timed RunAll(const std::vector<std::vector<std::string>>& runs) {
    const double cpuBefore = ChildrenCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
    testsupport::ChildOptions options;
    options.environment["QT_QPA_PLATFORM"] = "offscreen";
    options.out = testsupport::ChildStream::kNull;
    options.err = testsupport::ChildStream::kInherit;
    for (std::vector<std::string> arguments : runs) {
        arguments.insert(arguments.begin(), g_program);
        children.push_back(std::make_unique<testsupport::ChildProcess>(arguments, options));
    }
    Timed timed{0, 0, true};
    for (auto& child : children) {
        const testsupport::ChildResult result = child->Wait(std::chrono::hours(2));
        timed.ok = timed.ok && result.exited && result.status == 0;
    }
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timed.cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
    return timed;
}

// The best of three: before runs ahead of each (outside the timing).
Timed Best(const std::function<void()>& before, const std::vector<std::vector<std::string>>& runs) {
    Timed best;
    for (int i = 0; i < 3; ++i) {
        before();
        const Timed timed = RunAll(runs);
        if (i == 0 || timed.seconds < best.seconds) best.seconds = timed.seconds;
        if (i == 0 || timed.cpuSeconds < best.cpuSeconds) best.cpuSeconds = timed.cpuSeconds;
        best.ok = (i == 0 || best.ok) && timed.ok;
    }
    return best;
}

// A run that failed may have left no folder: its files are none, and the check says the bytes differ.
std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = testsupport::ReadFile(entry.path().string());
    }
    return files;
}

void Line(const char* what, const Timed& timed) {
    std::printf("  %-48s %7.2f s wall %8.2f s CPU%s\n", what, timed.seconds, timed.cpuSeconds,
                timed.ok ? "" : "  (FAILED)");
}

void Ratio(const char* what, const Timed& a, const Timed& b, const char* note = "") {
    std::printf("  %-48s %7.2f x wall %8.2f x CPU %s\n", what, a.seconds / b.seconds, a.cpuSeconds / b.cpuSeconds,
                note);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: cache_bench TREE [JOBS]\n");
        return 1;
    }
    const std::string tree = argv[1];
    const std::string jobs = argc > 2 ? argv[2] : "16";
    const std::string quarter = std::to_string(std::max(1, std::stoi(jobs) / 4));
    if (argc > 3) g_program = argv[3];
    testsupport::TempDir t;
    testsupport::WriteFile(t / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\n");
    const std::string rules = t / "rules.cfg";
    testsupport::NginxCacheServer server(8);
    const std::string cache = server.Url();
    // Put aside, removed at the end: files made just after many were deleted cost the file system
    // a search past the freed inodes, which would be charged to the run that follows.
    int discarded = 0;
    fs::create_directories(t / "discarded");
    const auto discard = [&](const std::string& path) {
        if (fs::exists(path)) fs::rename(path, t / ("discarded/" + std::to_string(discarded++)));
    };
    const auto emptyCache = [&] {
        discard(server.DataRoot() + "/ac");
        discard(server.DataRoot() + "/cas");
    };
    const auto none = [] {};
    const auto empty = [&](const std::string& folder) { return [folder, &discard] { discard(folder); }; };
    std::printf("cache_bench over %s, %s jobs, the cache on nginx over loopback\n  program %s\n", tree.c_str(),
                jobs.c_str(), g_program.c_str());

    const std::string index = t / "index";
    const auto withIndex = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin() + 2, {"--cache-index", index});
        return arguments;
    };
    const auto cacheRun = [&](const std::string& j, const std::string& out) {
        return std::vector<std::string>{"--jobs", j, "--cache", cache, tree, rules, t / out};
    };
    const Timed plain = Best(empty(t / "plain"), {{"--jobs", jobs, tree, rules, t / "plain"}});
    const Timed cold = Best([&] { emptyCache(); discard(t / "cold"); }, {cacheRun(jobs, "cold")});
    const Timed warm = Best(empty(t / "warm"), {cacheRun(jobs, "warm")});
    const Timed recheck = Best(none, {cacheRun(jobs, "warm")});
    // The index filled by a run like the cold one on this machine (which made its digests).
    const Timed coldIndexed = Best([&] { emptyCache(); discard(t / "cold"); discard(index); },
                                   {withIndex(cacheRun(jobs, "cold"))});
    const Timed warmIndexed = Best(empty(t / "warm"), {withIndex(cacheRun(jobs, "warm"))});
    const Timed recheckIndexed = Best(none, {withIndex(cacheRun(jobs, "warm"))});
    const Timed dateCheck = Best(none, {{"--jobs", jobs, "--date-check", tree, rules, t / "plain"}});
    // One job: no worker processes, so the figures are those of the work itself.
    const Timed cold1 = Best([&] { emptyCache(); discard(t / "cold1"); discard(index); },
                             {withIndex(cacheRun("1", "cold1"))});
    const Timed warm1 = Best(empty(t / "warm1"), {cacheRun("1", "warm1")});
    const Timed warmIndexed1 = Best(empty(t / "warm1"), {withIndex(cacheRun("1", "warm1"))});
    std::vector<std::vector<std::string>> shards;
    for (int i = 0; i < 4; ++i) {
        shards.push_back({"--jobs", quarter, "--shard", std::to_string(i) + "/4", tree, rules, t / "sharded"});
    }
    const Timed sharded = Best(empty(t / "sharded"), shards);
    const Timed single = Best(empty(t / "single"), {{"--jobs", jobs, tree, rules, t / "single"}});

    const auto plainFiles = Files(t / "plain");
    const bool warmSame = Files(t / "warm") == plainFiles && Files(t / "cold") == plainFiles &&
                          Files(t / "warm1") == plainFiles && Files(t / "cold1") == plainFiles;
    const bool shardsSame = Files(t / "sharded") == Files(t / "single");
    size_t images = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = name.substr(std::min(name.size(), name.rfind('.') + 1));
        for (const char* known : {"bmp", "dds", "gif", "jpe", "jp2", "jpg", "pic", "png", "tga", "tif", "jpeg", "tiff"}) {
            std::string lower = ext;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (entry.is_regular_file() && lower == known) ++images;
        }
    }
    std::printf("  %zu images, %zu files written per run\n", images, plainFiles.size());
    Line("no cache", plain);
    Line("cold cache (empty, stores everything)", cold);
    Line("warm cache, empty output folder", warm);
    Line("warm cache, unchanged tree, output in place", recheck);
    Line("cold cache, --cache-index (empty, fills it)", coldIndexed);
    Line("warm cache, --cache-index, empty output folder", warmIndexed);
    Line("warm, --cache-index, unchanged tree, output in place", recheckIndexed);
    Line("--date-check without cache, output in place", dateCheck);
    Line("1 job: cold cache, --cache-index", cold1);
    Line("1 job: warm cache, empty output folder", warm1);
    Line("1 job: warm cache, --cache-index, empty output", warmIndexed1);
    Line(("4 shards of " + quarter + " jobs at once").c_str(), sharded);
    Line(("1 run of " + jobs + " jobs").c_str(), single);
    const char* same = warmSame ? "(same bytes)" : "(BYTES DIFFER)";
    Ratio("cold cache against no cache (time)", cold, plain);
    Ratio("warm against cold (speed-up)", cold, warm, same);
    Ratio("warm, --cache-index, against cold (speed-up)", cold, warmIndexed, same);
    Ratio("warm against no cache (speed-up)", plain, warm);
    Ratio("1 job: warm against cold (speed-up)", cold1, warm1, same);
    Ratio("1 job: warm, --cache-index, against cold", cold1, warmIndexed1, same);
    Ratio("warm re-check against --date-check (time)", recheck, dateCheck);
    Ratio("re-check, --cache-index, against --date-check", recheckIndexed, dateCheck);
    std::printf("  %-48s %7.1f us wall %8.1f us CPU\n", "warm re-check, per image", recheck.seconds / images * 1e6,
                recheck.cpuSeconds / images * 1e6);
    std::printf("  %-48s %7.1f us wall %8.1f us CPU\n", "re-check, --cache-index, per image",
                recheckIndexed.seconds / images * 1e6, recheckIndexed.cpuSeconds / images * 1e6);
    Ratio("4 shards against 1 run (time)", sharded, single, shardsSame ? "(same bytes)" : "(BYTES DIFFER)");
    const bool allRan = plain.ok && cold.ok && warm.ok && recheck.ok && coldIndexed.ok && warmIndexed.ok &&
                        recheckIndexed.ok && dateCheck.ok && cold1.ok && warm1.ok && warmIndexed1.ok && sharded.ok &&
                        single.ok;
    return allRan && warmSame && shardsSame
               ? 0
               : 1;
}
