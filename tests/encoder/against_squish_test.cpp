// Our encoder held against libsquish, the reference: image quality at both settings, a table of
// blocks where it must be no worse, and the alpha halves.
#include <gtest/gtest.h>
#include <squish.h>

#include <cstring>
#include <string>

#include "encoder/block_kernels.h"
#include "encoder/own_block.h"
#include "encoder_test_support.h"

namespace {

using namespace enctest;

// Takes an image through the whole round trip: fn encodes it with s, Decode unpacks the blocks at
// the same size and format, and Psnr scores the result against the source. The decoder is the same
// whichever encoder runs, so a gap between two scores comes from the encoders alone.
double PsnrOf(EncodeFn fn, const Image& img, const EncoderSettings& s, bool alpha) {
    return Psnr(img, Decode(Encode(fn, img, s), img.width, img.height, s.format), alpha);
}

// Scores are in decibels, so higher is better. For each image the high setting may trail the
// reference by at most 0.05, the lower setting must at least match the range fit, and high must
// beat lower outright. The last check is strict, so an image that both settings encode equally
// well does not belong in the table.
TEST(AgainstSquish, ImageQualityAtBothSettings) {
    struct Case {
        const char* name;
        int32_t width, height;
        uint32_t seed;
        int32_t format;
    };
    const Case cases[] = {
        // name            width height seed format
        {"natural dxt1", 64, 48, 1, kFormatDxt1},
        {"natural dxt1 b", 40, 64, 7, kFormatDxt1},
        {"natural dxt5", 64, 48, 2, kFormatDxt5},
    };
    for (const Case& c : cases) {
        const Image img = NaturalImage(c.width, c.height, c.seed);
        const double high = PsnrOf(&EncodeDxt, img, Settings(c.format, kQualityHigh), false);
        const double reference = PsnrOf(&EncodeDxtReference, img, Settings(c.format, kQualityHigh), false);
        const double lower = PsnrOf(&EncodeDxt, img, Settings(c.format, kQualityLower), false);
        const double range = PsnrOf(&EncodeDxtRangeFit, img, Settings(c.format, kQualityLower), false);
        EXPECT_GE(high, reference - 0.05) << c.name;
        EXPECT_GE(lower, range) << c.name;
        EXPECT_GT(high, lower) << c.name;
    }
}

// Squared RGB error of a DXT1 block (four-colour) against its pixels.
long BlockError(const uint8_t* rgba, const uint8_t* block) {
    uint8_t decoded[64];
    // The DXT1 reader picks its mode by comparing the two ends. A block whose first end is not the
    // greater is read with the three-colour palette, where index 2 is the midpoint and index 3 is
    // black, so ends stored in the wrong order show up here as error.
    DecodeDxtBlock(block, kFormatDxt1, decoded);
    long e = 0;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int d = rgba[4 * i + c] - decoded[4 * i + c];
            e += d * d;
        }
    }
    return e;
}

struct RegressionBlock {
    const char* name;
    uint8_t rgb[16][3];
};

// Blocks from real textures and made ones where a fit easily goes wrong.
const RegressionBlock kRegressionBlocks[] = {
    {"black under a dim cluster", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                                   {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {65, 69, 48}, {62, 67, 46}, {71, 78, 55}, {78, 85, 62}}},
    {"black beside a green cluster", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                                      {55, 78, 46}, {57, 79, 46}, {64, 84, 53}, {66, 85, 55}, {61, 84, 51}, {58, 79, 47}, {62, 83, 52}, {61, 79, 49}}},
    {"black and an olive cluster", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {65, 77, 49}, {65, 78, 49}, {59, 73, 44}, {56, 72, 44},
                                    {66, 78, 50}, {63, 77, 48}, {62, 75, 46}, {59, 74, 44}, {63, 75, 47}, {60, 73, 44}, {60, 75, 45}, {58, 73, 43}}},
    {"black with a warm cluster", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                                   {62, 64, 45}, {63, 66, 50}, {58, 62, 46}, {69, 68, 50}, {57, 61, 44}, {52, 56, 41}, {55, 56, 43}, {0, 0, 0}}},
    {"grey ramp", {{0, 0, 0}, {17, 17, 17}, {34, 34, 34}, {51, 51, 51}, {68, 68, 68}, {85, 85, 85}, {102, 102, 102}, {119, 119, 119},
                   {136, 136, 136}, {153, 153, 153}, {170, 170, 170}, {187, 187, 187}, {204, 204, 204}, {221, 221, 221}, {238, 238, 238}, {255, 255, 255}}},
    {"neighbouring greys", {{128, 128, 128}, {129, 129, 129}, {128, 128, 128}, {129, 129, 129}, {128, 128, 128}, {129, 129, 129},
                            {128, 128, 128}, {129, 129, 129}, {128, 128, 128}, {129, 129, 129}, {128, 128, 128}, {129, 129, 129},
                            {128, 128, 128}, {129, 129, 129}, {128, 128, 128}, {129, 129, 129}}},
    {"foliage", {{45, 66, 37}, {33, 57, 26}, {33, 55, 25}, {47, 65, 36}, {44, 67, 35}, {32, 54, 26}, {47, 67, 38}, {53, 73, 43},
                 {57, 79, 48}, {44, 66, 37}, {54, 76, 46}, {54, 74, 45}, {56, 79, 47}, {47, 70, 41}, {52, 74, 45}, {51, 72, 42}}},
    {"sky to horizon", {{120, 160, 230}, {122, 162, 231}, {125, 165, 232}, {128, 168, 234}, {140, 175, 232}, {143, 178, 233},
                        {146, 181, 234}, {150, 184, 235}, {170, 190, 220}, {173, 193, 221}, {176, 196, 222}, {180, 199, 223},
                        {200, 205, 210}, {203, 208, 211}, {206, 211, 212}, {210, 214, 213}}},
};

TEST(AgainstSquish, NoWorseOnRegressionBlocks) {
    for (const RegressionBlock& b : kRegressionBlocks) {
        uint8_t rgba[64];
        for (int i = 0; i < 16; ++i) {
            std::memcpy(rgba + 4 * i, b.rgb[i], 3);
            rgba[4 * i + 3] = 255;
        }
        uint8_t ours[8], theirs[16];
        dxt::EncodeColourBlock(rgba, 0xFFFF, false, true, dxt::KernelsFor(dxt::BestSimdPath()), ours);
        // DXT3 is requested because its colour half is always four-colour; under kDxt1 libsquish
        // may also choose the three-colour mode, and the two fits would not be searching the same
        // palettes. A DXT3 block is 16 bytes with the alpha first, hence theirs + 8 below.
        squish::Compress(rgba, theirs, squish::kDxt3 | squish::kColourIterativeClusterFit);
        // There is no tolerance here, unlike the image test: the errors are whole numbers, at most
        // 16 * 3 * 255 * 255 = 3121200, and one unit worse fails.
        EXPECT_LE(BlockError(rgba, ours), BlockError(rgba, theirs + 8)) << b.name;
    }
}

TEST(AgainstSquish, Dxt5AlphaNoWorse) {
    struct AlphaCase {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything. It
        // receives the pixel number, 0 to 15 row by row: i % 4 < 2, for example, picks the two
        // left columns of the block.
        uint8_t (*alpha)(int i);
    };
    const AlphaCase cases[] = {
        {"ramp", [](int i) { return static_cast<uint8_t>(i * 17); }},
        {"cut-out edge", [](int i) { return static_cast<uint8_t>(i % 4 < 2 ? 0 : 255); }},
        {"soft edge over holes", [](int i) { return static_cast<uint8_t>(i < 4 ? 0 : i < 8 ? 90 + i : i < 12 ? 160 + i : 255); }},
        {"narrow band", [](int i) { return static_cast<uint8_t>(120 + (i * 7) % 11); }},
        {"two levels", [](int i) { return static_cast<uint8_t>(i % 3 == 0 ? 30 : 200); }},
        {"noise", [](int i) { return static_cast<uint8_t>((i * 97 + 13) % 256); }},
    };
    for (const AlphaCase& c : cases) {
        uint8_t rgba[64];
        for (int i = 0; i < 16; ++i) rgba[4 * i] = 100, rgba[4 * i + 1] = 150, rgba[4 * i + 2] = 200, rgba[4 * i + 3] = c.alpha(i);
        uint8_t theirs[16];
        // Done once per case because the result does not depend on our quality setting. Both
        // settings are held to this same block, the lower one included.
        squish::Compress(rgba, theirs, squish::kDxt5 | squish::kColourClusterFit);
        for (bool high : {true, false}) {
            uint8_t ours[16];
            dxt::EncodeAlphaDxt5(rgba, 0xFFFF, high, dxt::KernelsFor(dxt::BestSimdPath()), ours);
            uint8_t a[64], b[64];
            DecodeDxtBlock(ours, kFormatDxt5, a);
            DecodeDxtBlock(theirs, kFormatDxt5, b);
            long ours2 = 0, theirs2 = 0;
            for (int i = 0; i < 16; ++i) {
                const int d = rgba[4 * i + 3] - a[4 * i + 3], e = rgba[4 * i + 3] - b[4 * i + 3];
                // Only the alpha byte of each pixel enters the sums, so colour plays no part in
                // the verdict.
                ours2 += d * d, theirs2 += e * e;
            }
            EXPECT_LE(ours2, theirs2) << c.name << (high ? " high" : " lower");
        }
    }
}

TEST(AgainstSquish, Dxt3AlphaRoundsToTheNearestStep) {
    Image img = MakeImage(16, 16);
    // The 256 pixels take each alpha value from 0 to 255 exactly once, so the whole input range is
    // covered.
    for (int i = 0; i < 256; ++i) img.pixels[4 * i + 3] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> decoded =
        Decode(Encode(&EncodeDxt, img, Settings(kFormatDxt3, kQualityHigh)), 16, 16, kFormatDxt3);
    for (int i = 0; i < 256; ++i) {
        // DXT3 stores alpha in four bits and a reader widens it by 17. Alpha 8 gives 33 / 34 = 0
        // and decodes to 0, 9 gives 35 / 34 = 1 and decodes to 17, and 255 gives step 15. The
        // midpoints lie at 8.5, 25.5 and so on, so no whole alpha is a tie.
        const int step = (i * 2 + 17) / 34;  // nearest multiple of 17
        EXPECT_EQ(step * 17, decoded[4 * i + 3]) << "alpha " << i;
    }
}

TEST(AgainstSquish, ThreeColourModeMakesLowAlphaTransparent) {
    Image img = NaturalImage(16, 16, 6);
    // In a 16-pixel row, i % 5 == 0 is the same as (x + y) % 5 == 0, so each 4 x 4 block holds
    // both low and high alphas and has to mix transparent and opaque pixels.
    for (int i = 0; i < 256; ++i) img.pixels[4 * i + 3] = static_cast<uint8_t>(i % 5 == 0 ? 40 : 230);
    for (int32_t quality : {kQualityHigh, kQualityLower}) {
        const std::vector<uint8_t> a =
            Decode(Encode(&EncodeDxt, img, Settings(kFormatDxt1, quality, false)), 16, 16, kFormatDxt1);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(i % 5 == 0 ? 0 : 255, a[4 * i + 3]) << "pixel " << i;
        // Four-colour blocks carry no alpha: the pixels encode as if opaque.
        Image opaque = img;
        for (int i = 0; i < 256; ++i) opaque.pixels[4 * i + 3] = 255;
        // Compares the encoded bytes, not the decoded pixels: with the last setting true, alpha
        // must not sway even the choice of ends or indices.
        EXPECT_EQ(Encode(&EncodeDxt, opaque, Settings(kFormatDxt1, quality, true)).blocks,
                  Encode(&EncodeDxt, img, Settings(kFormatDxt1, quality, true)).blocks)
            << quality;
    }
}

}  // namespace
