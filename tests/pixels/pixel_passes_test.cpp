/*
 * Checks three passes over packed 8-bit pixels: a mean colour, which only reads, and a channel
 * clamp and a cleared border, which rewrite the pixels in place. The expected results stand mostly
 * in tables, one row a case. The passes that write run inside a store with guard bytes on both
 * sides: a test fills the store, runs the pass, reads the pixels back and then asks whether the
 * guards still hold. The mean runs on the same colours with four and with three channels.
 */
#include "pixels/pixel_passes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Pixels = std::vector<uint8_t>;
using Rgba = std::array<uint8_t, 4>;

Pixels FromPixels(std::initializer_list<Rgba> pixels) {
    Pixels out;
    for (const Rgba& p : pixels) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Bytes guarding both sides of a pixel store, to see a pass write outside it.
constexpr size_t kGuard = 64;
// No fill or expected byte of the guarded images is 205, so a stray write of one of them changes a
// guard.
constexpr uint8_t kGuardByte = 0xCD;

// Rows are packed without padding between the two guards: a 5x1 image takes 64 + 20 + 64 = 148
// bytes. The whole store is set to the guard byte first and then only the pixels are filled, so
// bytes must exist before pixels() is used.
struct GuardedImage {
    GuardedImage(int32_t w, int32_t h, uint8_t fill)
        : width(w), height(h), bytes(kGuard * 2 + static_cast<size_t>(w) * h * 4, kGuardByte) {
        std::fill(pixels(), pixels() + static_cast<size_t>(w) * h * 4, fill);
    }
    uint8_t* pixels() { return bytes.data() + kGuard; }
    const uint8_t* At(int32_t x, int32_t y) const { return bytes.data() + kGuard + (static_cast<size_t>(y) * width + x) * 4; }
    bool GuardsIntact() const {
        const size_t end = bytes.size() - kGuard;
        for (size_t i = 0; i < kGuard; ++i) {
            if (bytes[i] != kGuardByte || bytes[end + i] != kGuardByte) return false;
        }
        return true;
    }
    int32_t width, height;
    Pixels bytes;
};

}  // namespace

// Halves are rounded up: blues of 200, 200, 201 and 201 make 802, and 802 / 4 = 200.5 gives 201.
// Alpha is neither averaged nor used as a weight; the result is opaque even for an image without
// pixels.
TEST(AverageColour, RoundsHalvesUpAndCountsEveryPixel) {
    struct Case {
        const char* name;
        int32_t width, height;
        Pixels pixels;
        Rgba expected;
    };
    const Case cases[] = {
        // name                          w  h  pixels                                        mean
        {"10 and 11 round up", 2, 1, FromPixels({{10, 0, 0, 255}, {11, 0, 0, 255}}), {11, 0, 0, 255}},
        {"10 and 10", 2, 1, FromPixels({{10, 0, 0, 255}, {10, 0, 0, 255}}), {10, 0, 0, 255}},
        {"a third rounds down", 3, 1, FromPixels({{1, 0, 0, 9}, {1, 0, 0, 9}, {2, 0, 0, 9}}), {1, 0, 0, 255}},
        {"two thirds round up", 1, 3, FromPixels({{1, 0, 0, 9}, {2, 0, 0, 9}, {2, 0, 0, 9}}), {2, 0, 0, 255}},
        {"transparent red counts", 2, 1, FromPixels({{255, 0, 0, 0}, {0, 0, 0, 255}}), {128, 0, 0, 255}},
        {"channels apart", 2, 2,
         FromPixels({{0, 10, 200, 1}, {4, 20, 200, 2}, {8, 30, 201, 3}, {12, 40, 201, 4}}), {6, 25, 201, 255}},
        {"single pixel", 1, 1, FromPixels({{7, 8, 9, 0}}), {7, 8, 9, 255}},
        {"empty image", 0, 0, {}, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AverageColour(c.pixels.data(), c.width, c.height), c.expected);
        // The same pixels as an RGB store give the same mean.
        Pixels rgb;
        for (size_t i = 0; i < c.pixels.size(); i += 4) rgb.insert(rgb.end(), &c.pixels[i], &c.pixels[i] + 3);
        EXPECT_EQ(AverageColour(rgb.data(), c.width, c.height, 3), c.expected);
    }
}

TEST(AverageColour, BrightImageBeyondThirtyTwoBitSums) {
    // 4096 x 5120 x 255 is above 2^32, so neither signed nor unsigned 32-bit sums would hold it.
    const int32_t w = 4096, h = 5120;
    Pixels pixels(static_cast<size_t>(w) * h * 4, 255);
    // Blue is one lower than red and green, so bytes added to the wrong channel's sum would show;
    // its own sum is above 2^32 as well.
    for (size_t i = 2; i < pixels.size(); i += 4) pixels[i] = 254;
    EXPECT_EQ(AverageColour(pixels.data(), w, h), (Rgba{255, 255, 254, 255}));
}

TEST(ClampChannels, Bounds) {
    // Every pixel holds the same value in all four channels; one row per value.
    const uint8_t values[] = {0, 10, 100, 200, 255};
    struct Case {
        const char* name;
        std::array<int32_t, 8> bounds;  // min R, max R, min G, max G, min B, max B, min A, max A
        std::array<Rgba, 5> expected;   // the pixel of each value after the clamp
    };
    // The minimum is applied first and the maximum last, so the maximum wins: red 0 with bounds
    // 200 and 100 rises to 200 and ends at 100. Bounds are cut to their low 8 bits before that:
    // 0x1FF is 255 and 0x164 is 100, so blue ends at 100.
    const Case cases[] = {
        {"transparent defaults change nothing", {0, 255, 0, 255, 0, 255, 0, 255},
         {{{0, 0, 0, 0}, {10, 10, 10, 10}, {100, 100, 100, 100}, {200, 200, 200, 200}, {255, 255, 255, 255}}}},
        {"opaque defaults force alpha", {0, 255, 0, 255, 0, 255, 255, 255},
         {{{0, 0, 0, 255}, {10, 10, 10, 255}, {100, 100, 100, 255}, {200, 200, 200, 255}, {255, 255, 255, 255}}}},
        {"min above max gives max", {200, 100, 0, 255, 0, 255, 0, 255},
         {{{100, 0, 0, 0}, {100, 10, 10, 10}, {100, 100, 100, 100}, {100, 200, 200, 200}, {100, 255, 255, 255}}}},
        {"each channel its own range", {10, 100, 50, 60, 0, 0, 200, 210},
         {{{10, 50, 0, 200}, {10, 50, 0, 200}, {100, 60, 0, 200}, {100, 60, 0, 200}, {100, 60, 0, 210}}}},
        {"only the low 8 bits count", {256 + 10, 512 + 200, -1, -1, 0x1FF, 0x164, 0, 255},
         {{{10, 255, 100, 0}, {10, 255, 100, 10}, {100, 255, 100, 100}, {200, 255, 100, 200}, {200, 255, 100, 255}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedImage image(5, 1, 0);
        for (int x = 0; x < 5; ++x) std::fill(image.pixels() + x * 4, image.pixels() + x * 4 + 4, values[x]);
        ClampChannels(image.pixels(), 5, 1, c.bounds);
        for (int x = 0; x < 5; ++x) {
            const uint8_t* p = image.At(x, 0);
            EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), c.expected[x]) << "value " << int(values[x]);
        }
        EXPECT_TRUE(image.GuardsIntact());
    }
}

TEST(ClampChannels, ReachesEveryPixelOfEveryRow) {
    // 35 pixels are 140 bytes, not a whole number of 16-byte blocks, so a pass that works in
    // blocks has a remainder to handle. These bounds would turn a guard's 205 into 60 in red and
    // 255 in alpha, so running on past the end shows.
    GuardedImage image(7, 5, 3);
    ClampChannels(image.pixels(), 7, 5, {50, 60, 0, 255, 0, 255, 255, 255});
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(image.At(x, y)[0], 50);
            EXPECT_EQ(image.At(x, y)[1], 3);
            EXPECT_EQ(image.At(x, y)[3], 255);
        }
    }
    EXPECT_TRUE(image.GuardsIntact());
}

TEST(DrawAlphaBorder, ClearsExactlyTheFrame) {
    struct Case {
        const char* name;
        int32_t width, height, n;
        int cleared;
    };
    // For a positive n the cleared pixels are w * h less the inner part, (w - 2n) * (h - 2n),
    // which is nothing once either side is 2n or less: 7x12 with n 3 keeps 1 * 6, so 84 - 6 = 78.
    const Case cases[] = {
        // name                 w   h   n   pixels cleared
        {"n 1 on 8x8", 8, 8, 1, 28},
        {"n 2 on 8x8", 8, 8, 2, 48},
        {"n 4 on 8x8", 8, 8, 4, 64},
        {"n 4 on 4x4", 4, 4, 4, 16},
        {"n 3 on 4x4", 4, 4, 3, 16},
        {"n above both sides", 4, 2, 9, 8},
        {"n 1 on 1x1", 1, 1, 1, 1},
        {"n 1 on 3x3", 3, 3, 1, 8},
        {"n 2 on 16x2", 16, 2, 2, 32},
        {"n 2 on 2x16", 2, 16, 2, 32},
        {"n 1 on 16x4", 16, 4, 1, 36},
        {"n 3 on 7x12", 7, 12, 3, 78},
        {"n 0 leaves all", 8, 8, 0, 0},
        {"negative n leaves all", 8, 8, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedImage image(c.width, c.height, 0x7F);
        DrawAlphaBorder(image.pixels(), c.width, c.height, c.n);
        int cleared = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // Where opposite bands overlap the pixel still counts once, and with n zero or
                // negative none of the four tests can hold.
                const bool frame = x < c.n || x >= c.width - c.n || y < c.n || y >= c.height - c.n;
                const uint8_t* p = image.At(x, y);
                const Rgba want = frame ? Rgba{0, 0, 0, 0} : Rgba{0x7F, 0x7F, 0x7F, 0x7F};
                EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), want) << "pixel " << x << "," << y;
                cleared += frame;
            }
        }
        EXPECT_EQ(cleared, c.cleared);
        EXPECT_TRUE(image.GuardsIntact());
    }
}
