/*
 * Writes block-compressed textures through TextureFileWriter and checks them both as raw bytes and
 * through ReadTextureFile and ParseTextureFile. A file is a 24 byte header followed by one record
 * per level, each a little-endian 32-bit byte count and then the blocks. The writer is driven as
 * Open, WriteHeader, WriteLevel for each level in turn, then Commit; the tests look for write
 * errors in Commit's result, not after each call. The remaining tests disturb that sequence, the
 * folder or the space for the file, and check that an earlier texture survives byte for byte and
 * that no stray name is left in the folder.
 */
#include "texfile/texture_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "encoder/encode_dxt.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::FolderNames;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Sides are rounded up to whole 4x4 blocks, of 8 bytes for type 1 and 16 for the others. 6x5 in
// type 5 is 2 * 2 blocks, 64 bytes; its next level, 3x2, still takes one whole block of 16.
size_t BlockBytes(int32_t w, int32_t h, int32_t type) {
    return static_cast<size_t>((w + 3) / 4) * static_cast<size_t>((h + 3) / 4) * (type == 1 ? 8u : 16u);
}

// Recognisable block bytes per level, so a record swapped or cut shows in the comparison.
std::vector<uint8_t> LevelData(int level, size_t size) {
    std::vector<uint8_t> data(size);
    // Level 0 starts 0, 7, 14 and level 1 starts 37, 44, 51, so the first byte already tells the
    // levels apart.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(level * 37 + i * 7);
    return data;
}

// Takes width before height, the reverse of their order in the file. Only three colour bytes are
// set here, while the layout tests expect 0xFF as the fourth one on disk. Nothing is validated, so
// tests can also ask for headers that do not fit their records.
TextureFileHeader MakeHeader(int32_t type, int32_t w, int32_t h, int32_t levels) {
    TextureFileHeader header;
    header.dxtType = type;
    header.averageColour[0] = 0x12;
    header.averageColour[1] = 0x34;
    header.averageColour[2] = 0x56;
    header.levelCount = levels;
    header.baseHeight = h;
    header.baseWidth = w;
    return header;
}

// Writes a whole texture through the writer; false if any step fails.
bool WriteTexture(const std::string& path, const TextureFileHeader& header) {
    TextureFileWriter writer;
    std::string folder;
    if (writer.Open(path, &folder) != TextureFileWriter::OpenResult::Ok) return false;
    writer.WriteHeader(header);
    // The sides are shifted without a lower limit of 1, and a side that reached 0 would give a
    // record of no bytes. The headers used here stop before that: 256x256 with 7 levels ends at
    // 4x4, and 1024x8 with 2 levels ends at 512x4.
    for (int i = 0; i < header.levelCount; ++i) {
        const auto data = LevelData(i, BlockBytes(header.baseWidth >> i, header.baseHeight >> i, header.dxtType));
        writer.WriteLevel(data.data(), static_cast<int32_t>(data.size()));
    }
    return writer.Commit();
}

// The bytes promote to int, in which the first three shifts fit. The top byte is cast first
// because 0x80 or more shifted by 24 would run into the sign bit.
uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

TEST(TextureFile, LayoutOfWorkedExamples) {
    struct Case {
        const char* name;
        int32_t type, width, height, levels;
        size_t fileSize;
        std::vector<uint32_t> recordSizes;
    };
    // The sizes are written out rather than computed with BlockBytes, so an error in that helper
    // cannot hide itself. For 256 DXT1 the blocks add up to 43688 bytes; with 7 counts of 4 bytes
    // and the 24 byte header that makes 43740. In the examples with several levels, the last one
    // is the first whose shorter side is 4 or less.
    const Case cases[] = {
        // name             type  w     h    levels  file bytes  record sizes
        {"256 DXT1", 1, 256, 256, 7, 43740, {32768, 8192, 2048, 512, 128, 32, 8}},
        {"256 DXT5", 5, 256, 256, 7, 87428, {65536, 16384, 4096, 1024, 256, 64, 16}},
        {"256 DXT3", 3, 256, 256, 7, 87428, {65536, 16384, 4096, 1024, 256, 64, 16}},
        {"NumMips 1", 1, 256, 256, 1, 24 + 4 + 32768, {32768}},
        {"256x64", 1, 256, 64, 5, 24 + 5 * 4 + 8192 + 2048 + 512 + 128 + 32, {8192, 2048, 512, 128, 32}},
        {"4x4 DXT1", 1, 4, 4, 1, 24 + 4 + 8, {8}},
        {"4x4 DXT5", 5, 4, 4, 1, 24 + 4 + 16, {16}},
        {"1024x8", 1, 1024, 8, 2, 24 + 8 + 4096 + 1024, {4096, 1024}},
        {"partial blocks 6x5", 5, 6, 5, 2, 24 + 8 + 64 + 16, {64, 16}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "t.dxtkvn";
        const TextureFileHeader header = MakeHeader(c.type, c.width, c.height, c.levels);
        ASSERT_TRUE(WriteTexture(path, header));
        const auto bytes = ReadBytes(path);
        ASSERT_EQ(bytes.size(), c.fileSize);

        const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 24);
        std::vector<uint8_t> expected = {0x21, 0x48, 0x53, 0x47, static_cast<uint8_t>(c.type), 0, 0, 0,
                                         0x12, 0x34, 0x56, 0xFF, static_cast<uint8_t>(c.levels), 0, 0, 0};
        // Height comes before width, low byte first. The rows that are not square, such as 256x64,
        // would expose a swap.
        for (int32_t v : {c.height, c.width}) {
            for (int s = 0; s < 32; s += 8) expected.push_back(static_cast<uint8_t>(v >> s));
        }
        EXPECT_EQ(head, expected);

        // Walks the records by their expected sizes: each starts right where the one before ends,
        // with no padding. The count is an ASSERT because after a wrong one the offset of the next
        // record would mean nothing. As the file size was checked above, the last record also has
        // to end the file.
        size_t at = 24;
        for (size_t i = 0; i < c.recordSizes.size(); ++i) {
            ASSERT_EQ(LE32(bytes, at), c.recordSizes[i]) << "level " << i;
            const auto data = LevelData(static_cast<int>(i), c.recordSizes[i]);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + at + 4)) << "level " << i;
            at += 4 + c.recordSizes[i];
        }

        TextureFileContents contents;
        std::string error;
        ASSERT_TRUE(ReadTextureFile(path, &contents, &error)) << error;
        EXPECT_EQ(contents.header.levelCount, c.levels);
        EXPECT_EQ(contents.header.baseWidth, c.width);
        EXPECT_EQ(contents.header.baseHeight, c.height);
        ASSERT_EQ(contents.levels.size(), c.recordSizes.size());
        for (size_t i = 0; i < contents.levels.size(); ++i) {
            EXPECT_EQ(contents.levels[i], LevelData(static_cast<int>(i), c.recordSizes[i]));
        }
    }
}

TEST(TextureFile, WorkedExampleGoldenBytes) {
    TempDir dir;
    ASSERT_TRUE(WriteTexture(dir / "oak.dxtkvn", MakeHeader(1, 256, 256, 7)));
    const auto bytes = ReadBytes(dir / "oak.dxtkvn");
    ASSERT_EQ(bytes.size(), 43740u);
    // The header plus the first record's count, as literals that owe nothing to the helpers. The
    // last four bytes, 00 80 00 00, are 0x8000 = 32768, the size of the 256x256 level in DXT1.
    const std::vector<uint8_t> golden = {0x21, 0x48, 0x53, 0x47, 0x01, 0x00, 0x00, 0x00, 0x12, 0x34,
                                         0x56, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                         0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 28), golden);
}

TEST(TextureFile, ReaderRejectsMalformedFiles) {
    TempDir dir;
    const std::string good = dir / "good.dxtkvn";
    ASSERT_TRUE(WriteTexture(good, MakeHeader(1, 16, 8, 2)));  // records of 64 and 16 bytes
    const auto original = ReadBytes(good);
    // The cases below rely on these offsets: type at 4, level count at 12, height at 16, width at
    // 20, first count at 24, its blocks at 28 and second count at 92.
    ASSERT_EQ(original.size(), 24u + 4 + 64 + 4 + 16);

    using Bytes = std::vector<uint8_t>;
    // Takes the bytes by value, so each case damages a copy of its own and the original stays good
    // for the next.
    const auto put32 = [](Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    const auto cut = [](Bytes b, size_t size) {
        b.resize(size);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        const char* errorPart;
    };
    Bytes trailing = original;
    trailing.push_back(0);
    // The expected word shows which check refused the file, not merely that one did. Three levels
    // are too many because the second one, 8x4, already has a side of 4. With the type changed to
    // 5, the 16x8 base level needs 8 blocks of 16 = 128 bytes, so the count of 64, right for type
    // 1, becomes wrong.
    const Case cases[] = {
        // name                     bytes                         words the error carries
        {"empty file", {}, "header"},
        {"header cut short", cut(original, 23), "header"},
        {"magic", put32(original, 0, 0x47534822), "magic"},
        {"magic byte order", put32(original, 0, 0x21485347), "magic"},
        {"type 0", put32(original, 4, 0), "DXT type"},
        {"type 2", put32(original, 4, 2), "DXT type"},
        {"type 4", put32(original, 4, 4), "DXT type"},
        {"no levels", put32(original, 12, 0), "level count"},
        {"33 levels", put32(original, 12, 33), "level count"},
        {"negative levels", put32(original, 12, 0xFFFFFFFF), "level count"},
        {"more levels than the chain", put32(original, 12, 3), "level count"},
        {"zero height", put32(original, 16, 0), "base size"},
        {"negative width", put32(original, 20, 0x80000000), "base size"},
        {"record size off by one", put32(original, 24, 63), "byte count"},
        {"record size negative", put32(original, 24, 0xFFFFFFF0), "byte count"},
        {"size of another type", put32(put32(original, 4, 5), 24, 64), "byte count"},
        {"first record cut", cut(original, 24 + 4 + 10), "left"},
        {"second count cut", cut(original, 24 + 4 + 64 + 2), "cut off"},
        {"second record missing", cut(original, 24 + 4 + 64), "cut off"},
        {"last record cut", cut(original, original.size() - 1), "left"},
        {"trailing byte", trailing, "after the last record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureFileContents contents;
        std::string error;
        // In the empty case data() may be null, so the parser has to go by the size before it
        // looks at a byte.
        EXPECT_FALSE(ParseTextureFile(c.bytes.data(), c.bytes.size(), &contents, &error));
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;

        // The same bytes again, now from disk: ReadTextureFile must add the path to its message,
        // which the parser above is never given.
        const std::string path = dir / "bad.dxtkvn";
        WriteFile(path, std::string(c.bytes.begin(), c.bytes.end()));
        error.clear();
        EXPECT_FALSE(ReadTextureFile(path, &contents, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    std::string error;
    TextureFileContents contents;
    EXPECT_FALSE(ReadTextureFile(dir / "missing.dxtkvn", &contents, &error));
    EXPECT_NE(error.find("missing.dxtkvn"), std::string::npos);
}

TEST(TextureFileWriter, CreatesMissingFoldersAndKeepsExistingOnes) {
    TempDir dir;
    WriteFile(dir / "out/keep.txt", "kept");
    std::string folder;
    {
        TextureFileWriter writer;
        ASSERT_EQ(writer.Open(dir / "out/a/b/c/t.dxtkvn", &folder), TextureFileWriter::OpenResult::Ok);
        // Open reports the folder it needed, here the whole chain a/b/c, none of which existed
        // before.
        EXPECT_EQ(folder, dir / "out/a/b/c");
    }
    // Folders made by Open stay behind when the writer is dropped without Commit; only the file
    // disappears.
    EXPECT_TRUE(fs::is_directory(dir / "out/a/b/c"));
    EXPECT_TRUE(fs::is_empty(dir / "out/a/b/c")) << "an uncommitted writer leaves nothing";
    ASSERT_TRUE(WriteTexture(dir / "out/t.dxtkvn", MakeHeader(1, 4, 4, 1)));
    EXPECT_EQ(FolderNames(dir / "out"), (std::vector<std::string>{"a", "keep.txt", "t.dxtkvn"}));
    EXPECT_EQ(testsupport::ReadFile(dir / "out/keep.txt"), "kept");
}

TEST(TextureFileWriter, FolderFailureWhenAFileIsInTheWay) {
    TempDir dir;
    WriteFile(dir / "blocker", "not a folder");
    struct Case {
        const char* name;
        std::string path, folder;
    };
    // The folder reported is the one the texture was to go into, not the part of the path that is
    // blocked: in the first row it is blocker/sub, although blocker is the file in the way.
    const Case cases[] = {
        // name                path                             folder in the message
        {"parent is a file", dir / "blocker/sub/t.dxtkvn", dir / "blocker/sub"},
        {"folder is a file", dir / "blocker/t.dxtkvn", dir / "blocker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureFileWriter writer;
        std::string folder;
        EXPECT_EQ(writer.Open(c.path, &folder), TextureFileWriter::OpenResult::FolderFailed);
        EXPECT_EQ(folder, c.folder);
        // Commit must also be harmless after a failed Open: it returns false and leaves the
        // blocking file as it was.
        EXPECT_FALSE(writer.Commit());
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "blocker"), "not a folder");
}

TEST(TextureFileWriter, OldFileStaysUntilCommit) {
    TempDir dir;
    const std::string path = dir / "t.dxtkvn";
    // The old texture takes 24 + 4 + 32 + 4 + 8 = 72 bytes and the new one 44, so the size alone
    // tells which of them is in place.
    ASSERT_TRUE(WriteTexture(path, MakeHeader(1, 8, 8, 2)));
    const auto before = ReadBytes(path);

    TextureFileWriter writer;
    std::string folder;
    ASSERT_EQ(writer.Open(path, &folder), TextureFileWriter::OpenResult::Ok);
    writer.WriteHeader(MakeHeader(5, 4, 4, 1));
    const auto data = LevelData(0, 16);
    writer.WriteLevel(data.data(), 16);
    EXPECT_EQ(ReadBytes(path), before) << "the old texture is readable while the new one is written";
    EXPECT_EQ(FolderNames(dir.str()), std::vector<std::string>{"t.dxtkvn"});  // the new one has no name yet
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(ReadBytes(path).size(), 24u + 4 + 16);
    EXPECT_EQ(FolderNames(dir.str()), std::vector<std::string>{"t.dxtkvn"});
}

TEST(TextureFileWriter, FailedBuildNeverReplacesAGoodFile) {
    // Each row stops or breaks a build of a DXT5 256x256 texture over an existing good file.
    struct Case {
        const char* name;
        int levelsWritten;  // records written of the 7 the header promises
        bool commit;
        bool badRecord;     // a negative byte count among the records
    };
    // The third row writes a complete texture and still expects the old file, because only Commit
    // may put a file in place, not the destructor. The last two rows do call Commit, and it has to
    // refuse.
    const Case cases[] = {
        // name                         records  commit  bad record
        {"destroyed after the header", 0, false, false},
        {"destroyed after three levels", 3, false, false},
        {"destroyed when complete", 7, false, false},
        {"committed with a level short", 6, true, false},
        {"committed with a bad record", 7, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "t.dxtkvn";
        // The good file is DXT1 and the replacement DXT5, so any replacement would change the
        // bytes compared at the end.
        ASSERT_TRUE(WriteTexture(path, MakeHeader(1, 256, 256, 7)));
        const auto good = ReadBytes(path);
        {
            // The writer lives in an inner scope so that its destructor has run before the folder
            // is inspected.
            TextureFileWriter writer;
            std::string folder;
            ASSERT_EQ(writer.Open(path, &folder), TextureFileWriter::OpenResult::Ok);
            writer.WriteHeader(MakeHeader(5, 256, 256, 7));
            for (int i = 0; i < c.levelsWritten; ++i) {
                const auto data = LevelData(i, BlockBytes(256 >> i, 256 >> i, 5));
                // The bad count comes at level 2 and valid levels follow, so the writer has to
                // remember the failure until Commit instead of judging by the last call.
                writer.WriteLevel(data.data(), c.badRecord && i == 2 ? -1 : static_cast<int32_t>(data.size()));
            }
            if (c.commit) {
                EXPECT_FALSE(writer.Commit());
            }
        }
        EXPECT_EQ(ReadBytes(path), good);
        EXPECT_EQ(FolderNames(dir.str()), std::vector<std::string>{"t.dxtkvn"});
    }
}

TEST(TextureFileWriter, WritesInTheWrongOrderFail) {
    TempDir dir;
    const auto data = LevelData(0, 8);
    {
        TextureFileWriter writer;
        std::string folder;
        ASSERT_EQ(writer.Open(dir / "a.dxtkvn", &folder), TextureFileWriter::OpenResult::Ok);
        // The header and level that follow would be a valid file by themselves; the early record
        // must still spoil the whole build.
        writer.WriteLevel(data.data(), 8);  // before any header
        writer.WriteHeader(MakeHeader(1, 4, 4, 1));
        writer.WriteLevel(data.data(), 8);
        EXPECT_FALSE(writer.Commit());
    }
    {
        TextureFileWriter writer;
        std::string folder;
        ASSERT_EQ(writer.Open(dir / "b.dxtkvn", &folder), TextureFileWriter::OpenResult::Ok);
        writer.WriteHeader(MakeHeader(1, 4, 4, 1));
        // A second header is an error even when it is identical to the first.
        writer.WriteHeader(MakeHeader(1, 4, 4, 1));
        writer.WriteLevel(data.data(), 8);
        EXPECT_FALSE(writer.Commit());
    }
    // A writer that was never opened has nothing to commit. The check after it covers the two
    // writers above as well, whose scopes have ended.
    TextureFileWriter never;
    EXPECT_FALSE(never.Commit());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TextureFileWriter, FullDiskFailsTheCommit) {
    TempDir dir;
    const std::string path = dir / "t.dxtkvn";
    ASSERT_TRUE(WriteTexture(path, MakeHeader(1, 4, 4, 1)));
    const auto good = ReadBytes(path);

    // A file size limit stands in for a full disk: writes past it fail with EFBIG.
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process, so it has to be ignored before the limit is set; only
    // then does the write return an error the writer can see.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // can raise the soft one again afterwards. The base level alone, 32768 bytes, is well past
    // 4096.
    limit.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is kept and checked only after the limit and the signal handler are back, so that
    // they do not affect the checks or later tests.
    const bool committed = WriteTexture(path, MakeHeader(1, 256, 256, 7));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(committed);
    EXPECT_EQ(ReadBytes(path), good);
    EXPECT_EQ(FolderNames(dir.str()), std::vector<std::string>{"t.dxtkvn"});
}

TEST(TextureFileWriter, FileFailedWhenThePathCannotBeReplaced) {
    TempDir dir;
    fs::create_directory(dir / "t.dxtkvn");
    TextureFileWriter writer;
    std::string folder;
    // A folder that is already at the path is refused at Open, before any data is written, and as
    // FileFailed, since the parent folder itself is fine.
    EXPECT_EQ(writer.Open(dir / "t.dxtkvn", &folder), TextureFileWriter::OpenResult::FileFailed);
    EXPECT_EQ(FolderNames(dir.str()), std::vector<std::string>{"t.dxtkvn"});
}

TEST(TextureFileWriter, FileFailedOnReadOnlyFolderOrFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    TempDir dir;
    ASSERT_TRUE(WriteTexture(dir / "locked/t.dxtkvn", MakeHeader(1, 4, 4, 1)));
    ASSERT_TRUE(WriteTexture(dir / "open/ro.dxtkvn", MakeHeader(1, 4, 4, 1)));
    const auto good = ReadBytes(dir / "locked/t.dxtkvn");
    // Read and execute let the folder be listed and its files be opened, but without write
    // permission no entry can be added or replaced.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Replacing a file by name needs write permission on its folder, not on the file, and this
    // folder is writable. The refusal expected below therefore depends on Open heeding the mode of
    // the file itself.
    fs::permissions(dir / "open/ro.dxtkvn", fs::perms::owner_read);

    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        // name                          path
        {"existing file, folder locked", dir / "locked/t.dxtkvn"},
        {"new file, folder locked", dir / "locked/new.dxtkvn"},
        {"read-only existing file", dir / "open/ro.dxtkvn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureFileWriter writer;
        std::string folder;
        EXPECT_EQ(writer.Open(c.path, &folder), TextureFileWriter::OpenResult::FileFailed);
    }
    EXPECT_EQ(ReadBytes(dir / "locked/t.dxtkvn"), good);
    EXPECT_EQ(FolderNames(dir / "locked"), std::vector<std::string>{"t.dxtkvn"});
    EXPECT_EQ(FolderNames(dir / "open"), std::vector<std::string>{"ro.dxtkvn"});
    // Without write permission on the folder its entries could not be deleted, so it is restored
    // before the temporary folder goes. The checks above are EXPECTs, which do not return early
    // and skip this line.
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST(TextureFileWriter, NewFileHasDefaultPermissions) {
    TempDir dir;
    // The mask belongs to the whole process, so it is put back before the ASSERT can leave the
    // test. With 022, the usual 0666 for new files becomes 0644, the bits expected below; a file
    // left at 0600 would fail.
    const mode_t old = umask(022);
    const bool ok = WriteTexture(dir / "t.dxtkvn", MakeHeader(1, 4, 4, 1));
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(fs::status(dir / "t.dxtkvn").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(TextureFile, RecordsOfTheRealEncoderAreAccepted) {
    struct Case {
        const char* name;
        int32_t type, format, width, height;
    };
    const Case cases[] = {
        // name         type  encoder format  w     h
        {"DXT1 64x64", 1, kFormatDxt1, 64, 64},
        {"DXT3 24x12", 3, kFormatDxt3, 24, 12},
        {"DXT5 1024x8", 5, kFormatDxt5, 1024, 8},
        {"DXT5 6x5", 5, kFormatDxt5, 6, 5},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t levels = 1;
        // Halves until a side is 4 or less. 24x12 goes to 12x6 and 6x3 and stops with 3 levels;
        // 6x5 stops at 3x2 with 2.
        for (int32_t a = c.width, b = c.height; a > 4 && b > 4; a >>= 1, b >>= 1) ++levels;

        TextureFileWriter writer;
        std::string folder;
        ASSERT_EQ(writer.Open(dir / "t.dxtkvn", &folder), TextureFileWriter::OpenResult::Ok);
        writer.WriteHeader(MakeHeader(c.type, c.width, c.height, levels));
        for (int32_t i = 0; i < levels; ++i) {
            const int32_t w = c.width >> i, h = c.height >> i;
            std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
            for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<uint8_t>(p * 13 + i);
            EncoderSettings settings;
            settings.format = c.format;
            // Fresh for each level, because collect appends.
            std::vector<uint8_t> blocks;
            // The lambda captures nothing and gets its vector through the user pointer instead.
            // Data that comes with a null level is dropped, so blocks holds only what was
            // delivered for a level.
            const auto collect = [](const void* data, size_t n, const LevelInfo* level, void* user) {
                if (level) {
                    auto* out = static_cast<std::vector<uint8_t>*>(user);
                    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
                }
                return 0;
            };
            ASSERT_EQ(EncodeDxt(pixels.data(), w, h, w * 4, kLayoutRGBA, settings, collect, &blocks), 0);
            // For 24x12 in DXT3 the levels should be 288, 96 and 32 bytes. The reader at the end
            // checks the counts against the header by itself, so encoder, writer and reader must
            // agree on partial blocks.
            EXPECT_EQ(blocks.size(), DxtLevelBytes(w, h, c.format));
            writer.WriteLevel(blocks.data(), static_cast<int32_t>(blocks.size()));
        }
        ASSERT_TRUE(writer.Commit());
        TextureFileContents contents;
        std::string error;
        EXPECT_TRUE(ReadTextureFile(dir / "t.dxtkvn", &contents, &error)) << error;
    }
}
