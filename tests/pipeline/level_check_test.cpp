// The report's pixel passes against plain, obvious versions of themselves: the thumbnail as the
// rounded mean of each cell (cell c of n over p pixels holds those i with i * n / p == c), the heat
// map as each cell's largest channel difference, PSNR and largest error over every byte. Shapes
// cover the unrolled cells (2, 4, 8 columns), uneven cells, tall narrow pictures whose cells pass
// 16-bit sums, three and four channels, and runs of bytes past the vector width and the 32-bit
// sums' length.
#include "pipeline/level_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"

namespace {

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

struct Shape {
    int32_t width, height, maxSide;
};

const Shape kShapes[] = {{256, 256, 128}, {512, 256, 128}, {1024, 1024, 128}, {100, 60, 128}, {300, 7, 128},
                         {8, 8192, 128},  {64, 64, 128},   {2048, 16, 128},   {37, 129, 16},  {5, 3, 2},
                         {9000, 4, 128}};

TEST(LevelCheck, ThumbnailIsEachCellsRoundedMean) {
    for (const Shape& shape : kShapes) {
        for (const int channels : {3, 4}) {
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + " " + std::to_string(channels));
            const std::vector<uint8_t> pixels =
                Noise(static_cast<size_t>(shape.width) * shape.height * channels, shape.width * 7 + channels);
            // All-255 areas find any lane that overflows.
            const std::vector<uint8_t> bright(pixels.size(), 255);
            for (const std::vector<uint8_t>* source : {&pixels, &bright}) {
                const Picture thumb = Thumbnail(*source, shape.width, shape.height, channels, shape.maxSide);
                ASSERT_LE(std::max(thumb.width, thumb.height), shape.maxSide);
                ASSERT_EQ(thumb.rgba.size(), static_cast<size_t>(thumb.width) * thumb.height * 4);
                std::vector<uint64_t> sums(thumb.rgba.size()), counts(thumb.rgba.size() / 4);
                for (int32_t y = 0; y < shape.height; ++y) {
                    for (int32_t x = 0; x < shape.width; ++x) {
                        const size_t cell = static_cast<size_t>(int64_t{y} * thumb.height / shape.height) * thumb.width +
                                            static_cast<size_t>(int64_t{x} * thumb.width / shape.width);
                        for (int c = 0; c < 4; ++c) {
                            sums[cell * 4 + c] += c < channels ? (*source)[(static_cast<size_t>(y) * shape.width + x) * channels + c] : 255;
                        }
                        ++counts[cell];
                    }
                }
                for (size_t i = 0; i < thumb.rgba.size(); ++i) {
                    ASSERT_EQ(thumb.rgba[i], (sums[i] + counts[i / 4] / 2) / counts[i / 4]) << "byte " << i;
                }
            }
        }
    }
}

TEST(LevelCheck, HeatMapKeepsEachCellsLargestDifference) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
        const size_t bytes = static_cast<size_t>(shape.width) * shape.height * 4;
        const std::vector<uint8_t> expected = Noise(bytes, 1);
        std::vector<uint8_t> decoded = expected;
        std::mt19937 random(2);
        for (size_t i = 0; i < bytes; i += 1 + random() % 97) decoded[i] = static_cast<uint8_t>(decoded[i] + random() % 80);
        const Picture heat = HeatMap(expected, decoded, shape.width, shape.height, shape.maxSide);
        // With the numbers asked for in the same pass: the same picture, and exactly ComparePixels'.
        PixelError error;
        const Picture heatAndError = HeatMap(expected, decoded, shape.width, shape.height, shape.maxSide, &error);
        EXPECT_EQ(heatAndError.rgba, heat.rgba);
        const PixelError compared = ComparePixels(expected, decoded);
        EXPECT_EQ(error.maxError, compared.maxError);
        EXPECT_EQ(error.psnr, compared.psnr);
        HeatMap(expected, expected, shape.width, shape.height, shape.maxSide, &error);
        EXPECT_TRUE(std::isinf(error.psnr));
        EXPECT_EQ(error.maxError, 0u);
        std::vector<int> worst(static_cast<size_t>(heat.width) * heat.height, 0);
        for (int32_t y = 0; y < shape.height; ++y) {
            for (int32_t x = 0; x < shape.width; ++x) {
                const size_t cell = static_cast<size_t>(int64_t{y} * heat.height / shape.height) * heat.width +
                                    static_cast<size_t>(int64_t{x} * heat.width / shape.width);
                for (int c = 0; c < 4; ++c) {
                    const size_t at = (static_cast<size_t>(y) * shape.width + x) * 4 + c;
                    worst[cell] = std::max(worst[cell], std::abs(int{expected[at]} - int{decoded[at]}));
                }
            }
        }
        for (size_t i = 0; i < worst.size(); ++i) {
            const int v = std::min(255, 4 * worst[i]) * 3;
            ASSERT_EQ(heat.rgba[i * 4], std::clamp(v, 0, 255)) << i;
            ASSERT_EQ(heat.rgba[i * 4 + 1], std::clamp(v - 255, 0, 255)) << i;
            ASSERT_EQ(heat.rgba[i * 4 + 2], std::clamp(v - 510, 0, 255)) << i;
            ASSERT_EQ(heat.rgba[i * 4 + 3], 255) << i;
        }
    }
}

TEST(LevelCheck, ComparePixelsOverEveryByte) {
    for (const size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{32768}, size_t{100003},
                           size_t{1} << 20}) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> a = Noise(n, 3), b = Noise(n, 4);
        uint64_t squares = 0;
        uint32_t largest = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t d = static_cast<uint32_t>(std::abs(int{a[i]} - int{b[i]}));
            squares += d * d;
            largest = std::max(largest, d);
        }
        const PixelError error = ComparePixels(a, b);
        EXPECT_EQ(error.maxError, largest);
        if (n == 0) {
            EXPECT_TRUE(std::isinf(error.psnr));
            continue;
        }
        EXPECT_DOUBLE_EQ(error.psnr, 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / static_cast<double>(squares)));
        // The last byte alone differs: a tail past the vector width is not lost.
        std::vector<uint8_t> c = a;
        c.back() = static_cast<uint8_t>(c.back() ^ 0x80);
        EXPECT_EQ(ComparePixels(a, c).maxError, 128u);
        EXPECT_TRUE(std::isinf(ComparePixels(a, a).psnr));
    }
}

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

// Pictures at their places, the rest clear: side by side with tops aligned, and stacked in a
// column beside another (the chain's smaller levels), clear between and below them; opaque
// pictures make an RGB sheet whose clear colour no picture has, one translucent pixel (or every
// clear colour taken) an RGBA one. The sheet's buffer is reused, so a smaller sheet after a larger
// one must still have every byte right.
TEST(LevelCheck, ComposePlacesEveryPictureAndClearsTheRest) {
    const auto picture = [](int32_t width, int32_t height, uint32_t seed) {
        Picture p{width, height, Noise(static_cast<size_t>(width) * height * 4, seed)};
        for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
        return p;
    };
    const auto setPixel = [](Picture& p, size_t pixel, uint8_t r, uint8_t g, uint8_t b) {
        p.rgba[pixel * 4] = r;
        p.rgba[pixel * 4 + 1] = g;
        p.rgba[pixel * 4 + 2] = b;
    };
    const Picture big = picture(9, 7, 1), small = picture(3, 2, 2), one = picture(1, 1, 3);
    Picture translucent = picture(2, 5, 4);
    translucent.rgba[7] = 128;
    // Has the first clear colour tried, and one that is not (blue off by one).
    Picture keyed = picture(4, 4, 5);
    setPixel(keyed, 0, 1, 7, 248);
    setPixel(keyed, 1, 1, 23, 233);
    // Has every clear colour tried.
    Picture allKeys = picture(16, 1, 6);
    for (size_t k = 0; k < 16; ++k) setPixel(allKeys, k, 1, static_cast<uint8_t>(16 * k + 7), static_cast<uint8_t>(248 - 16 * k));
    // Side by side, tops aligned, kStripGap apart.
    const auto row = [](std::vector<const Picture*> pictures) {
        std::vector<Placed> placed;
        int32_t x = 0;
        for (const Picture* p : pictures) {
            placed.push_back(Placed{p, x, 0});
            x += p->width + kStripGap;
        }
        return placed;
    };
    struct Case {
        std::vector<Placed> placed;
        int channels;
        uint8_t clear[3];
    };
    const Case cases[] = {{row({&big, &small, &one}), 3, {1, 7, 248}},
                          {row({&small, &translucent, &big}), 4, {0, 0, 0}},
                          {row({&one, &small}), 3, {1, 7, 248}},
                          {row({&translucent}), 4, {0, 0, 0}},
                          {row({&small, &keyed, &one}), 3, {1, 23, 232}},
                          {row({&big, &allKeys}), 4, {0, 0, 0}},
                          // A column beside the first picture, given out of order.
                          {{{&one, 13, 4}, {&big, 0, 0}, {&small, 13, 0}, {&keyed, 19, 0}}, 3, {1, 23, 232}},
                          {{{&small, 10, 0}, {&translucent, 10, 4}, {&big, 0, 0}}, 4, {0, 0, 0}}};
    Sheet sheet;
    sheet.pixels.assign(4096, 0xAB);
    for (const Case& c : cases) {
        int32_t width = 0, height = 0;
        for (const Placed& place : c.placed) {
            width = std::max(width, place.x + place.picture->width);
            height = std::max(height, place.y + place.picture->height);
        }
        Compose(c.placed, width, height, &sheet);
        ASSERT_EQ(sheet.channels, c.channels);
        EXPECT_TRUE(std::equal(c.clear, c.clear + 3, sheet.clear));
        ASSERT_EQ(sheet.width, width);
        ASSERT_EQ(sheet.height, height);
        ASSERT_EQ(sheet.pixels.size(), static_cast<size_t>(width) * height * c.channels);
        // What each sheet pixel must be: a picture's own, or clear.
        std::vector<uint8_t> expected(sheet.pixels.size(), 0);
        for (size_t i = 0; c.channels == 3 && i < expected.size(); ++i) expected[i] = c.clear[i % 3];
        for (const Placed& place : c.placed) {
            const Picture& p = *place.picture;
            for (int32_t y = 0; y < p.height; ++y) {
                for (int32_t x = 0; x < p.width; ++x) {
                    for (int ch = 0; ch < c.channels; ++ch) {
                        expected[(static_cast<size_t>(place.y + y) * width + place.x + x) * c.channels + ch] =
                            p.rgba[(static_cast<size_t>(y) * p.width + x) * 4 + ch];
                    }
                }
            }
        }
        EXPECT_EQ(sheet.pixels, expected);
    }
}

// The chain's smaller levels in shelves: in order, none outside the column or below the height,
// none closer to another than kStripGap, and the column the narrowest of the steps tried. Chains as
// the report makes them for square textures of 1024 and 4096, a small one, one too low for any
// column (a wide texture: one row), and one level alone.
TEST(LevelCheck, PackLevelsFitsTheNarrowestColumn) {
    const auto chain = [](std::vector<std::pair<int32_t, int32_t>> sizes) {
        std::vector<Picture> pictures;
        for (const auto& [w, h] : sizes) pictures.push_back(Picture{w, h, {}});
        return pictures;
    };
    struct Case {
        std::vector<Picture> levels;
        int32_t height, width;
    };
    const Case cases[] = {
        {chain({{64, 64}, {32, 32}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}), 128, 68},
        {chain({{64, 64}, {32, 32}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {8, 8}, {4, 4}, {2, 2},
                {1, 1}}),
         128, 88},
        {chain({{16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}), 32, 28},
        {chain({{64, 4}, {32, 2}, {16, 1}, {16, 1}, {8, 1}, {4, 1}, {2, 1}, {1, 1}}), 8, 171},
        {chain({{64, 64}}), 128, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels.size());
        std::vector<const Picture*> levels;
        for (const Picture& p : c.levels) levels.push_back(&p);
        std::vector<Placed> places;
        const int32_t width = PackLevels(levels, c.height, &places);
        EXPECT_EQ(width, c.width);
        ASSERT_EQ(places.size(), levels.size());
        for (size_t i = 0; i < places.size(); ++i) {
            const Placed& a = places[i];
            EXPECT_EQ(a.picture, levels[i]);
            EXPECT_GE(a.x, 0);
            EXPECT_GE(a.y, 0);
            EXPECT_LE(a.x + a.picture->width, width);
            EXPECT_LE(a.y + a.picture->height, c.height);
            for (size_t k = 0; k < i; ++k) {
                const Placed& b = places[k];
                const bool apart = a.x >= b.x + b.picture->width + kStripGap || b.x >= a.x + a.picture->width + kStripGap ||
                                   a.y >= b.y + b.picture->height + kStripGap || b.y >= a.y + a.picture->height + kStripGap;
                EXPECT_TRUE(apart) << i << " and " << k;
            }
        }
    }
    std::vector<Placed> places;
    EXPECT_EQ(PackLevels({}, 128, &places), 0);
    EXPECT_TRUE(places.empty());
}

}  // namespace
