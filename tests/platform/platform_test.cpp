/*
 * Runs the platform layer against real files, threads and a forked child instead of fakes, and
 * checks each result by a second route such as std::filesystem, a direct system call or a count.
 * Tests that need files build them in a TempDir of their own, so they share no paths. What they do
 * share is state of the process: the umask, the registered temporary files, the thread count of an
 * ImageThreads scope and the SIMD choice. A test that changes one of these puts it back, lets a
 * scope end, or works in a child process.
 */
#include "platform/platform.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/simd_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <thread>
#include <set>

#include "tests/support/folder_flags.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Keeps the order and any duplicates of the listing, so comparing the result with a plain vector
// checks sorting as well as content.
std::vector<std::string> Names(const std::vector<platform::DirEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

}  // namespace

TEST(Stat, MissingPathAndEmptyPathFail) {
    TempDir dir;
    platform::FileStatus status;
    EXPECT_FALSE(platform::Stat(dir / "missing", &status));
    // Here the parent is absent too, so the lookup fails one step earlier than in the line above.
    EXPECT_FALSE(platform::Stat(dir / "missing/below", &status));
    EXPECT_FALSE(platform::Stat("", &status));
}

TEST(Stat, FileSizeTimeBeyond2038AndIdentity) {
    TempDir dir;
    const std::string file = dir / "f.bin";
    WriteFile(file, std::string(12345, 'x'));
    // 2100-01-01: does not fit in 32 bits.
    const timespec times[2] = {{4102444800, 0}, {4102444800, 0}};
    // Must come after WriteFile, because writing would set the modification time to now. The
    // second element of the array is the modification time.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    platform::FileStatus status;
    ASSERT_TRUE(platform::Stat(file, &status));
    EXPECT_EQ(status.size, 12345);
    // The largest signed 32-bit value is 2147483647, so a time squeezed through one would come
    // back as 4102444800 - 4294967296 = -192522496.
    EXPECT_EQ(status.modifiedTime, 4102444800LL);
    EXPECT_FALSE(status.isDirectory);

    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Inode and device together identify a file; an inode number alone can recur on another
    // device.
    EXPECT_EQ(status.inode, st.st_ino);
    EXPECT_EQ(status.device, st.st_dev);
}

TEST(Stat, FollowsLinks) {
    TempDir dir;
    WriteFile(dir / "target", "abcd");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "target", dir / "fileLink");
    fs::create_directory_symlink(dir / "folder", dir / "folderLink");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    platform::FileStatus target, link;
    ASSERT_TRUE(platform::Stat(dir / "target", &target));
    ASSERT_TRUE(platform::Stat(dir / "fileLink", &link));
    // Four is the length of "abcd". A status of the link itself would give the length of the path
    // it holds, and another inode.
    EXPECT_EQ(link.size, 4);
    EXPECT_EQ(link.inode, target.inode);

    ASSERT_TRUE(platform::Stat(dir / "folderLink", &link));
    EXPECT_TRUE(link.isDirectory);
    EXPECT_FALSE(platform::Stat(dir / "dangling", &link));
}

TEST(CreateFolderWithParents, Cases) {
    TempDir dir;
    fs::create_directories(dir / "have/some");
    WriteFile(dir / "have/some/keep.txt", "kept");
    WriteFile(dir / "plain", "a file");

    struct Case {
        const char* name;
        std::string folder;  // relative to the temporary folder
        bool ok;
    };
    // The cases run in order in one folder and build on the three entries made above. The failing
    // ones all run into "plain", a regular file standing where a folder is needed.
    const Case cases[] = {
        // name                   folder                     ok
        {"new chain", "a/b/c/d", true},
        {"existing parts", "have/some/more/parts", true},
        {"already exists", "have/some", true},
        {"trailing separator", "t1/t2/", true},
        {"doubled separators", "d1//d2", true},
        {"file in the way", "plain/below", false},
        {"file deeper in the way", "plain/below/deeper", false},
        {"path is a file", "plain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / c.folder;
        EXPECT_EQ(platform::CreateFolderWithParents(folder), c.ok);
        // One flag serves for the return value and for the outcome on disk. That works because no
        // failing case names a folder that exists: "plain" itself is there, but is not a
        // directory.
        EXPECT_EQ(fs::is_directory(folder), c.ok);
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "have/some/keep.txt"), "kept");
    EXPECT_TRUE(fs::is_regular_file(dir / "plain"));
    EXPECT_FALSE(platform::CreateFolderWithParents(""));
}

TEST(CreateFolderWithParents, AbsoluteRootExists) { EXPECT_TRUE(platform::CreateFolderWithParents("/")); }

TEST(SpreadSubfolders, MarksAFolderWhereTheFileSystemCan) {
    TempDir dir;
    EXPECT_FALSE(platform::SpreadSubfolders(dir / "missing"));
    WriteFile(dir / "plain", "x");
    EXPECT_FALSE(platform::SpreadSubfolders(dir / "plain"));
    ASSERT_TRUE(platform::CreateFolderWithParents(dir / "top"));
    // Read before the first successful call, since the later checks compare against the flags the
    // folder had by itself.
    const int before = testsupport::FolderFlags(dir / "top");
    // The folder exists by now, so a false result is taken to mean that the file system cannot
    // hold the mark, and the test is skipped, not failed.
    if (!platform::SpreadSubfolders(dir / "top")) GTEST_SKIP() << "the file system keeps no such mark";
    EXPECT_EQ(testsupport::FolderFlags(dir / "top"), before | FS_TOPDIR_FL) << "the mark is added, no other flag changed";
    EXPECT_TRUE(platform::SpreadSubfolders(dir / "top")) << "a folder marked already";
    EXPECT_EQ(testsupport::FolderFlags(dir / "top"), before | FS_TOPDIR_FL);
}

TEST(ListDirectory, SortedCaseBlindTiesByBytes) {
    TempDir dir;
    // Created out of order, so that a sorted result cannot come from creation order. Names such as
    // "a" and "A" need a file system that tells case apart.
    for (const char* name : {"b", "C", "a", "A", "B.tga", "_x", "ab", "aB", "Ab", "~z", "10", "9"}) {
        WriteFile(dir / name, "");
    }
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::ListDirectory(dir.str(), &entries));
    // '_' (0x5F) sorts before letters once they are lower-cased, '~' after them.
    const std::vector<std::string> expected = {"10", "9",  "_x",    "A", "a", "Ab",
                                               "aB", "ab", "b", "B.tga", "C", "~z"};
    // "Ab", "aB" and "ab" are equal once lower-cased, so bytes decide: 'A' (0x41) comes before 'a'
    // (0x61), then 'B' (0x42) before 'b' (0x62). "10" precedes "9" because characters are
    // compared, not numbers, and "b" precedes "B.tga" as its prefix.
    EXPECT_EQ(Names(entries), expected);
}

TEST(ListDirectory, DirectoryFlagFollowsLinks) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    WriteFile(dir / "file", "x");
    fs::create_directory_symlink(dir / "folder", dir / "linkToFolder");
    fs::create_symlink(dir / "file", dir / "linkToFile");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory(dir / ".hidden");

    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::ListDirectory(dir.str(), &entries));
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& e : entries) got.emplace_back(e.name, e.isDirectory);
    const std::vector<std::pair<std::string, bool>> expected = {
        {".hidden", true}, {"dangling", false},    {"file", false},
        {"folder", true},  {"linkToFile", false}, {"linkToFolder", true},
    };
    // Comparing the whole list also shows that a dangling link is kept as a non-directory, that a
    // hidden name is listed, and that "." and ".." are left out.
    EXPECT_EQ(got, expected);
}

TEST(ListDirectory, EmptyMissingAndFileFolders) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    // The old entry must be gone after the call: a listing replaces what the vector held and does
    // not append to it.
    std::vector<platform::DirEntry> entries = {{"stale", false}};
    EXPECT_TRUE(platform::ListDirectory(dir.str(), &entries));
    EXPECT_EQ(Names(entries), std::vector<std::string>{"file"});

    fs::create_directory(dir / "empty");
    EXPECT_TRUE(platform::ListDirectory(dir / "empty", &entries));
    EXPECT_TRUE(entries.empty());

    EXPECT_FALSE(platform::ListDirectory(dir / "missing", &entries));
    EXPECT_FALSE(platform::ListDirectory(dir / "file", &entries));
    EXPECT_FALSE(platform::ListDirectory("", &entries));
}

TEST(RenameAndRemove, ReplaceExistingAndReportFailure) {
    TempDir dir;
    WriteFile(dir / "new", "new bytes");
    WriteFile(dir / "old", "old bytes");
    ASSERT_TRUE(platform::RenameFile(dir / "new", dir / "old"));
    EXPECT_EQ(testsupport::ReadFile(dir / "old"), "new bytes");
    EXPECT_FALSE(fs::exists(dir / "new"));
    // The first rename moved the source away, so this one has nothing to move. "old" has to
    // survive the failure, because the removal below expects to find it.
    EXPECT_FALSE(platform::RenameFile(dir / "new", dir / "old"));

    EXPECT_TRUE(platform::RemoveFile(dir / "old"));
    EXPECT_FALSE(fs::exists(dir / "old"));
    EXPECT_FALSE(platform::RemoveFile(dir / "old"));
}

TEST(CreateUniqueFile, NewNamesAndUmaskPermissions) {
    TempDir dir;
    struct Case {
        mode_t mask;
        fs::perms expected;
    };
    const Case cases[] = {
        // umask  permissions of the new file
        {022, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read},
        {077, fs::perms::owner_read | fs::perms::owner_write},
    };
    std::set<std::string> seen;
    for (const Case& c : cases) {
        // The umask belongs to the whole process, so it is put back straight after the call. Doing
        // so later would leak it, as a failed ASSERT leaves the test at once.
        const mode_t old = ::umask(c.mask);
        std::string path;
        FILE* file = platform::CreateUniqueFile(dir / "out.dxtkvn.tmp", &path);
        ::umask(old);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(fputs("data", file) >= 0, true);
        // The caller owns the stream. Closing it flushes "data", which has to happen before the
        // file is read back by its path.
        EXPECT_EQ(fclose(file), 0);
        EXPECT_EQ(path.rfind(dir / "out.dxtkvn.tmp", 0), 0u);
        // Six characters are added after the given prefix to make the name unique.
        EXPECT_EQ(path.size(), (dir / "out.dxtkvn.tmp").size() + 6);
        EXPECT_EQ(testsupport::ReadFile(path), "data");
        // The permissions are 0666 less the mask: 022 gives 0644 and 077 gives 0600. A file
        // created with a fixed 0600 would fail the first case.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, c.expected);
        // The set outlives the loop and the first file is still on disk, so the second call has to
        // find another name for the same prefix.
        EXPECT_TRUE(seen.insert(path).second) << "name used twice: " << path;
    }
    std::string path;
    EXPECT_EQ(platform::CreateUniqueFile(dir / "missing/out.tmp", &path), nullptr);
}

TEST(IsWritable, ReadOnlyFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    TempDir dir;
    WriteFile(dir / "rw", "x");
    WriteFile(dir / "ro", "x");
    // Replaces the whole mode with 0400, so the owner loses the right to write.
    fs::permissions(dir / "ro", fs::perms::owner_read);
    EXPECT_TRUE(platform::IsWritable(dir / "rw"));
    EXPECT_FALSE(platform::IsWritable(dir / "ro"));
    EXPECT_FALSE(platform::IsWritable(dir / "missing"));
}

TEST(ExecutablePath, NamesThisTestProgram) {
    const std::string path = platform::ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // Tied to the name the build gives this test program; renaming the program means changing this
    // line.
    EXPECT_EQ(fs::path(path).filename(), "test_platform");
    platform::FileStatus status;
    EXPECT_TRUE(platform::Stat(path, &status));
}

TEST(FolderOf, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/c.png", "/a/b"}, {"b/c.png", "b"}, {"c.png", "."}, {"/c.png", "/"}, {"", "."},
    };
    // The result is usable as a folder even without a directory part: "." for a bare name or an
    // empty path, and "/" for a file in the root, where cutting at the slash would leave nothing.
    for (const auto& [path, folder] : cases) EXPECT_EQ(platform::FolderOf(path), folder) << path;
}

// Threads that replay from the cache register their temporary files at once: each gets a slot of
// its own, and the removal an interrupt makes takes every file registered and no other.
TEST(TemporaryFiles, ThreadsRegisteringAtOnceEachGetTheirOwnSlot) {
    TempDir dir;
    constexpr int kThreads = 8, kEach = 4;
    std::vector<std::thread> threads;
    // Sized up front so that the threads never resize it. Thread t writes only elements t * kEach
    // to t * kEach + 3, for example 8 to 11 for t = 2, so no lock is needed.
    std::vector<int> slots(kThreads * kEach, -1);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string path = dir / ("t" + std::to_string(t) + "-" + std::to_string(i));
                WriteFile(path, "x");
                slots[t * kEach + i] = platform::RegisterTemporaryFile(path.c_str());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::set<int>(slots.begin(), slots.end()).size(), slots.size());
    // Needed beside the check for distinct slots, because a single -1 among 32 values would still
    // be distinct.
    EXPECT_EQ(std::count(slots.begin(), slots.end(), -1), 0);
    WriteFile(dir / "kept", "y");
    // Forgotten ones stay.
    platform::ForgetTemporaryFile(slots[0]);
    platform::RemoveTemporaryFilesNow();
    std::vector<platform::DirEntry> left;
    ASSERT_TRUE(platform::ListDirectory(dir.str(), &left));
    // "t0-0" is the file behind slots[0], which was forgotten before the removal, and "kept" was
    // never registered. The other 31 files are gone.
    EXPECT_EQ(Names(left), (std::vector<std::string>{"kept", "t0-0"}));
    // Starts at 1 because slot 0 was given back above.
    for (size_t i = 1; i < slots.size(); ++i) platform::ForgetTemporaryFile(slots[i]);
}

TEST(SimdPath, CapTakesTheWidestAvailablePathNoWiderThanIt) {
    using dxt::SimdPath;
    // A null cap sets no limit, so this is the widest path the machine offers and the upper bound
    // for the cases below.
    const SimdPath best = dxt::CappedSimdPath(nullptr);
    EXPECT_TRUE(dxt::SimdPathAvailable(best));
    // An empty or unknown name counts as no cap. Names are matched with their case, so "AVX2" is
    // unknown too.
    const std::pair<const char*, SimdPath> cases[] = {
        {"scalar", SimdPath::kScalar}, {"sse41", SimdPath::kSse41}, {"avx2", SimdPath::kAvx2},
        {"avx512", SimdPath::kAvx512}, {"", best},  {"AVX2", best}, {"neon", best},
    };
    for (const auto& [cap, wanted] : cases) {
        // std::min compares the enumerators by value, so they must run from narrowest to widest
        // without gaps. On a machine whose best is kAvx2, the cap "avx512" gives kAvx2. The loop
        // below then steps down past paths that are not available.
        SimdPath expected = std::min(wanted, best);
        while (!dxt::SimdPathAvailable(expected)) expected = static_cast<SimdPath>(static_cast<int>(expected) - 1);
        EXPECT_EQ(dxt::CappedSimdPath(cap), expected) << cap;
    }
}

TEST(SimdPath, BestPathReadsTheVariableOnce) {
    // In a child, so that this process's own choice stays untouched.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Has to precede the first BestSimdPath call. The child inherits the memory of its parent,
        // so a choice made before the fork would be carried over and could make pinned false.
        setenv("TEXKILN_SIMD_PATH", "scalar", 1);
        const bool pinned = dxt::BestSimdPath() == dxt::SimdPath::kScalar;
        setenv("TEXKILN_SIMD_PATH", "avx512", 1);
        // The verdict travels in the exit status, since a failed EXPECT in the child would not
        // reach the parent. _exit ends the child here without running exit handlers or flushing
        // stdio buffers copied from the parent.
        _exit(pinned && dxt::BestSimdPath() == dxt::SimdPath::kScalar ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ParallelRanges, CoverTheRangeOnceInRangesOfAtLeastTheGrain) {
    struct Case {
        int threads;
        int64_t count, grain;
    };
    // Covers fewer items than threads (5 for 7), a count just short of two grains (19 with grain
    // 10), an empty range, and a large count with grain 1.
    for (const Case& c : {Case{1, 1000, 10}, Case{2, 1000, 10}, Case{7, 1000, 10}, Case{7, 5, 1}, Case{7, 19, 10},
                          Case{7, 0, 1}, Case{3, 100000, 1}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.count));
        // Lasts for one pass of the loop, so the next case starts from a fresh scope.
        platform::ImageThreads scope(c.threads);
        EXPECT_EQ(platform::ThreadsOfThisImage(), c.threads);
        std::vector<int> seen(static_cast<size_t>(c.count), 0);
        std::mutex mutex;
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::set<std::thread::id> ids;
        platform::ParallelRanges(c.count, c.grain, [&](int64_t begin, int64_t end) {
            // Done outside the lock because ranges must not overlap, so no two threads should
            // touch the same element. The vector and the set below are shared and need the mutex.
            for (int64_t i = begin; i < end; ++i) ++seen[static_cast<size_t>(i)];
            std::lock_guard lock(mutex);
            ranges.emplace_back(begin, end);
            ids.insert(std::this_thread::get_id());
        });
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
        for (const auto& [begin, end] : ranges) {
            // Only the range that ends at the count may be shorter than the grain, as it takes
            // what is left over.
            EXPECT_TRUE(end - begin >= c.grain || end == c.count) << begin << ".." << end;
        }
        EXPECT_LE(ids.size(), static_cast<size_t>(c.threads));
        // 19 items with grain 10 cannot give two full ranges, so one call takes them all. With a
        // count of 0 the body is not called.
        if (c.count < 2 * c.grain) {
            EXPECT_EQ(ranges.size(), c.count > 0 ? 1u : 0u) << "too little to split";
        }
    }
}

TEST(ParallelRanges, OutsideAScopeOrInsideABodyTheCallerRunsItAll) {
    EXPECT_EQ(platform::ThreadsOfThisImage(), 1);
    int calls = 0;
    platform::ParallelRanges(1000, 1, [&](int64_t begin, int64_t end) {
        // A plain int is enough, as the body is expected to run once, on the calling thread. The
        // counter further down is atomic because outer bodies may run on several threads.
        ++calls;
        EXPECT_EQ(begin, 0);
        EXPECT_EQ(end, 1000);
    });
    EXPECT_EQ(calls, 1);
    platform::ImageThreads scope(4);
    std::atomic<int> inner{0};
    platform::ParallelRanges(8, 1, [&](int64_t, int64_t) {
        const std::thread::id outer = std::this_thread::get_id();
        platform::ParallelRanges(100, 1, [&](int64_t begin, int64_t end) {
            // A nested call must stay on the thread of its outer body and take all 100 items in
            // one range, even though the scope allows 4 threads.
            EXPECT_EQ(std::this_thread::get_id(), outer);
            EXPECT_EQ(end - begin, 100);
            ++inner;
        });
    });
    // Each outer body adds one whatever its range, so 8 also fixes how the outer call splits: 8
    // items with grain 1 arrive as 8 ranges of one item, more than the 4 threads. A coarser split
    // would fail here.
    EXPECT_EQ(inner.load(), 8);
}
