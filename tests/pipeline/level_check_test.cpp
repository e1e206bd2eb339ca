// The level checker's one pass over a level's blocks against decoding the level and then the
// pixel passes (pixels/pixel_measures.h) it stands for.
#include "pipeline/level_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"

#include "tests/support/fixture_images.h"

namespace {

using fixtures::Noise;

// The one pass over a level's blocks gives what decoding the level and then Thumbnail, HeatMap and
// ComparePixels give: cells of 2 x 2 and of whole blocks (4, 8, 16 and 12, which is no power of
// two), wide and tall levels, every format with random blocks (DXT1's three-colour blocks give
// transparent pixels), RGBA, RGB and BGR levels, a level equal to its decoding, and rows of more
// than 4096 blocks, past the 32-bit sums. Levels of other cells are left to those passes.
TEST(LevelCheck, BlockPassMatchesTheDecodedLevelsPasses) {
    struct Case {
        int32_t width, height, maxSide;
        int32_t format;
        int channels;
        bool bgr;
    };
    const Case cases[] = {{256, 256, 128, kFormatDxt1, 4, false}, {1024, 512, 128, kFormatDxt5, 3, true},
                          {512, 512, 128, kFormatDxt3, 3, false}, {64, 256, 16, kFormatDxt1, 3, false},
                          {2048, 128, 128, kFormatDxt5, 4, false}, {1536, 768, 128, kFormatDxt1, 4, false},
                          {32, 32, 16, kFormatDxt5, 4, false},    {16384, 16, 1024, kFormatDxt1, 4, false},
                          {20000, 8, 10000, kFormatDxt3, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " format " + std::to_string(c.format) +
                     " channels " + std::to_string(c.channels));
        const std::vector<uint8_t> blocks = Noise(DxtLevelBytes(c.width, c.height, c.format), c.width + c.format);
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(DecodeDxtLevel(blocks.data(), blocks.size(), c.width, c.height, c.format, &decoded));
        const size_t count = static_cast<size_t>(c.width) * c.height;
        // Near the decoded level, so that the differences are of every size; and the level itself.
        std::vector<uint8_t> near = decoded;
        std::mt19937 random(7);
        for (uint8_t& byte : near) byte = static_cast<uint8_t>(byte + static_cast<int>(random() % 9) - 4);
        for (const bool same : {false, true}) {
            std::vector<uint8_t> level(count * c.channels), rgba(count * 4);
            for (size_t i = 0; i < count; ++i) {
                for (int ch = 0; ch < c.channels; ++ch) {
                    const int from = c.bgr && ch != 1 && ch < 3 ? 2 - ch : ch;
                    level[i * c.channels + ch] = (same ? decoded : near)[i * 4 + from];
                }
                for (int ch = 0; ch < 4; ++ch) {
                    rgba[i * 4 + ch] = ch < c.channels ? (same ? decoded : near)[i * 4 + ch] : 255;
                }
            }
            for (const bool withHeat : {true, false}) {
                Picture thumb, heat;
                PixelError error;
                ASSERT_TRUE(CheckBlocks(level, c.channels, c.bgr, c.width, c.height, blocks, c.format, c.maxSide, &thumb,
                                        withHeat ? &heat : nullptr, &error));
                const Picture wanted = Thumbnail(decoded, c.width, c.height, 4, c.maxSide);
                EXPECT_EQ(thumb.width, wanted.width);
                EXPECT_EQ(thumb.height, wanted.height);
                EXPECT_EQ(thumb.rgba, wanted.rgba);
                const PixelError compared = ComparePixels(rgba, decoded);
                EXPECT_EQ(error.maxError, compared.maxError);
                EXPECT_EQ(error.psnr, compared.psnr);
                EXPECT_EQ(std::isinf(error.psnr), same && c.channels == 4) << "an RGB level is opaque";
                if (withHeat) {
                    EXPECT_EQ(heat.rgba, HeatMap(rgba, decoded, c.width, c.height, c.maxSide).rgba);
                }
            }
        }
    }
    {
        // Black blocks against a white level: every lane of the squares' sums grows as fast as it can.
        const int32_t width = 20000, height = 8;
        const std::vector<uint8_t> black(DxtLevelBytes(width, height, kFormatDxt1), 0), white(width * height * 3, 255);
        std::vector<uint8_t> decoded, rgba(static_cast<size_t>(width) * height * 4, 255);
        ASSERT_TRUE(DecodeDxtLevel(black.data(), black.size(), width, height, kFormatDxt1, &decoded));
        Picture thumb;
        PixelError error;
        ASSERT_TRUE(CheckBlocks(white, 3, false, width, height, black, kFormatDxt1, 10000, &thumb, nullptr, &error));
        const PixelError compared = ComparePixels(rgba, decoded);
        EXPECT_EQ(error.maxError, 255u);
        EXPECT_EQ(error.psnr, compared.psnr);
    }
    // Cells that are neither: 3 x 3 (384 / 128), uneven (100 / 128 is none), a level that fits;
    // and a level of no whole blocks, or with too few bytes.
    const std::vector<uint8_t> blocks = Noise(DxtLevelBytes(384, 384, kFormatDxt1), 1);
    const std::vector<uint8_t> level(384 * 384 * 4, 0);
    Picture thumb, heat;
    PixelError error;
    EXPECT_FALSE(CheckBlocks(level, 4, false, 384, 384, blocks, kFormatDxt1, 128, &thumb, &heat, &error));
    EXPECT_FALSE(CheckBlocks(level, 4, false, 200, 100, blocks, kFormatDxt1, 128, &thumb, &heat, &error));
    EXPECT_FALSE(CheckBlocks(level, 4, false, 64, 64, blocks, kFormatDxt1, 128, &thumb, &heat, &error));
    EXPECT_FALSE(CheckBlocks(level, 4, false, 258, 256, blocks, kFormatDxt1, 128, &thumb, &heat, &error));
    EXPECT_FALSE(CheckBlocks(level, 4, false, 384, 384, {blocks.data(), blocks.size() - 1}, kFormatDxt1, 192, &thumb,
                             &heat, &error));
    EXPECT_TRUE(thumb.rgba.empty() && heat.rgba.empty()) << "nothing is made for a level left to the other passes";
}

}  // namespace
