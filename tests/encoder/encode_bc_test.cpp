/*
 * Tests the BC4, BC5 and BC7 encoder mostly by encoding, decoding again with our own decoder and
 * measuring the squared error against the source. Fixed bounds guard quality on hard blocks and in
 * each BC7 mode, and an exhaustive search gives the yardstick for BC4. Other tests demand exact
 * results: single colours, opaque alpha, equal bytes on every SIMD path, repeated edge pixels, and
 * untouched output when arguments are refused. Random input comes from fixed seeds, so the numeric
 * bounds belong to those exact sequences of draws.
 */
#include "encoder/encode_bc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bc_test_support.h"
#include "encoder/bc_blocks.h"
#include "encoder/decode_bc.h"
#include "encoder/dxt_block.h"
#include "encoder_test_support.h"

namespace {

using bc::BcFormat;
using bc::BcQuality;
using dxt::SimdPath;

const BcFormat kFormats[] = {BcFormat::kBc4, BcFormat::kBc5, BcFormat::kBc7};
const BcQuality kQualities[] = {BcQuality::kHigh, BcQuality::kLow};

std::string Label(BcFormat f, BcQuality q) {
    // Indexed by the enum's value, so the names must stay in the order of BcFormat.
    const char* names[] = {"bc4", "bc5", "bc7"};
    return std::string(names[static_cast<int>(f)]) + (q == BcQuality::kHigh ? " high" : " low");
}

// BC4 is compared in red and BC5 in red and green, because the other channels are not stored in
// those formats.
int Channels(BcFormat f) { return f == BcFormat::kBc4 ? 1 : f == BcFormat::kBc5 ? 2 : 4; }

// Squared error of the format's channels over one block.
uint32_t BlockError(const uint8_t* src, const uint8_t* decoded, BcFormat format) {
    uint32_t total = 0;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < Channels(format); ++c) {
            // Both bytes promote to int, so the difference can be negative. The largest possible
            // sum, 64 * 255 * 255 = 4161600, fits easily in 32 bits.
            const int d = src[4 * i + c] - decoded[4 * i + c];
            total += static_cast<uint32_t>(d * d);
        }
    }
    return total;
}

TEST(EncodeBc, HardBlocksRoundTripWithinTheirBounds) {
    // Greatest squared error over the block of the format's channels (BC7: RGBA; a block of alpha
    // 255 throughout must decode as 255, which holds mode 6 to odd colour ends).
    struct Bound {
        const char* block;
        uint32_t bc4High, bc4Low, bc5High, bc5Low, bc7High, bc7Low;
    };
    const Bound bounds[] = {
        // block                 bc4 high/low  bc5 high/low  bc7 high/low
        {"one colour", 0, 0, 0, 0, 0, 0},
        {"one odd colour", 0, 0, 0, 0, 0, 0},
        {"two colours", 0, 0, 0, 0, 0, 48},
        {"horizontal gradient", 0, 452, 0, 616, 0, 24},
        {"diagonal gradient", 0, 0, 0, 85, 444, 2692},
        {"noise", 1268, 1625, 1954, 2553, 29547, 77694},
        {"small noise", 4, 6, 7, 12, 93, 230},
        {"hard alpha edge", 0, 0, 0, 0, 0, 8},
        {"soft alpha edge", 0, 20, 0, 20, 16, 16},
    };
    const auto blocks = bctest::HardBlocks();
    ASSERT_EQ(std::size(bounds), blocks.size());
    for (size_t n = 0; n < blocks.size(); ++n) {
        const Bound& b = bounds[n];
        // Bounds are matched to blocks by position, so a block added or moved in HardBlocks stops
        // the test here instead of being held to another block's limits.
        ASSERT_EQ(std::string(b.block), blocks[n].first);
        // Rows follow the enum values of BcFormat; the column is 0 for high and 1 for low.
        const uint32_t limits[3][2] = {{b.bc4High, b.bc4Low}, {b.bc5High, b.bc5Low}, {b.bc7High, b.bc7Low}};
        for (BcFormat f : kFormats) {
            for (BcQuality q : kQualities) {
                uint8_t out[16], decoded[64];
                bc::EncodeBcBlock(SimdPath::kScalar, blocks[n].second.px, f, q, out);
                bc::DecodeBcBlock(out, f, decoded);
                EXPECT_LE(BlockError(blocks[n].second.px, decoded, f), limits[static_cast<int>(f)][q == BcQuality::kLow])
                    << b.block << " " << Label(f, q);
                bool opaque = true;
                for (int i = 0; i < 16; ++i) opaque &= blocks[n].second.px[4 * i + 3] == 255;
                // The error bound alone could hide a wrong alpha: 254 in all sixteen pixels adds
                // only 16 to the sum. The loop does nothing for other formats or for blocks with
                // some transparency.
                for (int i = 0; i < 16 && opaque && f == BcFormat::kBc7; ++i) {
                    EXPECT_EQ(255, decoded[4 * i + 3]) << b.block << " " << Label(f, q);
                }
            }
        }
    }
}

TEST(EncodeBc, Bc7DecodesEveryOneColourBlockExactly) {
    // Every value in every channel, opaque and with alpha, in both settings.
    for (int v = 0; v < 256; ++v) {
        // As 13 and 7 are odd, multiplying by them modulo 256 reaches each byte value once, so
        // alpha here and blue below run through all 256 values as v does. For v = 100 the pixel is
        // (100, 155, 188, 27).
        for (int alpha : {255, (v * 13 + 7) & 255}) {
            uint8_t px[64], block[16], decoded[64];
            for (int i = 0; i < 16; ++i) {
                px[4 * i] = static_cast<uint8_t>(v), px[4 * i + 1] = static_cast<uint8_t>(255 - v);
                px[4 * i + 2] = static_cast<uint8_t>(v * 7), px[4 * i + 3] = static_cast<uint8_t>(alpha);
            }
            for (BcQuality q : kQualities) {
                bc::EncodeBcBlock(SimdPath::kScalar, px, BcFormat::kBc7, q, block);
                bc::DecodeBcBlock(block, BcFormat::kBc7, decoded);
                // Exact equality is required, not a small error: a flat block that came back one
                // step off would fail.
                ASSERT_EQ(0, std::memcmp(px, decoded, 64)) << "value " << v << " alpha " << alpha << " "
                                                          << Label(BcFormat::kBc7, q);
            }
        }
    }
}

TEST(EncodeBc, Bc4HighIsNearTheExhaustiveFit) {
    // Hard blocks' red channel and random spreads of values: the high setting's error against the
    // least any endpoint pair reaches.
    std::vector<std::array<uint8_t, 16>> cases;
    for (const auto& [name, block] : bctest::HardBlocks()) {
        std::array<uint8_t, 16> v;
        for (int i = 0; i < 16; ++i) v[i] = block.px[4 * i];
        cases.push_back(v);
    }
    std::mt19937 rng(9);
    for (int n = 0; n < 24; ++n) {
        // The spread stops short of the top so that nothing wraps: with lo = 199 it is at most 56,
        // and the largest value is 199 + 55 = 254.
        const int lo = static_cast<int>(rng() % 200), spread = 1 + static_cast<int>(rng() % (256 - lo - 1));
        std::array<uint8_t, 16> v;
        for (auto& x : v) x = static_cast<uint8_t>(lo + static_cast<int>(rng() % static_cast<uint32_t>(spread)));
        // The two places are drawn separately and may coincide, in which case the 255 replaces the
        // 0.
        if (n % 3 == 0) v[rng() % 16] = 0, v[rng() % 16] = 255;  // the fixed extremes of the six-value mode
        cases.push_back(v);
    }
    uint64_t ours = 0, best = 0;
    for (const auto& v : cases) {
        uint8_t rgba[64] = {}, block[8], decoded[16];
        // The encoder reads one channel of RGBA pixels, so the values go into red and the rest
        // stays zero.
        for (int i = 0; i < 16; ++i) rgba[4 * i] = v[i];
        bc::EncodeBc4Block(rgba, 0, true, SimdPath::kScalar, block);
        bc::DecodeBc4Block(block, decoded);
        uint32_t error = 0;
        for (int i = 0; i < 16; ++i) error += static_cast<uint32_t>((v[i] - decoded[i]) * (v[i] - decoded[i]));
        const uint32_t exhaustive = bctest::ExhaustiveBc4Error(v.data());
        // The added 8 leaves room where the best fit is exact and twice zero would allow no error
        // at all. The loop variable is a reference, so the subtraction gives the block's index.
        EXPECT_LE(error, exhaustive * 2 + 8) << "block " << (&v - cases.data());
        ours += error, best += exhaustive;
    }
    // Single blocks may be up to about twice as bad as the best, but over all cases together the
    // excess may be only 4 percent.
    EXPECT_LE(static_cast<double>(ours), static_cast<double>(best) * 1.04) << "summed squared error";
}

TEST(EncodeBc, EverySimdPathGivesTheScalarBytes) {
    // A natural picture of partial edge blocks, and noise, whose blocks reach every mode; both
    // again opaque, for the low setting's own mode-6 fit.
    std::vector<enctest::Image> images = {enctest::NaturalImage(61, 37, 4), enctest::MakeImage(32, 32)};
    std::mt19937 rng(2);
    for (uint8_t& v : images[1].pixels) v = static_cast<uint8_t>(rng());
    for (int n = 0; n < 2; ++n) {
        // Copying an element of the same vector is allowed even if push_back reallocates. The
        // copies land at indices 2 and 3, so the originals keep their alpha.
        images.push_back(images[n]);
        for (size_t i = 3; i < images.back().pixels.size(); i += 4) images.back().pixels[i] = 255;
    }
    for (const enctest::Image& img : images) {
        for (BcFormat f : kFormats) {
            for (BcQuality q : kQualities) {
                std::vector<uint8_t> scalar(bc::BcLevelBytes(img.width, img.height, f)), other(scalar.size());
                // The scalar bytes are the reference; other paths must match them exactly, not
                // just decode to similar pixels.
                ASSERT_TRUE(bc::EncodeBcOnPath(SimdPath::kScalar, img.pixels, img.width, img.height, img.width * 4, f, q,
                                               scalar));
                for (const auto& [path, name] : bctest::SimdPaths()) {
                    ASSERT_TRUE(bc::EncodeBcOnPath(path, img.pixels, img.width, img.height, img.width * 4, f, q, other));
                    EXPECT_EQ(scalar, other) << name << " " << Label(f, q) << " " << img.width << "x" << img.height;
                }
            }
        }
    }
}

TEST(EncodeBc, Bc7OpaquePicturesDecodeAlpha255) {
    // Alpha 255 throughout must decode as 255 in every pixel, whichever mode, rotation and end
    // codes a block takes: natural pictures, and blocks of sixteen even colours on a line, which
    // mode 6 would hold best under p-bit 0 (where alpha decodes 254).
    std::vector<enctest::Image> images = {enctest::NaturalImage(64, 64, 3), enctest::NaturalImage(48, 40, 9),
                                          enctest::MakeImage(64, 64)};
    std::mt19937 rng(12);
    for (int32_t by = 0; by < 16; ++by) {
        for (int32_t bx = 0; bx < 16; ++bx) {
            int base[3], step[3];
            for (int c = 0; c < 3; ++c) {
                // Bases reach 78 and steps 10, so the last pixel is at most 78 + 15 * 10 = 228 and
                // no value wraps. Even bases and steps keep all sixteen colours even.
                base[c] = 2 * static_cast<int>(rng() % 40), step[c] = 2 * static_cast<int>(rng() % 6);
            }
            for (int i = 0; i < 16; ++i) {
                uint8_t* p = images[2].At(bx * 4 + i % 4, by * 4 + i / 4);
                for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(base[c] + i * step[c]);
            }
        }
    }
    for (enctest::Image& img : images) {
        // Sets alpha for all three pictures; the loop above wrote only red, green and blue.
        for (size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
        for (BcQuality q : kQualities) {
            std::vector<uint8_t> blocks(bc::BcLevelBytes(img.width, img.height, BcFormat::kBc7)), decoded;
            ASSERT_TRUE(bc::EncodeBc(img.pixels, img.width, img.height, img.width * 4, BcFormat::kBc7, q, blocks));
            bc::DecodeBcLevel(blocks, img.width, img.height, BcFormat::kBc7, &decoded);
            int below = 0;
            // Counts the pixels that miss 255, so a failure gives one number per picture instead
            // of a line for each pixel.
            for (size_t i = 3; i < decoded.size(); i += 4) below += decoded[i] != 255;
            EXPECT_EQ(0, below) << img.width << "x" << img.height << " " << Label(BcFormat::kBc7, q);
        }
    }
}

TEST(EncodeBc, Bc7HeldToEachModeDecodesInThatModeNearTheSource) {
    // Every mode's writer against our decoder (which Pillow confirms): gentle blocks, opaque and
    // not, so each mode's fit should come close. Bound: greatest RGBA squared error of a block.
    const uint32_t bounds[8] = {313, 154, 257, 138, 377, 210, 211, 387};
    std::mt19937 rng(4);
    for (int mode = 0; mode < 8; ++mode) {
        uint32_t worst = 0;
        for (int n = 0; n < 40; ++n) {
            uint8_t px[64];
            int base[4], slope[4];
            for (int c = 0; c < 4; ++c) base[c] = static_cast<int>(rng() % 160), slope[c] = static_cast<int>(rng() % 24);
            for (int i = 0; i < 16; ++i) {
                for (int c = 0; c < 4; ++c) {
                    // The greatest value is 159 + 23 * 3 + 5 = 233, so the gradient never wraps
                    // into a hard edge.
                    px[4 * i + c] = static_cast<uint8_t>(base[c] + slope[c] * (i % 4) + static_cast<int>(rng() % 6));
                }
                if (mode < 4) px[4 * i + 3] = 255;  // colour-only modes hold no alpha
            }
            uint8_t block[16], decoded[64];
            // The mask has one bit per mode, and with a single bit set the encoder has no other
            // mode to fall back on.
            bc::EncodeBc7BlockInModes(px, 1u << mode, bc::Bc7KernelsFor(SimdPath::kScalar), block);
            // The mode shows in the low mode + 1 bits of byte 0. For mode 2 the mask is 7 and the
            // result must be 4; for mode 7 the whole byte must be 128.
            ASSERT_EQ(1 << mode, block[0] & ((2 << mode) - 1)) << "mode " << mode << " block " << n;
            bc::DecodeBc7Block(block, decoded);
            worst = std::max(worst, BlockError(px, decoded, BcFormat::kBc7));
        }
        EXPECT_LE(worst, bounds[mode]) << "mode " << mode;
    }
}

TEST(EncodeBc, OddSizesGiveEveryBlockAndRepeatEdgePixels) {
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {5, 3}, {3, 9}, {17, 2}, {4, 4}};
    for (const auto& [w, h] : sizes) {
        enctest::Image img = enctest::NaturalImage(w, h, 6);
        const int32_t pitch = w * 4 + 8;  // rows with padding past the pixels
        // The last row ends with its last pixel and has no padding, so the encoder must not ask
        // for h full pitches. At 5x3 the pitch is 28 and the buffer holds 28 * 2 + 20 = 76 bytes.
        std::vector<uint8_t> padded(static_cast<size_t>(pitch) * (h - 1) + 4 * static_cast<size_t>(w), 0xEE);
        for (int32_t y = 0; y < h; ++y) std::memcpy(&padded[static_cast<size_t>(y) * pitch], img.At(0, y), 4 * static_cast<size_t>(w));
        for (BcFormat f : kFormats) {
            const size_t bytes = bc::BcLevelBytes(w, h, f);
            // Both sides round up to whole blocks: 17x2 makes 5 * 1 blocks.
            ASSERT_EQ(static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * bc::BcBlockBytes(f), bytes);
            // Sixteen marked bytes past the level reveal any write beyond its end.
            std::vector<uint8_t> out(bytes + 16, 0xA5);
            ASSERT_TRUE(bc::EncodeBc(padded, w, h, pitch, f, BcQuality::kHigh, out)) << w << "x" << h;
            for (size_t i = bytes; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]) << "written past the level";
            // The last block holds the bottom-right pixel in its own place and in every place past
            // the edge: the whole block encodes as the block of repeated pixels does.
            uint8_t repeated[64], expected[16];
            const int32_t bx = (w - 1) / 4, by = (h - 1) / 4;
            for (int i = 0; i < 16; ++i) {
                // At 5x3 the last block begins at x = 4, so every column clamps to 4, while rows
                // run 0, 1, 2 and then 2 again. Reading the 0xEE padding instead would give a
                // different block.
                const int32_t x = std::min(bx * 4 + i % 4, w - 1), y = std::min(by * 4 + i / 4, h - 1);
                std::memcpy(repeated + 4 * i, img.At(x, y), 4);
            }
            bc::EncodeBcBlock(dxt::BestSimdPath(), repeated, f, BcQuality::kHigh, expected);
            // Blocks are stored row by row, so the bottom-right one takes the final bytes of the
            // level.
            EXPECT_EQ(0, std::memcmp(expected, &out[bytes - bc::BcBlockBytes(f)], bc::BcBlockBytes(f)))
                << w << "x" << h << " " << Label(f, BcQuality::kHigh);
        }
    }
}

TEST(EncodeBc, RefusesBadArgumentsWritingNothing) {
    const enctest::Image img = enctest::NaturalImage(8, 8);
    struct Case {
        const char* name;
        int32_t w, h, pitch;
        size_t pixels, out;
    };
    // An 8x8 BC7 level needs a pitch of 32, 256 bytes of pixels and 64 bytes of output. Each case
    // breaks just one of these arguments, so a refusal can be traced to it; 255 and 63 are one
    // byte short.
    const Case cases[] = {
        {"zero width", 0, 8, 32, 256, 64},      {"negative height", 8, -1, 32, 256, 64},
        {"pitch too small", 8, 8, 28, 256, 64}, {"too few pixels", 8, 8, 32, 255, 64},
        {"output too short", 8, 8, 32, 256, 63},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.out, 0x5A);
        EXPECT_FALSE(bc::EncodeBc(std::span(img.pixels).first(c.pixels), c.w, c.h, c.pitch, BcFormat::kBc7,
                                  BcQuality::kHigh, out))
            << c.name;
        // A refusal must come before any output, so the fill has to survive even where only the
        // last byte was lacking.
        for (uint8_t v : out) ASSERT_EQ(0x5A, v) << c.name;
    }
}

}  // namespace
