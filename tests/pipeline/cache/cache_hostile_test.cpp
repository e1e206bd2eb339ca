// A cache that no server, folder or index line can hang, poison or blow up: against hostile
// servers (Python's http.server, started here on 127.0.0.1), FIFOs in the cache's places, a
// poisoned index line and lying facts, each run ends, writes the textures a run without cache
// writes, says at most its one yellow line, and stays within an address-space limit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "pipeline/cache/cache_entry.h"
#include "store/digest.h"
#include "tests/pipeline/cache/cache_test_support.h"
#include "tests/support/nginx_cache_server.h"
#include "tests/support/sanitizers.h"
#include "tests/support/terminal.h"

namespace {

using namespace cache_test;
namespace fs = std::filesystem;

constexpr rlim_t kAddressLimit = testsupport::kAddressSanitizer ? 0 : rlim_t{700} << 20;

// hostile_cache_server.py in one of its modes, on a free port, for the object's life.
class HostileServer {
public:
    HostileServer(const std::string& mode, const std::string& root = {}) : port_(testsupport::FreeLoopbackPort()) {
        std::vector<std::string> args = {"/usr/bin/python3", kSource + "/tests/support/hostile_cache_server.py",
                                         std::to_string(port_), mode};
        if (!root.empty()) args.push_back(root);
        process_ = std::make_unique<testsupport::ChildProcess>(args);
        process_->OutputUntil("ready");
    }
    ~HostileServer() {
        process_->Signal(SIGTERM);
        process_->Wait();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

testsupport::ChildResult RunLimited(const std::vector<std::string>& arguments, rlim_t addressLimit = kAddressLimit) {
    std::vector<std::string> args = arguments;
    args.insert(args.begin(), TEXKILN_EXE);
    testsupport::ChildOptions options = testsupport::WithEnvironment(parallel_test::ProgramEnvironment());
    options.addressSpaceLimit = addressLimit;
    // A bound for a hang, far beyond what any of these runs takes.
    return testsupport::RunChild(args, options, std::chrono::seconds(120));
}

// Every image entry of a cache folder rewritten by change; facts records by changeFacts.
void RewriteEntries(const std::string& root, const std::function<void(CacheEntry&)>& change,
                    const std::function<void(SourceFacts&)>& changeFacts = {}) {
    for (const auto& file : fs::directory_iterator(root + "/ac")) {
        const std::string bytes = testsupport::ReadFile(file.path());
        CacheEntry entry;
        SourceFacts facts;
        if (DecodeEntry(bytes, &entry)) {
            if (change) change(entry);
            testsupport::WriteFile(file.path(), EncodeEntry(entry));
        } else if (DecodeFacts(bytes, &facts) && changeFacts) {
            changeFacts(facts);
            testsupport::WriteFile(file.path(), EncodeFacts(facts));
        }
    }
}

// A blob put into the folder's cas/, as its entry names it.
EntryFile PutBlob(const std::string& root, FileRole role, uint32_t level, const std::string& bytes) {
    EntryFile file{role, level, Sha256Hex(bytes), bytes.size()};
    testsupport::WriteFile(root + "/cas/" + file.digest, bytes);
    return file;
}

// A valid texture of 4 x 4 texels, one DXT1 level: a blob the entry may name for any image.
std::string SmallTexture() {
    std::string bytes = std::string("!HSG") + std::string("\1\0\0\0", 4) + std::string("\0\0\0\xff", 4) +
                        std::string("\1\0\0\0", 4) + std::string("\4\0\0\0", 4) + std::string("\4\0\0\0", 4);
    return bytes + std::string("\x08\0\0\0", 4) + std::string(8, '\x55');
}

struct Hostile {
    const char* name;
    // Fills the warm cache folder (a run with it filled it) and gives the location to run with.
    std::function<std::string(const std::string& root, std::unique_ptr<HostileServer>& server)> location;
    int yellowLines;  // the cache line: once when the store is given up, none when entries are refused
    std::vector<std::string> extra = {};
};

// One table of hostile caches over the example tree; every run's textures must be those of a run
// without cache, its images' log the same, within the hang bound and the address-space limit.
TEST(CacheHostile, NoServerFolderOrEntryHangsPoisonsOrBlowsUpTheRun) {
    testsupport::TempDir t;
    fs::copy(kSource + "/examples/input", t / "in", fs::copy_options::recursive);
    const std::string noneOut = t / "none";
    const std::string none = RunTexkiln({"--jobs", "1", t / "in", kRules, noneOut}, noneOut);
    const auto expected = FilesBelow(noneOut);
    const auto serve = [](const char* mode) {
        return [mode](const std::string& root, std::unique_ptr<HostileServer>& server) {
            server = std::make_unique<HostileServer>(mode, root);
            return server->Url();
        };
    };
    const std::vector<Hostile> table = {
        {"every GET an endless body at 2 bytes a second",
         [](const std::string&, std::unique_ptr<HostileServer>& server) {
             server = std::make_unique<HostileServer>("trickle");
             return server->Url();
         },
         1},
        {"every PUT answered with a trickle",
         [](const std::string&, std::unique_ptr<HostileServer>& server) {
             server = std::make_unique<HostileServer>("trickle-put");
             return server->Url();
         },
         1},
        {"every blob announced as 2^30-1 bytes, 1 KiB sent", serve("claim"), 0},
        {"entries naming blobs of 2^30-1 bytes",
         [&](const std::string& root, std::unique_ptr<HostileServer>& server) {
             RewriteEntries(root, [](CacheEntry& entry) { entry.files[0].size = (uint64_t{1} << 30) - 1; });
             return serve("claim")(root, server);
         },
         0},
        {"entries of 251 log pieces of 65,536 empty segments",
         [&](const std::string& root, std::unique_ptr<HostileServer>& server) {
             RewriteEntries(root, [](CacheEntry& entry) {
                 entry.log.assign(251, CachedPiece{kLogDefault, false, std::vector<std::string>(65536)});
             });
             return serve("folder")(root, server);
         },
         0},
        {"entries adding DDS and preview roles",
         [&](const std::string& root, std::unique_ptr<HostileServer>& server) {
             RewriteEntries(root, [](CacheEntry& entry) {
                 EntryFile dds = entry.files[0];
                 dds.role = FileRole::Dds;
                 entry.files.push_back(dds);
                 for (uint32_t level = 0; level < 10; ++level) {
                     EntryFile preview = entry.files[0];
                     preview.role = FileRole::Preview;
                     preview.level = level;
                     entry.files.push_back(preview);
                 }
             });
             return serve("folder")(root, server);
         },
         0},
        {"entries whose texture is another image's",
         [&](const std::string& root, std::unique_ptr<HostileServer>& server) {
             const EntryFile small = PutBlob(root, FileRole::Texture, 0, SmallTexture());
             RewriteEntries(root, [&](CacheEntry& entry) { entry.files[0] = small; });
             return serve("folder")(root, server);
         },
         0},
        {"facts of 1048576 x 1048576 for every source",
         [&](const std::string& root, std::unique_ptr<HostileServer>&) {
             RewriteEntries(root, {}, [](SourceFacts& facts) { facts = {1 << 20, 1 << 20}; });
             return root;
         },
         0},
        {"facts of 2 x 2 for every source",
         [&](const std::string& root, std::unique_ptr<HostileServer>&) {
             RewriteEntries(root, {}, [](SourceFacts& facts) { facts = {2, 2}; });
             return root;
         },
         0},
        {"a FIFO for every record of ac/",
         [&](const std::string& root, std::unique_ptr<HostileServer>&) {
             for (const auto& file : fs::directory_iterator(root + "/ac")) {
                 fs::remove(file.path());
                 EXPECT_EQ(::mkfifo(file.path().c_str(), 0644), 0);
             }
             return root;
         },
         0},
        {"a FIFO as the index",
         [&](const std::string& root, std::unique_ptr<HostileServer>&) {
             EXPECT_EQ(::mkfifo((root + ".index").c_str(), 0644), 0);
             return root;
         },
         0, {"--cache-index", "INDEX"}},
    };
    int n = 0;
    for (const Hostile& row : table) {
        SCOPED_TRACE(row.name);
        const std::string root = t / ("cache" + std::to_string(n));
        const std::string out = t / ("out" + std::to_string(n++));
        RunTexkiln({"--jobs", "1", "--cache", root, t / "in", kRules, t / "warm"}, t / "warm");
        std::unique_ptr<HostileServer> server;
        const std::string location = row.location(root, server);
        std::vector<std::string> args = {"--jobs", "1", "--cache", location, "--cache-timeout", "1"};
        for (const std::string& extra : row.extra) args.push_back(extra == "INDEX" ? root + ".index" : extra);
        for (const std::string& arg : {t / "in", kRules, out}) args.push_back(arg);
        const testsupport::ChildResult result = RunLimited(args);
        ASSERT_FALSE(result.timedOut);
        ASSERT_TRUE(result.exited && result.status == 0) << result.status << " " << result.signal << result.err;
        EXPECT_EQ(FilesBelow(out), expected);
        const std::string masked = parallel_test::WithoutAddresses(parallel_test::Replaced(result.out, out, "<OUT>"));
        EXPECT_EQ(LinesWith(masked, kCacheLine), row.yellowLines) << masked;
        EXPECT_EQ(masked.substr(0, masked.find(kCacheLine)), none) << "the images' log is as without the cache";
        fs::remove_all(t / "warm");
    }
}

// An interrupt ends a transfer that would go on for a minute at once: one job, the first SIGTERM.
TEST(CacheHostile, AnInterruptEndsATrickledTransfer) {
    testsupport::TempDir t;
    fs::copy(kSource + "/examples/input", t / "in", fs::copy_options::recursive);
    HostileServer server("trickle");
    testsupport::ChildProcess run({TEXKILN_EXE, "--jobs", "1", "--cache", server.Url(), "--cache-timeout", "60",
                                   t / "in", kRules, t / "out"},
                                  testsupport::WithEnvironment(parallel_test::ProgramEnvironment()));
    run.OutputUntil("Hello, World.");
    ::usleep(500'000);  // well into the first image's request
    run.Signal(SIGTERM);
    const testsupport::ChildResult result = run.Wait(std::chrono::seconds(30));
    ASSERT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited && result.status == 128 + SIGTERM) << result.status << " " << result.signal;
    EXPECT_NE(result.out.find("Interrupted"), std::string::npos) << result.out;
}

// FNV-1a, the index's check value of a line.
std::string Sealed(const std::string& line) {
    uint64_t h = 1469598103934665603ull;
    for (const char c : line + " ") {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return line + " " + hex + "\n";
}

// An index line giving brick.bmp's file state with rock.tga's digest: the run that believes it
// builds brick, and must not store brick's texture under rock's digest for other machines.
TEST(CacheHostile, AnIndexLineCannotPoisonTheSharedCache) {
    testsupport::TempDir t;
    fs::create_directories(t / "in");
    fs::create_directories(t / "clean");
    fs::copy(kSource + "/examples/input/brick.bmp", t / "in/brick.bmp");
    fs::copy(kSource + "/examples/input/rock.tga", t / "clean/stone.tga");
    struct stat st {};
    ASSERT_EQ(::stat((t / "in/brick.bmp").c_str(), &st), 0);
    std::string rock;
    ASSERT_TRUE(Sha256OfFile(kSource + "/examples/input/rock.tga", &rock));
    const auto ns = [](const timespec& time) { return std::to_string(int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec); };
    testsupport::WriteFile(t / "index", Sealed("F1 " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                                                std::to_string(st.st_size) + " " + ns(st.st_mtim) + " " +
                                                ns(st.st_ctim) + " " + rock));
    RunTexkiln({"--jobs", "1", "--cache", t / "cache", "--cache-index", t / "index", t / "in", kRules, t / "poisoner"},
               t / "poisoner");
    RunTexkiln({"--jobs", "1", "--cache", t / "cache", t / "clean", kRules, t / "out"}, t / "out");
    RunTexkiln({"--jobs", "1", t / "clean", kRules, t / "none"}, t / "none");
    EXPECT_EQ(FilesBelow(t / "out"), FilesBelow(t / "none"));
}

// Server-supplied log text and a control character in a name reach a terminal escaped; an entry a
// terminal run stored gives a captured run the output of a run without cache.
TEST(CacheHostile, ReplayedLogsAreEscapedWhenShownNeverWhenStored) {
    testsupport::TempDir t;
    const std::string evil = "e\x1b[31mvil\rname";
    fixtures::WriteTga(t / ("in/" + evil + ".tga"), 16, 16, 3, fixtures::Checker(2));
    fixtures::WriteTga(t / "in/plain.tga", 16, 16, 3, fixtures::Checker(4));
    const auto environment = parallel_test::ProgramEnvironment();
    const auto terminal = [&](const std::string& cache, const std::string& out) {
        return testsupport::RunOnTerminal({TEXKILN_EXE, "--jobs", "1", "--cache", cache, t / "in", kRules, out},
                                          environment, std::chrono::seconds(120));
    };
    // Stored by a terminal run, replayed into a captured one.
    ASSERT_FALSE(terminal(t / "cache", t / "stored").timedOut);
    const std::string none = RunTexkiln({"--jobs", "1", t / "in", kRules, t / "out"}, t / "out");
    fs::remove_all(t / "out");
    EXPECT_EQ(RunTexkiln({"--jobs", "1", "--cache", t / "cache", t / "in", kRules, t / "out"}, t / "out"), none);
    // Entries whose log moves the cursor, clears the screen and names the window.
    RewriteEntries(t / "cache", [](CacheEntry& entry) {
        entry.log.push_back(CachedPiece{kLogDefault, false, {"\x1b]0;owned\x07\x1b[2J\r\x1b[K\n"}});
    });
    const testsupport::ChildResult shown = terminal(t / "cache", t / "shown");
    ASSERT_FALSE(shown.timedOut);
    for (const char* raw : {"\x1b]0;", "\x1b[2J", "\x1b[31mvil"}) {
        EXPECT_EQ(shown.out.find(raw), std::string::npos) << shown.out;
    }
    EXPECT_NE(shown.out.find("\\x1b]0;owned\\x07\\x1b[2J\\r\\x1b[K"), std::string::npos) << shown.out;
}

// The cache line shows a URL without its credentials.
TEST(CacheHostile, TheCacheLineShowsNoCredentials) {
    testsupport::TempDir t;
    fixtures::WriteTga(t / "in/a.tga", 16, 16, 3, fixtures::Checker(2));
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());
    const testsupport::ChildResult result =
        RunLimited({"--jobs", "1", "--cache", "http://builder:S3cretPassw0rd@127.0.0.1:" + port + "/c", "--cache-timeout", "1",
             t / "in", kRules, t / "out"});
    EXPECT_EQ(result.out.find("S3cret"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Texture cache http://127.0.0.1:" + port + "/c could not be used"), std::string::npos)
        << result.out;
}

// The index is never written through a symbolic link; with few descriptors the HTTP store still
// leaves the loaders theirs.
TEST(CacheHostile, TheIndexIsNoLinkAndTheStoreLeavesDescriptors) {
    testsupport::TempDir t;
    fs::copy(kSource + "/examples/input", t / "in", fs::copy_options::recursive);
    testsupport::WriteFile(t / "elsewhere", "");
    fs::create_symlink(t / "elsewhere", t / "index");
    RunTexkiln({"--jobs", "1", "--cache", t / "cache", "--cache-index", t / "index", t / "in", kRules, t / "linked"},
               t / "linked");
    EXPECT_EQ(testsupport::ReadFile(t / "elsewhere"), "");
    EXPECT_TRUE(fs::is_symlink(t / "index"));

    const std::string none = RunTexkiln({"--jobs", "1", t / "in", kRules, t / "none"}, t / "none");
    testsupport::NginxCacheServer server;
    for (const char* name : {"cold", "warm"}) {
        SCOPED_TRACE(name);
        const std::string out = t / name;
        const testsupport::ChildResult result = testsupport::RunChild(
            {"/bin/sh", "-c", "ulimit -n 14 && exec \"$0\" \"$@\"", TEXKILN_EXE, "--jobs", "1", "--cache", server.Url(),
             t / "in", kRules, out},
            testsupport::WithEnvironment(parallel_test::ProgramEnvironment()), std::chrono::seconds(120));
        EXPECT_TRUE(result.exited && result.status == 0) << result.err;
        EXPECT_EQ(FilesBelow(out), FilesBelow(t / "none"));
        EXPECT_EQ(LinesWith(result.out, "LOAD FAILED"), LinesWith(none, "LOAD FAILED")) << result.out;
    }
}

}  // namespace
