// The source index believes a record only while the file's device, inode, size and both times are
// what the record says, and ignores lines that are torn or fail their check value; it records a
// file only once its times have settled, keeps facts per image libraries, and rewrites a file that
// is mostly stale lines. Records are written here by hand as another process would have left them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "store/digest.h"
#include "pipeline/cache/image_cache.h"
#include "pipeline/cache/source_index.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kLibraries = "devil=181 png=10640";
const std::string kFake = std::string(64, 'a');

// A record line of the index file: its fields, a space, FNV-1a 64 of everything before, a line feed.
std::string Sealed(const std::string& fields) {
    const std::string text = fields + " ";
    uint64_t h = 1469598103934665603ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    char check[17];
    std::snprintf(check, sizeof check, "%016llx", static_cast<unsigned long long>(h));
    return text + check + "\n";
}

// The last digit of the check value changed.
std::string Flipped(std::string line) {
    char& digit = line[line.size() - 2];
    digit = digit == '0' ? '1' : '0';
    return line;
}

std::string FileRecord(const SourceStat& s, const std::string& digest) {
    return "F1 " + std::to_string(s.device) + " " + std::to_string(s.inode) + " " + std::to_string(s.size) + " " +
           std::to_string(s.modifiedNs) + " " + std::to_string(s.changedNs) + " " + digest;
}

struct Answer {
    bool ok = false;
    std::string digest;
    bool trusted = false;
};

Answer DigestOf(const std::string& index, const std::string& path) {
    SourceIndex reader(index, kLibraries);
    Answer answer;
    SourceStat stat;
    answer.ok = reader.Digest(path, &answer.digest, &stat, &answer.trusted);
    return answer;
}

std::string TrueDigest(const std::string& path) {
    std::string digest;
    EXPECT_TRUE(Sha256OfFile(path, &digest));
    return digest;
}

void SetTimes(const std::string& path, const SourceStat& s) {
    const timespec times[2] = {{s.modifiedNs / 1'000'000'000, s.modifiedNs % 1'000'000'000},
                               {s.modifiedNs / 1'000'000'000, s.modifiedNs % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SourceIndex, ARecordHoldsOnlyWhileTheFileIsWhatItSays) {
    testsupport::TempDir t;
    const std::string source = t / "oak.tga";
    testsupport::WriteFile(source, "original bytes");
    SourceStat seen;
    ASSERT_TRUE(StatSource(source, &seen));
    const std::string record = FileRecord(seen, kFake);
    const struct {
        const char* what;
        std::string lines;
        bool believed;
    } cases[] = {
        {"a record of the file as it is", Sealed(record), true},
        {"the last record of a file counts", Sealed(FileRecord(seen, std::string(64, 'b'))) + Sealed(record), true},
        {"a torn record", Sealed(record).substr(0, Sealed(record).size() - 1), false},
        {"a record cut before its check value", record + "\n", false},
        {"a record whose check value fails", Flipped(Sealed(record)), false},
        {"another size", Sealed(FileRecord({seen.device, seen.inode, seen.size + 1, seen.modifiedNs, seen.changedNs}, kFake)), false},
        {"another change time", Sealed(FileRecord({seen.device, seen.inode, seen.size, seen.modifiedNs, seen.changedNs + 1}, kFake)), false},
        {"another inode", Sealed(FileRecord({seen.device, seen.inode + 1, seen.size, seen.modifiedNs, seen.changedNs}, kFake)), false},
        {"a digest that is not one", Sealed(FileRecord(seen, std::string(64, 'A'))), false},
        {"a foreign line", "F2 1 2 3\n" + Sealed("F1 1 2"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string index = t / "index";
        testsupport::WriteFile(index, c.lines);
        const Answer answer = DigestOf(index, source);
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.digest, c.believed ? kFake : TrueDigest(source));
        EXPECT_EQ(answer.trusted, c.believed) << "the file was written just now: its times have not settled";
    }

    // Rewritten to the same size with its modification time put back: the change time moved.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    testsupport::WriteFile(source, "changed! bytes");
    SetTimes(source, seen);
    SourceStat now;
    ASSERT_TRUE(StatSource(source, &now));
    ASSERT_EQ(now.size, seen.size);
    ASSERT_EQ(now.modifiedNs, seen.modifiedNs);
    testsupport::WriteFile(t / "index", Sealed(record));
    EXPECT_EQ(DigestOf(t / "index", source).digest, TrueDigest(source));
    EXPECT_FALSE(SameSource(source, seen));
    EXPECT_TRUE(SameSource(source, now));

    // A file that cannot be looked at as a file is read as before, or is no source at all.
    EXPECT_FALSE(DigestOf(t / "index", t / "missing.tga").ok);
    EXPECT_FALSE(DigestOf(t / "index", t.str()).ok);
}

TEST(SourceIndex, RecordsFilesWhoseTimesHaveSettledAndTheirFacts) {
    testsupport::TempDir t;
    const std::string settled = t / "settled.png";
    testsupport::WriteFile(settled, "settled bytes");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const std::string fresh = t / "fresh.png";
    testsupport::WriteFile(fresh, "fresh bytes");
    const std::string index = t / "cache/index";  // its folder is made

    const Answer first = DigestOf(index, settled);
    EXPECT_EQ(first.digest, TrueDigest(settled));
    EXPECT_TRUE(first.trusted);
    const Answer young = DigestOf(index, fresh);
    EXPECT_EQ(young.digest, TrueDigest(fresh));
    EXPECT_FALSE(young.trusted);
    const std::string text = testsupport::ReadFile(index);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "only the settled file is recorded:\n" << text;
    const Answer again = DigestOf(index, settled);
    EXPECT_EQ(again.digest, first.digest);
    EXPECT_TRUE(again.trusted);
    EXPECT_EQ(testsupport::ReadFile(index), text) << "a record that holds is not written again";

    // Moved: another change time, so read and recorded anew.
    fs::rename(settled, t / "moved.png");
    EXPECT_EQ(DigestOf(index, t / "moved.png").digest, first.digest);
    EXPECT_FALSE(DigestOf(index, t / "moved.png").trusted);

    const SourceFacts facts{512, 256};
    SourceIndex(index, kLibraries).RememberFacts(first.digest, facts);
    SourceFacts found;
    EXPECT_TRUE(SourceIndex(index, kLibraries).FindFacts(first.digest, &found));
    EXPECT_EQ(found.width, 512);
    EXPECT_EQ(found.height, 256);
    EXPECT_FALSE(SourceIndex(index, kLibraries + " tiff=4.5").FindFacts(first.digest, &found))
        << "other decoders may find another size";
    EXPECT_FALSE(SourceIndex(index, kLibraries).FindFacts(young.digest, &found));
}

TEST(SourceIndex, AFileOfMostlyStaleLinesIsRewritten) {
    testsupport::TempDir t;
    const std::string source = t / "oak.tga";
    testsupport::WriteFile(source, "oak");
    SourceStat seen;
    ASSERT_TRUE(StatSource(source, &seen));
    std::string lines;
    for (int i = 0; i < 400; ++i) lines += Sealed(FileRecord(seen, std::string(64, "0123456789abcdef"[i % 16])));
    lines += Sealed(FileRecord(seen, kFake));
    const std::string index = t / "index";
    testsupport::WriteFile(index, lines);
    EXPECT_EQ(DigestOf(index, source).digest, kFake);
    EXPECT_EQ(testsupport::ReadFile(index), Sealed(FileRecord(seen, kFake)));
    EXPECT_EQ(DigestOf(index, source).digest, kFake);
    for (const auto& e : fs::directory_iterator(t.path())) {
        EXPECT_TRUE(e.path().filename() == "oak.tga" || e.path().filename() == "index") << e.path();
    }
}

// What a build checks before it stores its texture under the source's digest: any write since the
// source was read, by its settled state, or by its bytes where its times are too young to tell.
TEST(SourceIndex, TheCheckAfterABuildSeesAnyWrite) {
    testsupport::TempDir t;
    for (const char* round : {"plain", "indexed"}) testsupport::WriteFile(t / (std::string(round) + "-settled.tga"), "settled bytes");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with an index" : "without an index");
        const std::string settled = t / (indexed ? "indexed-settled.tga" : "plain-settled.tga");
        const std::string young = t / (indexed ? "indexed-young.tga" : "plain-young.tga");
        testsupport::WriteFile(young, "young bytes!!");
        CacheSettings settings;
        settings.location = t / "cache";
        if (indexed) settings.indexPath = t / "index";
        ImageCache cache(settings);
        for (const std::string& path : {settled, young}) {
            SCOPED_TRACE(path);
            ImageCache::SourceRead read;
            ASSERT_TRUE(cache.ReadSource(path, &read));
            EXPECT_EQ(read.digest, TrueDigest(path));
            EXPECT_EQ(read.statStands, path == settled);
            EXPECT_TRUE(cache.SourceUnchanged(path, read));
            const std::string bytes = testsupport::ReadFile(path);
            SourceStat before;
            ASSERT_TRUE(StatSource(path, &before));
            // Other bytes of the same size, the modification time put back.
            std::string other = bytes;
            other[0] = static_cast<char>(other[0] ^ 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            testsupport::WriteFile(path, other);
            SetTimes(path, before);
            EXPECT_FALSE(cache.SourceUnchanged(path, read));
            // The old bytes back: a settled file's state has still moved; a young one is hashed.
            testsupport::WriteFile(path, bytes);
            SetTimes(path, before);
            EXPECT_EQ(cache.SourceUnchanged(path, read), path == young);
        }
    }
}

}  // namespace
