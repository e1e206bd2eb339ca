/*
 * Checks the block decoder that the encoder tests measure with. Random blocks are held against
 * libsquish byte for byte, hand-worked blocks pin each palette mode, and a small level tests the
 * placing of partial blocks and the refusal of bad input. The last test uses the decoder as its
 * own judge: it reads a colour block before and after MakeFourColour and expects the same pixels.
 */
#include "encoder/dxt_decode.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cstring>
#include <random>

#include "encoder/dxt_block.h"
#include "encoder/encode_dxt.h"

namespace {

struct FormatCase {
    const char* name;
    int32_t format;
    int squishFlags;
    size_t blockBytes;
};

const FormatCase kFormats[] = {
    // name   format       squish flags    block bytes
    {"dxt1", kFormatDxt1, squish::kDxt1, 8},
    {"dxt3", kFormatDxt3, squish::kDxt3, 16},
    {"dxt5", kFormatDxt5, squish::kDxt5, 16},
};

TEST(DxtDecode, MatchesSquishOnRandomBlocks) {
    std::mt19937 rng(7);
    for (const FormatCase& f : kFormats) {
        for (int n = 0; n < 20000; ++n) {
            uint8_t block[16];
            for (auto& b : block) b = static_cast<uint8_t>(rng());
            // The colour half is the last 8 bytes of a block, so it starts at 0 for DXT1 and at 8
            // for the others. Equal ends put DXT1 in its three-colour mode, and random bytes would
            // produce them only about once in 65536 blocks.
            if (n % 4 == 0) std::memcpy(block + f.blockBytes - 8 + 2, block + f.blockBytes - 8, 2);  // equal ends
            // Equal alpha ends select the six-value palette, right at the border between the two
            // modes.
            if (n % 5 == 0 && f.format == kFormatDxt5) block[1] = block[0];
            uint8_t ours[64], theirs[64];
            DecodeDxtBlock(block, f.format, ours);
            squish::Decompress(theirs, block, f.squishFlags);
            ASSERT_EQ(0, std::memcmp(ours, theirs, 64)) << f.name << " block " << n;
        }
    }
}

TEST(DxtDecode, KnownBlocks) {
    struct Case {
        const char* name;
        int32_t format;
        uint8_t block[16];
        uint8_t pixel0[4], pixel1[4], pixel2[4], pixel3[4];  // the first four pixels decoded
    };
    // Values are little-endian, so 0x00, 0xF8 is 0xF800, pure red. Index 2 between red and blue is
    // 2 * 255 / 3 = 170 in four-colour mode and 255 / 2 = 127 in three-colour mode. The alpha
    // bytes 0x88, 0x06 read three bits at a time from the bottom as 0, 1, 2, 3, where 2 gives (6 *
    // 200 + 60) / 7 = 180; 0x88, 0x0F reads as 0, 1, 6, 7, and the last two are the fixed 0 and
    // 255.
    const Case cases[] = {
        // name, format, block (indices 0,1,2,3 along the first row), expected first four pixels
        {"four-colour red-blue", kFormatDxt1, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0},
         {255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}},
        {"three-colour blue-red", kFormatDxt1, {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0},
         {0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}},
        {"dxt3 colour always four", kFormatDxt3,
         {0x10, 0x32, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0},
         {0, 0, 255, 0}, {255, 0, 0, 17}, {85, 0, 170, 34}, {170, 0, 85, 51}},
        {"dxt5 eight-value alpha", kFormatDxt5,
         {200, 60, 0x88, 0x06, 0, 0, 0, 0, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0},
         {0, 255, 0, 200}, {0, 255, 0, 60}, {0, 255, 0, 180}, {0, 255, 0, 160}},
        {"dxt5 six-value alpha", kFormatDxt5,
         {10, 110, 0x88, 0x0F, 0, 0, 0, 0, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0},
         {0, 255, 0, 10}, {0, 255, 0, 110}, {0, 255, 0, 0}, {0, 255, 0, 255}},
    };
    for (const Case& c : cases) {
        uint8_t out[64];
        DecodeDxtBlock(c.block, c.format, out);
        const uint8_t* expected[4] = {c.pixel0, c.pixel1, c.pixel2, c.pixel3};
        for (int i = 0; i < 4; ++i) {
            for (int ch = 0; ch < 4; ++ch) {
                EXPECT_EQ(expected[i][ch], out[4 * i + ch]) << c.name << " pixel " << i << " channel " << ch;
            }
        }
    }
}

TEST(DxtDecode, LevelPlacesPartialBlocksAndRefusesShortInput) {
    // 5 x 3 pixels: two blocks, the second one only one pixel wide.
    uint8_t blocks[16] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0,   // solid red
                          0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};  // solid blue
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DecodeDxtLevel(blocks, sizeof blocks, 5, 3, kFormatDxt1, &rgba));
    ASSERT_EQ(5u * 3u * 4u, rgba.size());
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Rows are packed at the true width of 5, not padded to whole blocks.
            const uint8_t* p = rgba.data() + (y * 5 + x) * 4;
            EXPECT_EQ(x < 4 ? 255 : 0, p[0]) << x << "," << y;
            EXPECT_EQ(x < 4 ? 0 : 255, p[2]) << x << "," << y;
        }
    }
    // One byte short of two DXT1 blocks. The next call needs 2 * 16 = 32 bytes for DXT5 and has
    // 16; the last has enough data for 4 x 4, so there it is the format 1 that must be refused.
    EXPECT_FALSE(DecodeDxtLevel(blocks, 15, 5, 3, kFormatDxt1, &rgba));
    EXPECT_FALSE(DecodeDxtLevel(blocks, sizeof blocks, 5, 3, kFormatDxt5, &rgba));
    EXPECT_FALSE(DecodeDxtLevel(blocks, sizeof blocks, 4, 4, 1, &rgba));
}

}  // namespace

namespace {

TEST(DxtBlock, FourColourRepairKeepsTheDecodedPixels) {
    struct Case {
        const char* name;
        uint16_t c0, c1;
        uint32_t indices;
    };
    // Reversed ends can be swapped if indices 0 and 1, and 2 and 3, trade places. Equal ends must
    // be made to differ while the colour stays: with both at 0x0000 the second cannot go lower, so
    // the first has to rise and all pixels must use index 1.
    const Case cases[] = {
        // name                  first end  second end  indices
        {"already ordered", 0xF800, 0x001F, 0x1B1B1B1B},
        {"reversed ends", 0x001F, 0xF800, 0xE4E4E4E4},
        {"reversed, one apart", 0x1234, 0x1235, 0x0F0F3CC3},
        {"equal ends", 0x8410, 0x8410, 0x00000000},
        {"equal ends, any index", 0x8410, 0x8410, 0xFFAA5500},
        {"equal black ends", 0x0000, 0x0000, 0xE4E4E4E4},
    };
    for (const Case& c : cases) {
        uint8_t block[8];
        dxt::WriteLe16(block, c.c0);
        dxt::WriteLe16(block + 2, c.c1);
        for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<uint8_t>(c.indices >> (8 * i));
        // Read in four-colour form (the colour half of a DXT3 block) before and after.
        uint8_t wide[16];
        std::memset(wide, 0xFF, 8);  // opaque, as a DXT1 reader sees it
        std::memcpy(wide + 8, block, 8);
        uint8_t before[64], after[64];
        DecodeDxtBlock(wide, kFormatDxt3, before);
        dxt::MakeFourColour(wide + 8);
        DecodeDxtBlock(wide, kFormatDxt3, after);
        EXPECT_EQ(0, std::memcmp(before, after, 64)) << c.name;
        // Strictly greater, because equal ends would still put a DXT1 reader in three-colour mode.
        EXPECT_GT(dxt::ReadLe16(wide + 8), dxt::ReadLe16(wide + 10)) << c.name;
        // A DXT1 reader now sees the same pixels too.
        uint8_t asDxt1[64];
        DecodeDxtBlock(wide + 8, kFormatDxt1, asDxt1);
        EXPECT_EQ(0, std::memcmp(before, asDxt1, 64)) << c.name;
    }
}

}  // namespace
