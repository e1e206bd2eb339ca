// Every SIMD path must give the scalar path's results exactly, kernel by kernel and image by image.
#include "encoder/block_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/encode_dxt_paths.h"
#include "bc_test_support.h"
#include "encoder_test_support.h"

namespace {

using dxt::SimdPath;

using bctest::PathCase;
using bctest::SimdPaths;

// Pixels of several kinds: random, few distinct values, and a half-valid block.
dxt::ColourPixels RandomPixels(std::mt19937& rng, int kind) {
    dxt::ColourPixels px;
    for (int i = 0; i < 16; ++i) {
        // Kind 1 limits red to 0, 100 or 200 and green to 0, 120 or 240, while blue stays random.
        const int spread = kind == 1 ? 3 : 256;
        px.rg[2 * i] = static_cast<int16_t>(rng() % spread * (kind == 1 ? 100 : 1));
        px.rg[2 * i + 1] = static_cast<int16_t>(rng() % spread * (kind == 1 ? 120 : 1));
        px.b0[2 * i] = static_cast<int16_t>(rng() % 256);
        // Blue is stored in pairs with a zero, the same two-lane shape as red and green.
        px.b0[2 * i + 1] = 0;
        // The flag is a full-width mask, all ones for a pixel that counts. Kind 2 switches off
        // pixels 0, 3, 6, 9, 12 and 15, leaving ten.
        px.valid[i] = kind == 2 && i % 3 == 0 ? 0 : -1;
    }
    return px;
}

// Runs each kernel of a path beside its scalar twin on the same input, comparing return values as
// well as the arrays written, so a path that finds the right indices but reports another result
// still fails.
TEST(BlockKernels, SimdPathsMatchScalar) {
    const dxt::BlockKernels& scalar = dxt::KernelsFor(SimdPath::kScalar);
    for (const PathCase& p : SimdPaths()) {
        const dxt::BlockKernels& simd = dxt::KernelsFor(p.path);
        std::mt19937 rng(11);
        for (int n = 0; n < 3000; ++n) {
            const dxt::ColourPixels px = RandomPixels(rng, n % 3);
            int16_t palette[4][3];
            for (auto& entry : palette) {
                // The entries are random, not interpolated between two ends, so a kernel that
                // relied on their order along a line would show up here.
                for (auto& v : entry) v = static_cast<int16_t>(rng() % 256);
            }
            // Entries 1 and 3 become equal, so a pixel nearest to one is just as near to the
            // other, and both paths have to settle on the same index.
            if (n % 7 == 0) std::memcpy(palette[3], palette[1], sizeof palette[1]);  // ties
            uint8_t a[16], b[16];
            ASSERT_EQ(scalar.colourIndices(px, palette, a), simd.colourIndices(px, palette, b)) << p.name << " " << n;
            ASSERT_EQ(0, std::memcmp(a, b, 16)) << p.name << " colour indices " << n;

            dxt::AlphaPixels alpha;
            for (int i = 0; i < 16; ++i) {
                alpha.a[i] = static_cast<int16_t>(rng() % 256);
                // Pixels 4, 9 and 14 do not count.
                alpha.valid[i] = static_cast<int16_t>(i % 5 == 4 ? 0 : -1);
            }
            uint8_t alphaPalette[8];
            for (auto& v : alphaPalette) v = static_cast<uint8_t>(rng() % 256);
            // Repeats entry 2 as entry 6, the same kind of tie for the alpha search.
            if (n % 5 == 0) alphaPalette[6] = alphaPalette[2];
            ASSERT_EQ(scalar.alphaIndices(alpha, alphaPalette, a), simd.alphaIndices(alpha, alphaPalette, b))
                << p.name << " " << n;
            ASSERT_EQ(0, std::memcmp(a, b, 16)) << p.name << " alpha indices " << n;

            int32_t m1[9], m2[9];
            scalar.moments(px, m1);
            simd.moments(px, m2);
            ASSERT_EQ(0, std::memcmp(m1, m2, sizeof m1)) << p.name << " moments " << n;

            // Components run from -4096 to 4096. The subtraction may wrap in unsigned arithmetic,
            // but the cast to sixteen bits brings back the negative value.
            const int16_t axis[3] = {static_cast<int16_t>(rng() % 8193 - 4096), static_cast<int16_t>(rng() % 8193 - 4096),
                                     static_cast<int16_t>(rng() % 8193 - 4096)};
            int32_t lo1, hi1, lo2, hi2;
            scalar.axisRange(px, axis, &lo1, &hi1);
            simd.axisRange(px, axis, &lo2, &hi2);
            ASSERT_EQ(lo1, lo2) << p.name << " " << n;
            ASSERT_EQ(hi1, hi2) << p.name << " " << n;

            uint8_t rgba[64];
            // Every fourth case takes the remainder by 1, which makes all 64 bytes zero, alpha
            // included.
            for (auto& v : rgba) v = static_cast<uint8_t>(rng() % (n % 4 == 0 ? 1 : 256));
            dxt::ColourPixels l1, l2;
            ASSERT_EQ(scalar.loadPixels(rgba, &l1), simd.loadPixels(rgba, &l2)) << p.name << " " << n;
            // The whole struct is compared, so the loaders have to agree on every element, the
            // zeros beside blue and the validity masks included.
            ASSERT_EQ(0, std::memcmp(&l1, &l2, sizeof l1)) << p.name << " load " << n;
            if (n % 3 == 1) {  // alphas of only 0 and 255
                // The lowest bit of the random alpha decides: 37 becomes 255, 38 becomes 0.
                for (int i = 0; i < 16; ++i) rgba[4 * i + 3] = rgba[4 * i + 3] & 1 ? 255 : 0;
            }
            dxt::AlphaPixels a1, a2;
            int32_t r1[4], r2[4];
            scalar.loadAlpha(rgba, &a1, r1);
            simd.loadAlpha(rgba, &a2, r2);
            ASSERT_EQ(0, std::memcmp(&a1, &a2, sizeof a1)) << p.name << " load alpha " << n;
            ASSERT_EQ(0, std::memcmp(r1, r2, sizeof r1)) << p.name << " alpha range " << n;
        }
    }
}

TEST(BlockKernels, SortKeysSortsDistinctKeysOnEveryPath) {
    // Keys as the colour fit makes them (float order in the top half, the pixel number at the
    // bottom), with the top bit on and off, runs sharing everything but the pixel number, and the
    // keys of pixels that do not count.
    std::vector<PathCase> paths = SimdPaths();
    // Scalar is tested too, because the reference here is std::sort and not the scalar kernel.
    paths.insert(paths.begin(), PathCase{SimdPath::kScalar, "scalar"});
    std::mt19937_64 rng(3);
    for (int n = 0; n < 2000; ++n) {
        uint64_t keys[16];
        const uint64_t shared = rng();
        for (int i = 0; i < 16; ++i) {
            const uint64_t high = n % 4 == 0 ? shared : rng();
            // The low four bits are replaced by the pixel number, so no two keys are equal and
            // there is just one correct order, stable sort or not. A pixel that does not count has
            // ones everywhere above them, for example 0xFFFFFFFFFFFFFFF3 for pixel 3, which puts
            // it behind the others.
            keys[i] = n % 5 == 1 && i % 3 == 0 ? ~uint64_t{15} | static_cast<uint64_t>(i)
                                               : (high & ~uint64_t{15}) | static_cast<uint64_t>(i);
        }
        uint64_t expected[16];
        std::copy(keys, keys + 16, expected);
        // The keys compare as unsigned numbers. A path that compared them as signed would put
        // those with the top bit set first, and fail.
        std::sort(expected, expected + 16);
        for (const PathCase& p : paths) {
            uint64_t sorted[16];
            // sortKeys works in place, so each path gets a fresh copy of the unsorted keys.
            std::copy(keys, keys + 16, sorted);
            dxt::KernelsFor(p.path).sortKeys(sorted);
            ASSERT_TRUE(std::equal(sorted, sorted + 16, expected)) << p.name << " " << n;
        }
    }
}

// Compares the chosen split itself, not its score, so two paths that find equally good but
// different splits count as a mismatch. Each point set is searched over three ranges, and by the
// coarse search as well when it has more than eight points.
TEST(BlockKernels, PartitionSearchMatchesScalar) {
    const dxt::BlockKernels& scalar = dxt::KernelsFor(SimdPath::kScalar);
    for (const PathCase& p : SimdPaths()) {
        const dxt::BlockKernels& simd = dxt::KernelsFor(p.path);
        std::mt19937 rng(5);
        for (int n = 0; n < 400; ++n) {
            dxt::OrderedPoints pts;
            pts.n = 2 + static_cast<int>(rng() % 15);
            // The arrays hold running sums: entry k covers the first k points and entry 0 is zero,
            // so the run from boundary i to boundary j is entry j minus entry i. Entries past the
            // last point repeat the full sum, which keeps all 32 defined for a path that loads
            // several at once.
            float sum[3] = {0, 0, 0}, count = 0;
            for (int k = 0; k < 32; ++k) {
                if (k > 0 && k <= pts.n) {
                    // Every other case on a coarse grid, where many splits tie exactly: the
                    // smaller id must win however a path shares the splits among its lanes.
                    for (float& s : sum) {
                        // The fine case steps by sevenths, up to about 285.7 either way, so that
                        // sums carry rounding. In both cases the cast to int comes before the
                        // subtraction, as the generator is unsigned.
                        s += n % 2 ? static_cast<float>(static_cast<int>(rng() % 4001) - 2000) / 7.0f
                                   : static_cast<float>(static_cast<int>(rng() % 5) - 2);
                    }
                    count += static_cast<float>(1 + rng() % 2);
                }
                pts.r[k] = sum[0], pts.g[k] = sum[1], pts.b[k] = sum[2];
                pts.count[k] = count;
                pts.count9sq[k] = 9.0f * count * count;
            }
            pts.total = count;
            // With two points lo may be 2 and hi 1, a range that holds no split; the paths must
            // return the same answer for that as well.
            const int lo = static_cast<int>(rng() % 3), hi = pts.n - static_cast<int>(rng() % 2);
            // A box of up to three a side around a split, as the refinement searches.
            int split[3] = {static_cast<int>(rng() % (pts.n + 1)), static_cast<int>(rng() % (pts.n + 1)),
                            static_cast<int>(rng() % (pts.n + 1))};
            // The boundaries of a split ascend, so the three random ones are put in order before
            // the box is built about them.
            std::sort(split, split + 3);
            // These two clamp the box to 0..n: around the split (0, 3, 6) of six points it covers
            // 0 to 1, 2 to 4 and 5 to 6.
            auto below = [](int v) { return v > 0 ? v - 1 : 0; };
            auto above = [&pts](int v) { return v < pts.n ? v + 1 : pts.n; };
            // Each range is a least and a greatest value for each of the three boundaries in turn:
            // first all splits, then a trimmed range, then the small box.
            const dxt::PartitionRange ranges[] = {{0, pts.n, 0, pts.n, 0, pts.n},
                                                  {lo, hi, lo, hi, lo + 1, hi},
                                                  {below(split[0]), above(split[0]), below(split[1]), above(split[1]),
                                                   below(split[2]), above(split[2])}};
            for (const dxt::PartitionRange& range : ranges) {
                ASSERT_EQ(scalar.partitionSearch(pts, range), simd.partitionSearch(pts, range)) << p.name << " " << n;
            }
            // The coarse pass reads every other boundary from the points themselves on some paths.
            if (pts.n > 8) {
                ASSERT_EQ(scalar.coarseSearch(pts), simd.coarseSearch(pts)) << p.name << " coarse " << n;
            }
        }
    }
}

TEST(BlockKernels, CoarseSearchMatchesScalar) {
    // 9 to 16 points, centred, in two to four clusters along a line: the winners include splits
    // with empty runs and boundaries at the last point, which read the ends of the arrays.
    const dxt::BlockKernels& scalar = dxt::KernelsFor(SimdPath::kScalar);
    for (const PathCase& p : SimdPaths()) {
        const dxt::BlockKernels& simd = dxt::KernelsFor(p.path);
        std::mt19937 rng(9);
        for (int n = 0; n < 1500; ++n) {
            dxt::OrderedPoints pts;
            pts.n = 9 + static_cast<int>(rng() % 8);
            const int clusters = 2 + static_cast<int>(rng() % 3);
            float value[16][3], counts[16], mean[3] = {0, 0, 0}, total = 0;
            for (int k = 0; k < pts.n; ++k) {
                // The integer division comes first and gives the cluster number: with 10 points in
                // 3 clusters, points 0 to 3 get 0, points 4 to 6 get 1 and points 7 to 9 get 2,
                // hence positions 0, 40 and 80.
                const float at = static_cast<float>(k * clusters / pts.n) * 40.0f;
                counts[k] = static_cast<float>(1 + rng() % 2);
                for (int ch = 0; ch < 3; ++ch) {
                    // The channels rise in the ratio 1 : 2 : 3 along the line, and up to 4 of
                    // jitter keeps the points of a cluster from all coinciding.
                    value[k][ch] = at * static_cast<float>(ch + 1) + static_cast<float>(rng() % 5);
                    mean[ch] += value[k][ch] * counts[k];
                }
                total += counts[k];
            }
            float sum[3] = {0, 0, 0}, count = 0;
            for (int k = 0; k < 32; ++k) {
                if (k > 0 && k <= pts.n) {
                    // Entry k adds point k - 1, less the weighted mean, so the sums return to
                    // about zero at the last point. The mean has to be complete first, hence the
                    // separate loop above.
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += (value[k - 1][ch] - mean[ch] / total) * counts[k - 1];
                    count += counts[k - 1];
                }
                pts.r[k] = sum[0], pts.g[k] = sum[1], pts.b[k] = sum[2];
                pts.count[k] = count;
                pts.count9sq[k] = 9.0f * count * count;
            }
            pts.total = total;
            ASSERT_EQ(scalar.coarseSearch(pts), simd.coarseSearch(pts)) << p.name << " " << n;
        }
    }
}

// A quotient held by one lane alone decides; one shared by several lanes goes to the exact best of
// their splits; a greatest quotient tied within a lane, or none above zero, leaves the choice to the
// exact search, whatever ids the lanes hold.
TEST(BlockKernels, SettleQuotientsDefersTiedMaximaToTheExactSearch) {
    dxt::OrderedPoints pts;
    float sum[3] = {0, 0, 0};
    for (int k = 0; k < 32; ++k) {
        // Six points of weight 1 are added; from entry 6 on, the sums and the count stay as they
        // are.
        if (k > 0 && k <= 6) sum[0] += 7.0f * k, sum[1] -= 3.0f, sum[2] += k % 2 ? 5.0f : -4.0f;
        pts.r[k] = sum[0], pts.g[k] = sum[1], pts.b[k] = sum[2];
        pts.count[k] = static_cast<float>(k < 6 ? k : 6);
        pts.count9sq[k] = 9.0f * pts.count[k] * pts.count[k];
    }
    pts.n = 6, pts.total = 6;
    const dxt::PartitionRange range{0, 6, 0, 6, 0, 6};
    const dxt::BlockKernels& scalar = dxt::KernelsFor(SimdPath::kScalar);
    // The exact search's own answer over the full range, which the deferring cases below must
    // return.
    const int32_t exactId = scalar.partitionSearch(pts, range);
    ASSERT_GE(exactId, 0);
    // An id packs the three boundaries in five bits each, so this is the split (1, 2, 3): 1024 +
    // 64 + 3 = 1091.
    const int32_t fake = (1 << 10) | (2 << 5) | 3;  // an id the exact search does not pick
    // If the ids coincided, the cases below could not tell a lane's own id from the exact search's
    // answer. The same goes for pairId further down.
    ASSERT_NE(fake, exactId);
    // The exact better of the two splits that the lanes below hold with equal quotients: a range
    // of those two alone.
    const int32_t pairId = scalar.partitionSearch(pts, dxt::PartitionRange{1, 1, 2, 2, 2, 3});
    // The range fixes the first two boundaries at 1 and 2 and lets the third be 2 or 3, which
    // leaves only ids 1090 and 1091.
    ASSERT_TRUE(pairId == fake - 1 || pairId == fake);
    ASSERT_NE(pairId, exactId);
    const struct {
        const char* name;
        // One quotient per lane. In tied, -1 marks a lane that met its greatest quotient more than
        // once and 0 a lane that did not; in the first case the tied lane holds only 0.5, below
        // the greatest, so its mark has no effect.
        float q[4];
        int32_t tied[4];
        int32_t expected;
    } cases[] = {
        {"one holder", {1.0f, 2.5f, 0.5f, 0.0f}, {0, 0, -1, 0}, fake},
        {"two holders", {2.5f, 2.5f, 0.5f, 0.0f}, {0, 0, 0, 0}, pairId},
        {"two holders, one tied in its lane", {2.5f, 2.5f, 0.5f, 0.0f}, {-1, 0, 0, 0}, exactId},
        {"holder tied in its lane", {1.0f, 2.5f, 0.5f, 0.0f}, {0, -1, 0, 0}, exactId},
        {"nothing above zero", {0.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0}, exactId},
    };
    for (const auto& c : cases) {
        // Lanes 0 and 1 hold the two splits pairId was chosen from, so when both have 2.5 the
        // exact better of them is expected. Lane 3 holds -1 and has a quotient of 0 in every case.
        const int32_t ids[4] = {fake - 1, fake, fake + 1, -1};
        EXPECT_EQ(c.expected, dxt::SettleQuotients(c.q, ids, c.tied, 4, pts, range)) << c.name;
    }
}

// Encode takes a plain function with no argument for the path, so each path gets a wrapper that
// fixes it and passes the rest, and the result, straight through.
int EncodeScalar(const uint8_t* pixels, int32_t w, int32_t h, int32_t pitch, int32_t layout, const EncoderSettings& s,
                 EncoderWriteCallback write, void* user, const EncoderRect* rect) {
    return EncodeDxtOnPath(SimdPath::kScalar, pixels, w, h, pitch, layout, s, write, user, rect);
}
int EncodeSse41(const uint8_t* pixels, int32_t w, int32_t h, int32_t pitch, int32_t layout, const EncoderSettings& s,
                EncoderWriteCallback write, void* user, const EncoderRect* rect) {
    return EncodeDxtOnPath(SimdPath::kSse41, pixels, w, h, pitch, layout, s, write, user, rect);
}
int EncodeAvx2(const uint8_t* pixels, int32_t w, int32_t h, int32_t pitch, int32_t layout, const EncoderSettings& s,
               EncoderWriteCallback write, void* user, const EncoderRect* rect) {
    return EncodeDxtOnPath(SimdPath::kAvx2, pixels, w, h, pitch, layout, s, write, user, rect);
}

int EncodeAvx512(const uint8_t* pixels, int32_t w, int32_t h, int32_t pitch, int32_t layout, const EncoderSettings& s,
                 EncoderWriteCallback write, void* user, const EncoderRect* rect) {
    return EncodeDxtOnPath(SimdPath::kAvx512, pixels, w, h, pitch, layout, s, write, user, rect);
}

// Encodes each picture with the scalar wrapper and with a path's wrapper under the same settings
// and compares the resulting blocks, which covers the steps between kernels as well as the
// kernels.
TEST(BlockKernels, EveryPathWritesTheSameBytes) {
    using namespace enctest;
    struct Picture {
        const char* name;
        Image image;
    };
    Image flat = MakeImage(12, 12);
    // Every pixel gets the same values, so each block of this picture is a single colour.
    for (size_t i = 0; i < flat.pixels.size(); i += 4) flat.pixels[i] = 90, flat.pixels[i + 1] = 91, flat.pixels[i + 3] = 255;
    // 48x40 divides evenly into 4x4 blocks. 13x7 does not, so its last column and last row of
    // blocks are only partly covered by the picture.
    const Picture pictures[] = {{"natural 48x40", NaturalImage(48, 40, 3)}, {"natural 13x7", NaturalImage(13, 7, 4)},
                                {"flat", flat}};
    const struct {
        const char* name;
        EncodeFn encode;
        SimdPath path;
    } paths[] = {{"sse4.1", &EncodeSse41, SimdPath::kSse41},
                 {"avx2", &EncodeAvx2, SimdPath::kAvx2},
                 {"avx512", &EncodeAvx512, SimdPath::kAvx512}};
    for (const auto& path : paths) {
        // The wrappers force their path, so one the processor lacks must be skipped before any
        // call; its instructions could not run.
        if (!dxt::SimdPathAvailable(path.path)) continue;
        for (const Picture& pic : pictures) {
            for (int32_t format : {kFormatDxt1, kFormatDxt3, kFormatDxt5}) {
                for (int32_t quality : {kQualityHigh, kQualityLower}) {
                    for (bool fourColourOnly : {true, false}) {
                        EncoderSettings s = Settings(format, quality, fourColourOnly);
                        const std::string label = std::string(path.name) + " " + pic.name + " format " +
                                                  std::to_string(format) + " quality " + std::to_string(quality);
                        // EXPECT rather than ASSERT lets the remaining combinations run after a
                        // mismatch, so one run lists every picture, format and quality that
                        // differs.
                        EXPECT_EQ(Encode(&EncodeScalar, pic.image, s).blocks, Encode(path.encode, pic.image, s).blocks)
                            << label;
                    }
                }
            }
        }
    }
}

}  // namespace
