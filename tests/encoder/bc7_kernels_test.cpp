// The BC7 kernels: every SIMD path gives the scalar path's results bit for bit, on every split the
// encoder uses, and the ranking's spreads are those of the partition's own pixels.
#include "encoder/bc7_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/bc7_kernel_tables.h"
#include "encoder/bc7_tables.h"
#include "bc_test_support.h"

namespace {

using dxt::SimdPath;

using bctest::PathCase;
using bctest::SimdPaths;

// Pixels of several kinds: random, few distinct values (ties), one colour, and the extremes.
void RandomPixels(std::mt19937& rng, int kind, int px[16][4]) {
    // Drawn below 200 for every kind, so base + c in the one-colour case ends at 202 at most and
    // stays within a byte.
    const int base = static_cast<int>(rng() % 200);
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 4; ++c) {
            switch (kind) {
                case 0: px[i][c] = static_cast<int>(rng() % 256); break;
                // Values are 0, 120 or 240 only, so pixels often coincide and equal distances come
                // up far more than in random noise.
                case 1: px[i][c] = static_cast<int>(rng() % 3) * 120; break;
                case 2: px[i][c] = base + c; break;
                default: px[i][c] = rng() % 2 ? 255 : 0; break;
            }
        }
    }
}

// Puts the pixels into the kernels' layout: red and green interleaved in one array, blue and alpha
// in the other. Bit c of channels keeps channel c, and a channel left out is stored as zero, so 7
// zeroes alpha and 8 keeps alpha alone.
bc::Bc7Pixels Laid(const int px[16][4], int channels) {
    bc::Bc7Pixels laid;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 4; ++c) {
            // Pixel 5's alpha (c = 3) lands in ba[2 * 5 + 3 - 2] = ba[11], its green (c = 1) in
            // rg[11].
            int16_t& v = c < 2 ? laid.rg[2 * i + c] : laid.ba[2 * i + c - 2];
            v = static_cast<int16_t>(channels >> c & 1 ? px[i][c] : 0);
        }
    }
    return laid;
}

// Fills one row per pixel: its four channel values first, then the product of each channel pair at
// the place kBc7MomentOf gives. Nothing is summed over pixels here; partitionSpreads gets the
// sixteen rows and does the gathering by subset.
void Moments(const int px[16][4], int32_t m[16][bc::kBc7Moments]) {
    // m is a pointer here, as array parameters are, so the size is built from one row; sizeof m
    // would give only the size of a pointer.
    std::memset(m, 0, 16 * sizeof m[0]);
    for (int i = 0; i < 16; ++i) {
        for (int a = 0; a < 4; ++a) {
            m[i][a] = px[i][a];
            // Starting at b = a takes each unordered pair once: ten products for four channels.
            for (int b = a; b < 4; ++b) m[i][bc::kBc7MomentOf[a][b]] = px[i][a] * px[i][b];
        }
    }
}

// Every split the encoder fits: the whole block and each partition of two and of three subsets.
std::vector<bc::Bc7Split> Splits() {
    std::vector<bc::Bc7Split> splits = {{{0xFFFF, 0, 0}, 1}};
    for (int subsets = 2; subsets <= 3; ++subsets) {
        for (int p = 0; p < 64; ++p) {
            bc::Bc7Split split = {{0, 0, 0}, subsets};
            // Each pixel sets its bit in exactly one mask, so the masks of a split never overlap
            // and together cover all sixteen pixels.
            for (int i = 0; i < 16; ++i) split.masks[bc::Bc7Subset(subsets, p, i)] |= 1u << i;
            splits.push_back(split);
        }
    }
    // 129 splits: the whole block, 64 partitions of two subsets and 64 of three.
    return splits;
}

// Each case feeds the same random input to the scalar and the SIMD kernel and compares the outputs
// as raw bytes. That is stricter than comparing floats by value: 0.0 and -0.0 would differ here.
// With no SIMD path on the processor the loop has no turns and the test passes.
TEST(Bc7Kernels, SimdPathsMatchScalar) {
    const bc::Bc7Kernels& scalar = bc::Bc7KernelsFor(SimdPath::kScalar);
    const std::vector<bc::Bc7Split> splits = Splits();
    for (const PathCase& path : SimdPaths()) {
        const bc::Bc7Kernels& simd = bc::Bc7KernelsFor(path.path);
        // Seeded anew for each path, so a case number in a failure message names the same input on
        // every path.
        std::mt19937 rng(5);
        for (int n = 0; n < 2000; ++n) {
            const std::string at = std::string(path.name) + " case " + std::to_string(n);
            int px[16][4];
            RandomPixels(rng, n % 4, px);
            // All four channels, colour without alpha, or alpha alone. The cycle of three runs
            // against the cycle of four pixel kinds, so twelve successive cases pair every mask
            // with every kind.
            const int channels = n % 3 == 0 ? 15 : n % 3 == 1 ? 7 : 8;
            const bc::Bc7Pixels laid = Laid(px, channels);
            const bc::Bc7Split& split = splits[rng() % splits.size()];
            const int indexBits = 2 + static_cast<int>(rng() % 3);

            // Filled for three subsets whatever the split has, so no kernel can read an
            // uninitialised mean or axis.
            float mean[3][4], axis[3][4];
            for (int s = 0; s < 3; ++s) {
                for (int c = 0; c < 4; ++c) {
                    mean[s][c] = static_cast<float>(rng() % 25500) / 100.0f;
                    // The cast comes before the subtraction because the generator's result is
                    // unsigned: 3 - 1000 would wrap round instead of giving -997.
                    const int a = static_cast<int>(rng() % 2001) - 1000;
                    // Every fifth case has all axes zero, so a projection onto them cannot tell
                    // one pixel from another.
                    axis[s][c] = n % 5 == 0 ? 0.0f : static_cast<float>(a) / 1000.0f;
                }
            }
            uint8_t along[2][16];
            // Zeroed in both copies, so an entry that neither kernel writes, such as one for a
            // subset the split lacks, compares equal.
            float lo[2][3] = {}, hi[2][3] = {};
            scalar.places(laid, split, mean, axis, indexBits, along[0], lo[0], hi[0]);
            simd.places(laid, split, mean, axis, indexBits, along[1], lo[1], hi[1]);
            ASSERT_EQ(0, std::memcmp(along[0], along[1], 16)) << at << " places";
            ASSERT_EQ(0, std::memcmp(lo[0], lo[1], sizeof lo[0])) << at << " least places";
            ASSERT_EQ(0, std::memcmp(hi[0], hi[1], sizeof hi[0])) << at << " greatest places";

            uint8_t indices[16];
            // Kept below the number of palette entries: 3 index bits give 0 to 7.
            for (uint8_t& i : indices) i = static_cast<uint8_t>(rng() % (1u << indexBits));
            bc::Bc7WeightSums sums[2][3] = {};
            scalar.weightSums(laid, split, indices, indexBits, sums[0]);
            simd.weightSums(laid, split, indices, indexBits, sums[1]);
            ASSERT_EQ(0, std::memcmp(sums[0], sums[1], sizeof sums[0])) << at << " weight sums";

            uint8_t ends[3][2][4];
            for (auto& subset : ends) {
                for (auto& end : subset) {
                    // A channel outside the mask gets zero ends, matching the zeros Laid stores
                    // for it, so that it adds no difference between pixel and palette.
                    for (int c = 0; c < 4; ++c) end[c] = static_cast<uint8_t>(channels >> c & 1 ? rng() % 256 : 0);
                }
                if (n % 6 == 0) std::memcpy(subset[1], subset[0], 4);  // every entry alike: ties
            }
            uint8_t nearest[2][16];
            uint32_t errors[2][3] = {};
            scalar.nearestIndices(laid, split, ends, indexBits, nearest[0], errors[0]);
            simd.nearestIndices(laid, split, ends, indexBits, nearest[1], errors[1]);
            ASSERT_EQ(0, std::memcmp(nearest[0], nearest[1], 16)) << at << " nearest indices";
            ASSERT_EQ(0, std::memcmp(errors[0], errors[1], sizeof errors[0])) << at << " errors";

            // Only every eighth case. Over 32 cases the channel mask (7 or 15) and the third
            // argument (0 or 1) go through all four combinations: n = 0 gives 7 and 0, n = 8 gives
            // 15 and 0, n = 16 gives 7 and 1, n = 24 gives 15 and 1.
            if (n % 8 == 0) {
                int32_t moments[16][bc::kBc7Moments];
                Moments(px, moments);
                const int rankChannels = n / 8 % 2 ? 15 : 7;
                float off[2][2][64] = {}, spread[2][2][64] = {};
                scalar.partitionSpreads(moments, rankChannels, n / 16 % 2, off[0], spread[0]);
                simd.partitionSpreads(moments, rankChannels, n / 16 % 2, off[1], spread[1]);
                ASSERT_EQ(0, std::memcmp(off[0], off[1], sizeof off[0])) << at << " spreads off";
                ASSERT_EQ(0, std::memcmp(spread[0], spread[1], sizeof spread[0])) << at << " spreads along";
            }
        }
    }
}

TEST(Bc7Kernels, RankingSpreadsAreThoseOfEachPartitionsOwnPixels) {
    // Each partition's spread (off + along) against its subsets' pixels' summed squared distances
    // from their means, and pixels on one line lie nowhere off it.
    const bc::Bc7Kernels& scalar = bc::Bc7KernelsFor(SimdPath::kScalar);
    std::mt19937 rng(8);
    for (int kind = 0; kind < 2; ++kind) {
        int px[16][4];
        for (int i = 0; i < 16; ++i) {
            const int t = static_cast<int>(rng() % 256);
            // In the second kind the channels alternate between 255 - t and t, so all sixteen
            // pixels lie on one line, with or without alpha.
            for (int c = 0; c < 4; ++c) px[i][c] = kind ? (c % 2 ? t : 255 - t) : static_cast<int>(rng() % 256);
        }
        int32_t moments[16][bc::kBc7Moments];
        Moments(px, moments);
        for (int channels : {7, 15}) {
            const int used = channels == 15 ? 4 : 3;
            float off[2][64], along[2][64];
            // The third argument is true here, and the rows for two and for three subsets are both
            // read below.
            scalar.partitionSpreads(moments, channels, true, off, along);
            for (int subsets = 2; subsets <= 3; ++subsets) {
                for (int p = 0; p < 64; ++p) {
                    double spread = 0;
                    for (int s = 0; s < subsets; ++s) {
                        // mean holds plain sums until the second pass divides them by count, so
                        // that pass must wait for the first to finish. A subset without pixels
                        // would never reach the division.
                        double mean[4] = {}, count = 0;
                        for (int i = 0; i < 16; ++i) {
                            if (bc::Bc7Subset(subsets, p, i) != s) continue;
                            ++count;
                            for (int c = 0; c < used; ++c) mean[c] += px[i][c];
                        }
                        for (int i = 0; i < 16; ++i) {
                            if (bc::Bc7Subset(subsets, p, i) != s) continue;
                            for (int c = 0; c < used; ++c) spread += std::pow(px[i][c] - mean[c] / count, 2);
                        }
                    }
                    const std::string at = std::to_string(subsets) + " subsets, partition " + std::to_string(p) +
                                           ", channels " + std::to_string(channels);
                    const float o = off[subsets - 2][p], a = along[subsets - 2][p];
                    // The kernel works in single precision, so the allowance grows with the
                    // spread: 0.5 for a spread of 0, 1.5 for one of 100000.
                    EXPECT_NEAR(spread, o + a, 0.5 + spread * 1e-5) << at;
                    EXPECT_GE(o, 0.0f) << at;
                    if (kind == 1) {
                        EXPECT_NEAR(0.0, o, 0.5 + spread * 1e-4) << at << " (on a line)";
                    }
                }
            }
        }
    }
}

}  // namespace
