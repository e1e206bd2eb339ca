// The DDS writer: its header fields for worked examples, its level sizes, that a file with levels
// missing, extra or of the wrong size never replaces a good one, and that an image's result lists
// the copy after its texture.
#include "texfile/dds_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pipeline/load_and_build.h"
#include "tests/support/fixture_images.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::FolderNames;
using testsupport::ReadBytes;
using testsupport::TempDir;

namespace {

// Reads a little-endian word: the bytes 07 10 0A 00 give 0x000A1007. at() throws on a file that is
// too short, which fails the test instead of reading past the end. Each byte is widened before its
// shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t LE32(const std::vector<unsigned char>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(at + 2)) << 16 | static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

// Writes every level with recognisable bytes; false if the commit fails.
bool WriteDds(const std::string& path, const DdsDescription& dds) {
    DdsFileWriter writer;
    std::string folder;
    if (writer.Open(path, &folder) != DdsFileWriter::OpenResult::Ok) return false;
    // The results of the header and level calls are not looked at: a mistake in either has to show
    // in Commit, which BadFilesNeverReplaceAGoodOne tests.
    writer.WriteHeader(dds);
    for (int32_t i = 0; i < dds.levelCount; ++i) {
        // Level i is filled with 0xA0 + i, so the first byte after the header and the last byte of
        // the file tell which levels stand there.
        const std::vector<uint8_t> blocks(DdsLevelBytes(dds, i), static_cast<uint8_t>(0xA0 + i));
        writer.WriteLevel(blocks.data(), blocks.size());
    }
    return writer.Commit();
}

TEST(DdsFile, HeaderOfWorkedExamples) {
    struct Example {
        DdsDescription dds;
        uint32_t flags, linearSize, caps;
        const char* fourCC;
        size_t fileBytes;
    };
    // With more than one level, flags gain 0x20000 (a level count is given) and caps gain
    // 0x00400008 (mipmaps, complex). The linear size is that of level 0 alone. For 12x20 in DXT5
    // it is 3 x 5 blocks of 16 bytes, 240; then 6x10 takes 2 x 3 blocks, 96 bytes, and 3x5 takes 1
    // x 2 blocks, 32 bytes.
    const Example examples[] = {
        // type w  h  levels    flags    linear  caps       fourCC  file: header + levels
        {{1, 8, 8, 2}, 0x000A1007, 32, 0x00401008, "DXT1", 128 + 32 + 8},
        {{3, 16, 8, 2}, 0x000A1007, 128, 0x00401008, "DXT3", 128 + 128 + 32},
        {{5, 4, 4, 1}, 0x00081007, 16, 0x00001000, "DXT5", 128 + 16},
        {{5, 12, 20, 3}, 0x000A1007, 240, 0x00401008, "DXT5", 128 + 240 + 96 + 32},  // 12x20, 6x10, 3x5
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.fourCC);
        TempDir dir;
        ASSERT_TRUE(WriteDds(dir / "t.dds", e.dds));
        const auto bytes = ReadBytes(dir / "t.dds");
        // Stops here on a wrong size, because the iterators below are not range-checked.
        ASSERT_EQ(bytes.size(), e.fileBytes);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DDS ");
        // The header's own size leaves out the four bytes of "DDS " before it, hence 124 here and
        // 128 in the file sizes.
        EXPECT_EQ(LE32(bytes, 4), 124u);
        EXPECT_EQ(LE32(bytes, 8), e.flags);
        // Height comes before width in the header. The examples that are not square would show the
        // two swapped.
        EXPECT_EQ(LE32(bytes, 12), static_cast<uint32_t>(e.dds.height));
        EXPECT_EQ(LE32(bytes, 16), static_cast<uint32_t>(e.dds.width));
        EXPECT_EQ(LE32(bytes, 20), e.linearSize);
        EXPECT_EQ(LE32(bytes, 24), 0u) << "depth";
        EXPECT_EQ(LE32(bytes, 28), static_cast<uint32_t>(e.dds.levelCount));
        for (size_t at = 32; at < 76; at += 4) EXPECT_EQ(LE32(bytes, at), 0u) << "reserved at " << at;
        EXPECT_EQ(LE32(bytes, 76), 32u) << "pixel format size";
        EXPECT_EQ(LE32(bytes, 80), 0x4u) << "four-character code only";
        EXPECT_EQ(std::string(bytes.begin() + 84, bytes.begin() + 88), e.fourCC);
        for (size_t at = 88; at < 108; at += 4) EXPECT_EQ(LE32(bytes, at), 0u) << "bit count and masks";
        EXPECT_EQ(LE32(bytes, 108), e.caps);
        for (size_t at = 112; at < 128; at += 4) EXPECT_EQ(LE32(bytes, at), 0u) << "caps 2 to 4, reserved";
        EXPECT_EQ(bytes[128], 0xA0) << "level 0 follows the header";
        // The last byte belongs to the smallest level: 0xA2 for the example with three levels.
        EXPECT_EQ(bytes.back(), 0xA0 + e.dds.levelCount - 1);
    }
}

// The DX10 form: "DX10" as the code, then DDS_HEADER_DXT10 (format, TEXTURE2D, misc 0, array
// size 1, alpha mode 0), then the levels, whose blocks are 8 bytes for BC1 and BC4, else 16.
TEST(DdsFile, Dx10HeaderOfWorkedExamples) {
    struct Example {
        DdsDescription dds;
        uint32_t linearSize;
        size_t fileBytes;
        const char* name;
    };
    // The type is 0 in these examples, and the DXGI format alone picks the block size. The headers
    // take 128 + 20 = 148 bytes. BC4 at 12x20 has 15 blocks of 8 bytes, 120, half of what DXT5
    // needs for the same sides. The 1x1 image still fills one whole block of 16 bytes.
    const Example examples[] = {
        // DXGI format                       w   h  levels            linear  file: headers + levels       name
        {{0, 8, 8, 2, DxgiFormat::kBc1Srgb}, 32, 148 + 32 + 8, "BC1_UNORM_SRGB"},
        {{0, 16, 8, 2, DxgiFormat::kBc2}, 128, 148 + 128 + 32, "BC2_UNORM"},
        {{0, 4, 4, 1, DxgiFormat::kBc3Srgb}, 16, 148 + 16, "BC3_UNORM_SRGB"},
        {{0, 12, 20, 3, DxgiFormat::kBc4}, 120, 148 + 120 + 48 + 16, "BC4_UNORM"},
        {{0, 1, 1, 1, DxgiFormat::kBc5}, 16, 148 + 16, "BC5_UNORM"},
        {{0, 64, 32, 4, DxgiFormat::kBc7Srgb}, 2048, 148 + 2048 + 512 + 128 + 32, "BC7_UNORM_SRGB"},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(DxgiFormatName(e.dds.dxgiFormat), std::string(e.name));
        TempDir dir;
        ASSERT_TRUE(WriteDds(dir / "t.dds", e.dds));
        const auto bytes = ReadBytes(dir / "t.dds");
        ASSERT_EQ(bytes.size(), e.fileBytes);
        EXPECT_EQ(LE32(bytes, 20), e.linearSize);
        EXPECT_EQ(LE32(bytes, 28), static_cast<uint32_t>(e.dds.levelCount));
        EXPECT_EQ(LE32(bytes, 80), 0x4u);
        EXPECT_EQ(std::string(bytes.begin() + 84, bytes.begin() + 88), "DX10");
        EXPECT_EQ(LE32(bytes, 128), static_cast<uint32_t>(e.dds.dxgiFormat));
        EXPECT_EQ(LE32(bytes, 132), 3u);
        EXPECT_EQ(LE32(bytes, 136), 0u);
        EXPECT_EQ(LE32(bytes, 140), 1u);
        EXPECT_EQ(LE32(bytes, 144), 0u);
        EXPECT_EQ(bytes[148], 0xA0) << "level 0 follows the DX10 header";

        // Reads the same bytes back, so writer and reader are held against each other. The level
        // sizes below come from DdsLevelBytes, which WriteDds used too; the independent check on
        // them is fileBytes above.
        DdsContents back;
        std::string error;
        ASSERT_TRUE(ParseDdsFile(bytes.data(), bytes.size(), &back, &error)) << error;
        EXPECT_EQ(back.dds.dxgiFormat, e.dds.dxgiFormat);
        EXPECT_EQ(back.dds.width, e.dds.width);
        EXPECT_EQ(back.dds.height, e.dds.height);
        // Must stop on a wrong count, since the loop below indexes levels without a range check.
        ASSERT_EQ(back.levels.size(), static_cast<size_t>(e.dds.levelCount));
        for (int32_t i = 0; i < e.dds.levelCount; ++i) EXPECT_EQ(back.levels[static_cast<size_t>(i)].size(), DdsLevelBytes(e.dds, i));
    }
}

// What the reader refuses of a DX10 file, each named; a classic file reads as before.
TEST(DdsFile, ReaderRefusesWhatItCannotShow) {
    TempDir dir;
    ASSERT_TRUE(WriteDds(dir / "bc7.dds", {0, 8, 8, 2, DxgiFormat::kBc7}));
    ASSERT_TRUE(WriteDds(dir / "dxt5.dds", {5, 8, 8, 2}));
    const auto good = ReadBytes(dir / "bc7.dds");
    // Returns a copy of the good BC7 file with one little-endian word replaced, so a refusal can
    // only come from that field. The value 95, for example, is stored as 5F 00 00 00.
    const auto patched = [&](size_t at, uint32_t value) {
        auto bytes = good;
        for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
        return bytes;
    };
    // The offsets are those checked in Dx10HeaderOfWorkedExamples: 84 the code, 128 the format,
    // 132 the dimension, 140 the array size. A cut at 140 leaves 12 of the 20 bytes of the DX10
    // header. The 8x8 file holds levels of 64 and 16 bytes, so dropping its last byte leaves 15
    // for level 1.
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* error;
    } cases[] = {
        {"BC6H", patched(128, 95), "DXGI format 95 is none of BC1, BC2, BC3, BC4, BC5 or BC7"},
        {"a volume", patched(132, 4), "not a single two-dimensional texture (resource dimension 4, array size 1)"},
        {"an array", patched(140, 6), "not a single two-dimensional texture (resource dimension 3, array size 6)"},
        {"cut in the DX10 header", std::vector<unsigned char>(good.begin(), good.begin() + 140), "DX10 header cut short"},
        {"a level short", std::vector<unsigned char>(good.begin(), good.end() - 1), "level 1 needs 16 bytes, 15 left"},
        {"another code", patched(84, 0x31495441), "pixel format is not DXT1, DXT3, DXT5 or DX10"},  // ATI1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DdsContents out;
        std::string error;
        EXPECT_FALSE(ParseDdsFile(c.bytes.data(), c.bytes.size(), &out, &error));
        // The whole text is compared, so rewording a message in the reader means changing it here
        // too.
        EXPECT_EQ(error, c.error);
    }
    const auto classic = ReadBytes(dir / "dxt5.dds");
    DdsContents out;
    std::string error;
    ASSERT_TRUE(ParseDdsFile(classic.data(), classic.size(), &out, &error)) << error;
    // A classic file is told apart by kNone as its DXGI format, and its dxtType then says which
    // DXT it is.
    EXPECT_EQ(out.dds.dxgiFormat, DxgiFormat::kNone);
    EXPECT_EQ(out.dds.dxtType, 5);
}

TEST(DdsFile, LevelBytesRoundUpToWholeBlocks) {
    // Each side is halved once per level, then rounded up to blocks of 4. 256x128 is 64 x 32
    // blocks of 8 bytes; its level 5 is 8x4, which is 2 x 1 blocks. The last line asks for level 3
    // of a file with one level: the level count does not limit the answer, and 4 halved three
    // times stays at 1.
    EXPECT_EQ(DdsLevelBytes({1, 256, 128, 6}, 0), 64u * 32 * 8);
    EXPECT_EQ(DdsLevelBytes({5, 256, 128, 6}, 5), 2u * 1 * 16);  // 8 x 4
    EXPECT_EQ(DdsLevelBytes({3, 12, 20, 3}, 2), 1u * 2 * 16);    // 3 x 5
    EXPECT_EQ(DdsLevelBytes({1, 4, 4, 1}, 3), 8u);               // sides stop at 1
}

TEST(DdsFileWriter, BadFilesNeverReplaceAGoodOne) {
    const DdsDescription good{5, 16, 16, 3};
    struct Case {
        const char* name;
        DdsDescription header;
        int levels;           // levels written, each of its right size unless wrongLevel
        int wrongLevel = -1;  // this level one byte short
        bool secondHeader = false;
    };
    // The good description has levels of 16x16, 8x8 and 4x4, which are 256, 64 and 16 bytes in
    // DXT5. Each case breaks one thing; where the header itself is at fault, the levels still get
    // these sizes.
    const Case cases[] = {
        {"a level short", good, 2},
        {"a level too many", good, 4},
        {"a level of the wrong size", good, 3, 1},
        {"no header", good, 0},
        {"type 2", {2, 16, 16, 3}, 3},
        {"a DXGI format not of ours", {5, 16, 16, 3, static_cast<DxgiFormat>(95)}, 3},
        {"no levels promised", {1, 16, 16, 0}, 0},
        {"header twice", good, 3, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "t.dds";
        // The file already in place is DXT1 at 8x8, unlike what any case writes, so even a partial
        // replacement would change its bytes.
        ASSERT_TRUE(WriteDds(path, DdsDescription{1, 8, 8, 2}));
        const auto before = ReadBytes(path);
        {
            DdsFileWriter writer;
            std::string folder;
            ASSERT_EQ(writer.Open(path, &folder), DdsFileWriter::OpenResult::Ok);
            // Two cases write no levels. "no header" promises three, so the header is skipped; "no
            // levels promised" has a count of 0, so its header is still written and is what Commit
            // must refuse.
            if (c.levels > 0 || c.header.levelCount == 0) writer.WriteHeader(c.header);
            if (c.secondHeader) writer.WriteHeader(c.header);
            for (int i = 0; i < c.levels; ++i) {
                // A fourth level takes the size of the third, 16 bytes, so only its being there is
                // wrong. In the wrong-size case level 1 gets 63 bytes instead of 64.
                const size_t size = DdsLevelBytes(good, std::min(i, 2)) - (i == c.wrongLevel ? 1 : 0);
                const std::vector<uint8_t> blocks(size, 0x55);
                writer.WriteLevel(blocks.data(), blocks.size());
            }
            EXPECT_FALSE(writer.Commit());
        }
        EXPECT_EQ(ReadBytes(path), before);
        // The writer's scope has ended by now, so a temporary file it left behind would be listed
        // beside t.dds.
        EXPECT_EQ(FolderNames(dir.str()), std::vector<std::string>{"t.dds"});
    }
}

TEST(DdsCopy, CountedInTheImageResultAfterTheTexture) {
    TempDir dir;
    fixtures::WriteTga(dir / "in/rock.tga", 16, 16, 3, fixtures::Checker(2));
    // DoPreview1 asks for a preview of level 1, which gives the result a file to list after the
    // DDS copy.
    testsupport::WriteFile(dir / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\nDoPreview1=yes\n");
    RunRules rules;
    ASSERT_TRUE(rules.Load(dir / "rules.cfg"));
    for (const bool writeDds : {false, true}) {
        SCOPED_TRACE(writeDds);
        ImageTask task;
        task.fullPath = dir / "in/rock.tga";
        task.relativePath = "rock.tga";
        task.baseName = "rock";
        // Each run has its own output folder, so files from the run without a copy cannot pass for
        // those of the run with one.
        task.outputPath = dir / (writeDds ? "with/rock.dxtkvn" : "without/rock.dxtkvn");
        task.writeDds = writeDds;
        const ImageResult result = LoadAndBuild(rules, task);
        EXPECT_EQ(result.outcome, ImageOutcome::Processed);
        const std::string folder = dir / (writeDds ? "with/" : "without/");
        // The order matters: the texture, then the DDS copy if asked for, then the preview.
        // Comparing whole lists also catches a copy reported when writeDds is off.
        std::vector<std::string> expected = {folder + "rock.dxtkvn"};
        if (writeDds) expected.push_back(folder + "rock.dds");
        expected.push_back(folder + "rock_mip1.tga");
        std::vector<std::string> paths;
        for (const WrittenFile& file : result.files) {
            paths.push_back(file.path);
            // file_size throws for a path that does not exist, so a listed file that was never
            // written fails the test as well.
            EXPECT_EQ(file.bytes, fs::file_size(file.path)) << file.path;
        }
        EXPECT_EQ(paths, expected);
    }
}

}  // namespace
