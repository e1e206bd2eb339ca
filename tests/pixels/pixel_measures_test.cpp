// The report's pixel passes against plain, obvious versions of themselves: the thumbnail as the
// rounded mean of each cell (cell c of n over p pixels holds those i with i * n / p == c), the heat
// map as each cell's largest channel difference, PSNR and largest error over every byte. Shapes
// cover the unrolled cells (2, 4, 8 columns), uneven cells, tall narrow pictures whose cells pass
// 16-bit sums, three and four channels, and runs of bytes past the vector width and the 32-bit
// sums' length.
#include "pixels/pixel_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "tests/support/fixture_images.h"

namespace {

using fixtures::Noise;

struct Shape {
    int32_t width, height, maxSide;
};

const Shape kShapes[] = {{256, 256, 128}, {512, 256, 128}, {1024, 1024, 128}, {100, 60, 128}, {300, 7, 128},
                         {8, 8192, 128},  {64, 64, 128},   {2048, 16, 128},   {37, 129, 16},  {5, 3, 2},
                         {9000, 4, 128}};

TEST(PixelMeasures, ThumbnailIsEachCellsRoundedMean) {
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

TEST(PixelMeasures, HeatMapKeepsEachCellsLargestDifference) {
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

TEST(PixelMeasures, ComparePixelsOverEveryByte) {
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

}  // namespace
