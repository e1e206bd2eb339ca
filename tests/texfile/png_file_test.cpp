// The PNG writer, read back by two decoders of its own: stb_image for the pixels, and zlib for the
// file's structure (each chunk's CRC, and the pixel stream's own checksum, which stb does not
// check). Sizes: one pixel, odd sides, and pictures whose rows pass a stored block's 65535 bytes.
#include "texfile/png_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "tests/e2e/stb_reader.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Reads a big-endian 32-bit number, the byte order PNG uses for lengths and CRCs. Each char goes
// through uint8_t first: where char is signed, a byte of 0x80 or more would otherwise widen to a
// negative value and set all the higher bits. The caller must make sure that at + 3 is inside the
// string.
uint32_t U32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

// The file's chunk types in order, each CRC checked; *stream receives the IDAT data inflated.
std::vector<std::string> Chunks(const std::string& file, std::vector<uint8_t>* stream, size_t expected) {
    std::vector<std::string> types;
    EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::string idat;
    // A chunk is 12 bytes around its data: length, type and CRC, 4 each. The bound therefore still
    // admits a chunk without data, which is what IEND is.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = U32(file, at);
        const std::string type = file.substr(at + 4, 4);
        const auto* typeAndData = reinterpret_cast<const Bytef*>(file.data() + at + 4);
        // The CRC covers the type and the data but not the length field, hence the start at at + 4
        // and the length + 4 bytes.
        EXPECT_EQ(U32(file, at + 8 + length), crc32(0, typeAndData, length + 4)) << type;
        // IDAT chunks are slices of one zlib stream and cannot be inflated singly, so they are
        // joined first.
        if (type == "IDAT") idat += file.substr(at + 8, length);
        types.push_back(type);
        at += 12 + length;
    }
    // The buffer has exactly the expected size: a longer stream makes uncompress fail, and a
    // shorter one shows in the size it hands back.
    stream->resize(expected);
    uLongf size = static_cast<uLongf>(expected);
    EXPECT_EQ(uncompress(stream->data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
    EXPECT_EQ(size, expected);
    return types;
}

TEST(PngFile, EveryPackingReadsBackExactly) {
    testsupport::TempDir dir;
    struct Size {
        int32_t width, height;
    };
    for (const int channels : {4, 3}) {
        for (const PngDeflate deflate : {PngDeflate::Stored, PngDeflate::Fast}) {
            for (const Size size : {Size{1, 1}, Size{3, 2}, Size{301, 7}, Size{128, 300}}) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                             std::to_string(channels) + (deflate == PngDeflate::Stored ? " stored" : " fast"));
                std::vector<uint8_t> pixels(static_cast<size_t>(size.width) * size.height * channels);
                // i * 7 alone repeats every 256 bytes, so all rows of the 128 pixel wide RGBA
                // picture (512 bytes each) would be equal and a swapped row would pass. Mixing in
                // i >> 9 changes the pattern from one such row to the next.
                for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
                const std::string path = dir / "picture.png";
                uint64_t bytes = 0;
                ASSERT_TRUE(WritePngFile(path, pixels, size.width, size.height, channels, deflate, &bytes));
                EXPECT_EQ(bytes, fs::file_size(path));

                // RGB reads back as RGBA with every alpha 255.
                std::vector<uint8_t> rgba;
                for (size_t i = 0; i < pixels.size(); i += static_cast<size_t>(channels)) {
                    rgba.insert(rgba.end(), pixels.begin() + static_cast<ptrdiff_t>(i),
                                pixels.begin() + static_cast<ptrdiff_t>(i) + channels);
                    if (channels == 3) rgba.push_back(255);
                }
                const e2e::StbPicture read = e2e::ReadRgba(path);
                EXPECT_EQ(read.width, size.width);
                EXPECT_EQ(read.height, size.height);
                EXPECT_EQ(read.rgba, rgba);

                const std::string file = testsupport::ReadFile(path);
                // The colour type is at byte 25: 8 of signature, 8 of chunk length and type, then
                // width, height and bit depth (4 + 4 + 1). 2 is RGB, 6 is RGBA.
                EXPECT_EQ(static_cast<int>(file[8 + 8 + 9]), channels == 3 ? 2 : 6) << "IHDR colour type";
                std::vector<uint8_t> rows;
                const size_t rowBytes = static_cast<size_t>(size.width) * channels;
                // Each row is preceded by its filter byte, so 3x2 in RGB inflates to (9 + 1) * 2 =
                // 20 bytes.
                const std::vector<std::string> types =
                    Chunks(file, &rows, (rowBytes + 1) * static_cast<size_t>(size.height));
                ASSERT_GE(types.size(), 3u);
                EXPECT_EQ(types.front(), "IHDR");
                EXPECT_EQ(types.back(), "IEND");
                for (size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
                for (int32_t y = 0; y < size.height; ++y) {
                    const auto row = rows.begin() + static_cast<ptrdiff_t>(y * (rowBytes + 1));
                    EXPECT_EQ(*row, 0) << "no filter";
                    EXPECT_TRUE(std::equal(row + 1, row + 1 + static_cast<ptrdiff_t>(rowBytes),
                                           pixels.begin() + static_cast<ptrdiff_t>(y * rowBytes)));
                }
            }
        }
    }
}

// An RGB picture's clear colour reads back transparent, every other pixel opaque; RGBA has none.
TEST(PngFile, ClearColourOfAnRgbPictureReadsTransparent) {
    testsupport::TempDir dir;
    const uint8_t clear[3] = {1, 7, 248};
    // The second pixel misses the clear colour by one in blue only, so a match on fewer than three
    // channels would show.
    const std::vector<uint8_t> rgb = {1, 7, 248, 1, 7, 249, 0, 0, 0, 1, 7, 248};
    ASSERT_TRUE(WritePngFile(dir / "rgb.png", rgb, 2, 2, 3, PngDeflate::Stored, nullptr, clear));
    EXPECT_EQ(e2e::ReadRgba(dir / "rgb.png").rgba,
              (std::vector<uint8_t>{1, 7, 248, 0, 1, 7, 249, 255, 0, 0, 0, 255, 1, 7, 248, 0}));
    // The first pixel equals the clear colour yet must keep alpha 255, and the second must keep
    // its own alpha 0.
    const std::vector<uint8_t> rgba = {1, 7, 248, 255, 9, 9, 9, 0};
    ASSERT_TRUE(WritePngFile(dir / "rgba.png", rgba, 2, 1, 4, PngDeflate::Stored, nullptr, clear));
    EXPECT_EQ(e2e::ReadRgba(dir / "rgba.png").rgba, rgba);
}

TEST(PngFile, TooFewPixelsOrNoFolderWritesNothing) {
    testsupport::TempDir dir;
    // 63 bytes, one short of a 4x4 RGBA picture.
    const std::vector<uint8_t> rgba(4 * 4 * 4 - 1, 7);
    EXPECT_FALSE(WritePngFile(dir / "short.png", rgba, 4, 4, 4, PngDeflate::Fast));
    EXPECT_FALSE(WritePngFile(dir / "empty.png", rgba, 0, 4, 4, PngDeflate::Stored));
    // Two channels would need just 32 bytes, so here the channel count is the reason to refuse,
    // not the buffer.
    EXPECT_FALSE(WritePngFile(dir / "two.png", rgba, 4, 4, 2, PngDeflate::Stored));
    // A folder holds the target name. The 64 pixel bytes passed next are enough for 4x4, which
    // leaves the path as the cause of the failure.
    fs::create_directory(dir / "taken.png");
    EXPECT_FALSE(WritePngFile(dir / "taken.png", std::vector<uint8_t>(64, 1), 4, 4, 4, PngDeflate::Stored));
    EXPECT_EQ(testsupport::FolderNames(dir.path()), (std::vector<std::string>{"taken.png"}));
}

}  // namespace
