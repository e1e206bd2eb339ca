// ResamplePixels: area-aware reductions, normalised weights, clamping, odd sizes, channel layouts,
// and TexImage::Resize filtering its reductions with it.
#include "pixels/resample.h"

#include <IL/il.h>
#include <IL/ilu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pixels/resample_paths.h"
#include "platform/parallel.h"
#include "image/tex_image.h"
#include "rules/texture_options.h"
#include "tests/image/image_test_support.h"

namespace {

using imagetest::ImageTest;
using imagetest::MakePixels;

// Every SCALEALGORITHM number, and the filters among them (all but NEAREST).
constexpr int32_t kAlgorithms[] = {
    SCALEALGORITHM_NEAREST, SCALEALGORITHM_LINEAR,  SCALEALGORITHM_BILINEAR, SCALEALGORITHM_BOX,
    SCALEALGORITHM_TRIANGLE, SCALEALGORITHM_BELL,   SCALEALGORITHM_BSPLINE,  SCALEALGORITHM_LANCZOS3,
    SCALEALGORITHM_MITCHELL,
};
// NEAREST is left out because it reads one source pixel for each destination pixel: on the
// checkerboard halved it would take (2x + 1, 2y + 1), whose coordinates have an even sum, and give
// black everywhere instead of grey.
constexpr int32_t kFilters[] = {
    SCALEALGORITHM_LINEAR, SCALEALGORITHM_BILINEAR, SCALEALGORITHM_BOX,      SCALEALGORITHM_TRIANGLE,
    SCALEALGORITHM_BELL,   SCALEALGORITHM_BSPLINE,  SCALEALGORITHM_LANCZOS3, SCALEALGORITHM_MITCHELL,
};

struct Picture {
    int w, h, channels;
    std::vector<uint8_t> pixels;
};

template <typename F>
Picture Make(int w, int h, int channels, F value) {
    return {w, h, channels, MakePixels(w, h, channels, value)};
}

// The destination starts as 0xCD, so bytes the call never writes stay recognisable. The
// expectation is not fatal: after a refused call the caller still gets a picture of the right
// size, holding only that fill.
Picture Resampled(const Picture& src, int w, int h, int32_t algorithm) {
    Picture out{w, h, src.channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * src.channels, 0xCD)};
    EXPECT_TRUE(ResamplePixels(src.pixels, src.w, src.h, out.pixels, w, h, src.channels, algorithm))
        << "algorithm " << algorithm;
    return out;
}

int At(const Picture& p, int x, int y, int c) {
    return p.pixels[(static_cast<size_t>(y) * p.w + x) * p.channels + c];
}

Picture Checkerboard(int side, int channels) {
    return Make(side, side, channels, [](int x, int y, int) { return (x + y) % 2 ? 255 : 0; });
}

TEST(ResampleTest, CheckerboardReductionsAreMidGrey) {
    // Every source pixel counts, so a one-pixel checkerboard averages out. Only the corner pixels,
    // where the repeated edges of both axes meet, may lean towards their own colour.
    for (int channels : {3, 4}) {
        const Picture board = Checkerboard(64, channels);
        for (int factor : {2, 4, 16}) {
            for (int32_t algorithm : kFilters) {
                const int side = 64 / factor;
                const Picture out = Resampled(board, side, side, algorithm);
                for (int y = 0; y < side; ++y) {
                    for (int x = 0; x < side; ++x) {
                        const bool corner = (x == 0 || x == side - 1) && (y == 0 || y == side - 1);
                        for (int c = 0; c < channels; ++c) {
                            // Doubling keeps the middle, 127.5, in whole numbers: a limit of 4
                            // admits 126 to 129, and the corners' limit of 32 admits 112 to 143.
                            ASSERT_LE(std::abs(2 * At(out, x, y, c) - 255), corner ? 32 : 4)
                                << "algorithm " << algorithm << " factor " << factor << " channels "
                                << channels << " at " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

TEST(ResampleTest, NearestPointSamplesTheCentre) {
    // 4:1 reduction: destination pixel i lies over source pixel 4i + 2.
    const Picture ramp = Make(16, 8, 4, [](int x, int y, int c) { return x * 16 + y + c; });
    // Values reach 15 * 16 + 7 + 3 = 250 without wrapping, and a step in x is worth 16 while y and
    // c together add at most 10, so a sample from a neighbouring column is told apart. Destination
    // (1, 1) must hold source (6, 6), which is 102 + c.
    const Picture out = Resampled(ramp, 4, 2, SCALEALGORITHM_NEAREST);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(At(out, x, y, c), At(ramp, 4 * x + 2, 4 * y + 2, c));
}

// Weights that summed to a little under or over one could show here: 255 might drop to 254, or 77
// and 200 drift. Four different values also catch swapped channels, and whole pictures are
// compared, so the result must be exact even at pixels whose taps fall past the edges.
TEST(ResampleTest, FlatPicturesStayExactlyFlat) {
    struct Row {
        const char* name;
        int sw, sh, dw, dh;
    };
    const Row rows[] = {
        // name           sw   sh   dw  dh
        {"halve", 64, 64, 32, 32},
        {"odd", 37, 23, 5, 7},
        {"toOnePixel", 3, 5, 1, 1},
        {"wideThin", 200, 1, 3, 1},
        {"shrinkAndGrow", 40, 3, 7, 11},
        {"sameSize", 9, 9, 9, 9},
    };
    const int value[4] = {0, 255, 77, 200};
    for (const Row& row : rows) {
        for (int channels : {3, 4}) {
            const auto flatValue = [&](int, int, int c) { return value[c]; };
            const Picture flat = Make(row.sw, row.sh, channels, flatValue);
            const Picture expected = Make(row.dw, row.dh, channels, flatValue);
            for (int32_t algorithm : kAlgorithms) {
                EXPECT_EQ(Resampled(flat, row.dw, row.dh, algorithm).pixels, expected.pixels)
                    << row.name << " channels " << channels << " algorithm " << algorithm;
            }
        }
    }
}

TEST(ResampleTest, RampReductionsKeepTheirMean) {
    // Both ramps average 127.5, one rising and one falling. The tolerance of one level leaves room
    // for rounding and for NEAREST, whose samples are not centred: at width 4 it reads columns 32,
    // 96, 160 and 224, a mean of 128.
    const Picture ramp = Make(256, 6, 3, [](int x, int, int c) { return c == 1 ? 255 - x : x; });
    const auto mean = [](const Picture& p, int c) {
        double sum = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) sum += At(p, x, y, c);
        return sum / (p.w * p.h);
    };
    for (int32_t algorithm : kAlgorithms) {
        for (int dw : {128, 37, 4}) {
            const Picture out = Resampled(ramp, dw, 2, algorithm);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(mean(out, c), mean(ramp, c), 1.0) << "algorithm " << algorithm << " width " << dw;
            }
        }
    }
}

TEST(ResampleTest, BoxReductionsAreBlockMeans) {
    struct Row {
        const char* name;
        int sw, sh, dw, dh;
    };
    const Row rows[] = {
        // name        sw  sh  dw  dh  (whole-number factors: each block of source pixels is averaged)
        {"halve", 8, 6, 4, 3},
        {"thirds", 9, 3, 3, 1},
        {"threeByFiveToOne", 3, 5, 1, 1},
        {"columnOnly", 12, 4, 3, 4},
    };
    for (const Row& row : rows) {
        const Picture src =
            Make(row.sw, row.sh, 4, [](int x, int y, int c) { return (x * 53 + y * 97 + c * 31) % 256; });
        const Picture out = Resampled(src, row.dw, row.dh, SCALEALGORITHM_BOX);
        const int fx = row.sw / row.dw, fy = row.sh / row.dh;
        for (int y = 0; y < row.dh; ++y) {
            for (int x = 0; x < row.dw; ++x) {
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int j = 0; j < fy; ++j)
                        for (int i = 0; i < fx; ++i) sum += At(src, x * fx + i, y * fy + j, c);
                    // lround takes halves up for these positive means. The first block of the
                    // halve row holds 0, 53, 97 and 150 in channel 0: 300 / 4 = 75.
                    EXPECT_EQ(At(out, x, y, c), std::lround(static_cast<double>(sum) / (fx * fy)))
                        << row.name << " at " << x << "," << y << " channel " << c;
                }
            }
        }
    }
}

TEST(ResampleTest, KernelShapesOnAnImpulse) {
    // A single bright pixel on black, reduced 2:1 across and kept in size down the picture, gives
    // each filter's own weights: at the same size the filters that interpolate keep the pixel,
    // the smoothing ones spread it; across, the tent of a 2:1 reduction weighs 1/8, 3/8, 3/8, 1/8.
    struct Row {
        int32_t algorithm;
        int centre, above;  // destination (4, 8) and (4, 7) values for the impulse at (8, 8)
        int left;           // destination (3, 8)
    };
    // Each value is 255 times the weight across times the weight down. For the triangle,
    // destination 4 is centred at source 9 and pixel 8 at 8.5, which is 0.25 on the stretched
    // kernel: weight 3/8, and 95.6 rounds to 96. Destination 3 gets 1/8, 31.9, hence 32. Down the
    // picture the B-spline keeps 2/3 of the pixel in its own row and gives 1/6 to each neighbour,
    // which is why 52 is four times 13.
    const Row rows[] = {
        // algorithm               centre above left
        {SCALEALGORITHM_BOX, 128, 0, 0},
        {SCALEALGORITHM_TRIANGLE, 96, 0, 32},
        {SCALEALGORITHM_BELL, 66, 11, 27},
        {SCALEALGORITHM_BSPLINE, 52, 13, 27},
        {SCALEALGORITHM_LANCZOS3, 114, 0, 35},
        {SCALEALGORITHM_MITCHELL, 89, 6, 29},
    };
    const Picture impulse = Make(16, 16, 3, [](int x, int y, int) { return x == 8 && y == 8 ? 255 : 0; });
    for (const Row& row : rows) {
        const Picture out = Resampled(impulse, 8, 16, row.algorithm);
        EXPECT_EQ(At(out, 4, 8, 0), row.centre) << "algorithm " << row.algorithm;
        EXPECT_EQ(At(out, 4, 7, 0), row.above) << "algorithm " << row.algorithm;
        EXPECT_EQ(At(out, 3, 8, 0), row.left) << "algorithm " << row.algorithm;
    }
}

TEST(ResampleTest, RingingIsClampedToTheByteRange) {
    // Lanczos3 overshoots on both sides of a hard edge; wrapped values would turn dark pixels light.
    const Picture edge = Make(30, 4, 4, [](int x, int, int) { return x < 15 ? 0 : 255; });
    // All three widths are even, so no destination centre falls on the edge itself. With an odd
    // width such as 9 the middle centre would be 4.5 * 30 / 9 = 15, exactly between black and
    // white, and the split into dark and light would have no clear answer there.
    for (int dw : {10, 8, 40}) {
        const Picture out = Resampled(edge, dw, 9, SCALEALGORITHM_LANCZOS3);
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < dw; ++x) {
                const bool dark = (x + 0.5) * 30.0 / dw < 15.0;
                for (int c = 0; c < 4; ++c) {
                    EXPECT_EQ(At(out, x, y, c) < 128, dark) << "width " << dw << " at " << x << "," << y;
                }
            }
        }
        // The outer pixels are beyond the filter's reach of the edge: at width 8 the first is
        // centred at 1.875 and reaches 3 * 3.75 = 11.25 further, to 13.125, short of column 15.
        // They must come out pure.
        EXPECT_EQ(At(out, 0, 0, 0), 0);
        EXPECT_EQ(At(out, dw - 1, 0, 0), 255);
    }
}

TEST(ResampleTest, OddAndDegenerateSizes) {
    struct Row {
        const char* name;
        int sw, sh, dw, dh;
    };
    const Row rows[] = {
        // name              sw  sh  dw  dh
        {"oneToOne", 1, 1, 1, 1},
        {"oneToMany", 1, 1, 3, 2},
        {"column", 1, 9, 1, 4},
        {"row", 9, 1, 2, 1},
        {"threeByFiveToOne", 3, 5, 1, 1},
        {"narrowerTaller", 8, 2, 2, 8},
        {"oddPrimes", 13, 17, 5, 3},
    };
    for (const Row& row : rows) {
        // Values 100..149, so that an unwritten byte (0xCD) is out of reach of any filter.
        const Picture src =
            Make(row.sw, row.sh, 4, [](int x, int y, int c) { return 100 + (x * 7 + y * 11 + c * 3) % 50; });
        for (int32_t algorithm : kAlgorithms) {
            // Only the filters with negative lobes may leave the source's range, and not by much.
            const bool rings = algorithm == SCALEALGORITHM_LANCZOS3 || algorithm == SCALEALGORITHM_MITCHELL;
            // The widest range allowed is 75 to 174, still below 0xCD (205). Filters without
            // negative weights only form averages, which cannot leave the source's range, so they
            // get no slack.
            const int slack = rings ? 25 : 0;
            const Picture out = Resampled(src, row.dw, row.dh, algorithm);
            for (uint8_t v : out.pixels) {
                ASSERT_GE(v, 100 - slack) << row.name << " algorithm " << algorithm;
                ASSERT_LE(v, 149 + slack) << row.name << " algorithm " << algorithm;
            }
        }
    }
    // A single pixel fills any size with itself.
    const Picture one = Make(1, 1, 3, [](int, int, int c) { return 10 + c; });
    // With edges repeated, every tap reads the one source pixel, so even negative weights give it
    // back once they are normalised.
    EXPECT_EQ(Resampled(one, 3, 2, SCALEALGORITHM_LANCZOS3).pixels,
              (std::vector<uint8_t>{10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 11, 12}));
}

TEST(ResampleTest, ShrinkOneAxisGrowTheOther) {
    // Box: 4:1 across averages blocks of four; 1:4 down repeats each row four times.
    const Picture src = Make(8, 2, 3, [](int x, int y, int c) { return x * 10 + y * 100 + c; });
    // Block means across are 15 for columns 0 to 3 and 55 for columns 4 to 7, hence x * 40 + 15;
    // destination rows 0 to 3 come from source row 0 and rows 4 to 7 from row 1.
    const Picture out = Resampled(src, 2, 8, SCALEALGORITHM_BOX);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(At(out, x, y, c), x * 40 + 15 + (y / 4) * 100 + c);
}

TEST(ResampleTest, ChannelsAreFilteredAlikeAndApart) {
    // Alpha is one more channel: the colour of RGBA pixels matches the same RGB pixels, and an
    // alpha equal to red comes out equal to red.
    const Picture rgb = Make(23, 19, 3, [](int x, int y, int c) { return (x * 29 + y * 13 + c * 80) % 256; });
    // Alpha varies from pixel to pixel here, so weighting the colours by it would make them differ
    // from the RGB result.
    const Picture rgba = Make(23, 19, 4, [&](int x, int y, int c) { return At(rgb, x, y, c == 3 ? 0 : c); });
    for (int32_t algorithm : kAlgorithms) {
        const Picture a = Resampled(rgb, 7, 5, algorithm);
        const Picture b = Resampled(rgba, 7, 5, algorithm);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 7; ++x) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(At(a, x, y, c), At(b, x, y, c)) << "algorithm " << algorithm;
                }
                ASSERT_EQ(At(b, x, y, 3), At(b, x, y, 0)) << "algorithm " << algorithm;
            }
        }
    }
}

TEST(ResampleTest, SameInputSameBytes) {
    const Picture src = Make(97, 61, 4, [](int x, int y, int c) { return (x * x + y * 3 + c * 50) % 256; });
    for (int32_t algorithm : kAlgorithms) {
        // The two destinations start with opposite bytes: a byte left unwritten, or mixed with
        // what was there, makes them differ.
        std::vector<uint8_t> a(size_t{30} * 20 * 4, 0x00), b(size_t{30} * 20 * 4, 0xFF);
        ASSERT_TRUE(ResamplePixels(src.pixels, 97, 61, a, 30, 20, 4, algorithm));
        ASSERT_TRUE(ResamplePixels(src.pixels, 97, 61, b, 30, 20, 4, algorithm));
        EXPECT_EQ(a, b) << "algorithm " << algorithm;
    }
}

TEST(ResampleTest, RowBandsOnAnyNumberOfThreadsGiveTheSameBytes) {
    // The seed is fixed and the standard defines this engine's output, so each run sees the same
    // pictures. One engine serves both channel counts, so the second picture carries on where the
    // first ended.
    std::mt19937 random(5);
    for (const int channels : {3, 4}) {
        Picture src{301, 517, channels, std::vector<uint8_t>(size_t{301} * 517 * channels)};
        for (uint8_t& b : src.pixels) b = static_cast<uint8_t>(random());
        const std::pair<int, int> sizes[] = {{150, 258}, {256, 512}, {64, 300}, {600, 1034}, {301, 140}, {7, 517}};
        for (const auto& [w, h] : sizes) {
            for (const int32_t algorithm : {SCALEALGORITHM_LANCZOS3, SCALEALGORITHM_BOX, SCALEALGORITHM_NEAREST}) {
                SCOPED_TRACE(std::to_string(channels) + " channels to " + std::to_string(w) + "x" + std::to_string(h) +
                             ", algorithm " + std::to_string(algorithm));
                // The reference is made before the thread loop creates its ImageThreads objects.
                // Each thread count has its own object, which ends with the loop body, so the
                // counts do not nest.
                const Picture alone = Resampled(src, w, h, algorithm);
                for (const int threads : {2, 7}) {
                    platform::ImageThreads scope(threads);
                    EXPECT_TRUE(Resampled(src, w, h, algorithm).pixels == alone.pixels) << threads << " threads";
                }
            }
        }
    }
}

TEST(ResampleTest, UnknownNumbersUseLanczos3) {
    const Picture src = Make(20, 20, 3, [](int x, int y, int c) { return (x * 41 + y * 7 + c) % 256; });
    const Picture lanczos = Resampled(src, 6, 6, SCALEALGORITHM_LANCZOS3);
    // The two filters must differ on this picture; otherwise the comparisons below could hold
    // without Lanczos3 having been used.
    ASSERT_NE(lanczos.pixels, Resampled(src, 6, 6, SCALEALGORITHM_MITCHELL).pixels);
    EXPECT_EQ(Resampled(src, 6, 6, -1).pixels, lanczos.pixels);
    EXPECT_EQ(Resampled(src, 6, 6, 9).pixels, lanczos.pixels);
}

TEST(ResampleTest, RefusesBadArgumentsAndLeavesTheDestination) {
    struct Row {
        const char* name;
        int sw, sh, dw, dh, channels;
        size_t srcBytes, dstBytes;
    };
    // Each row spoils one argument and keeps the rest valid. The full buffers fit 4x4 and 2x2
    // pixels of four channels, 64 and 16 bytes, so the row with two channels has more than enough
    // space and can be refused only for its channel count.
    const Row rows[] = {
        // name            sw sh dw dh ch srcBytes dstBytes
        {"zeroWidth", 0, 4, 2, 2, 4, 64, 16},
        {"zeroTarget", 4, 4, 2, 0, 4, 64, 16},
        {"negative", 4, 4, -2, 2, 4, 64, 16},
        {"twoChannels", 4, 4, 2, 2, 2, 64, 16},
        {"shortSource", 4, 4, 2, 2, 4, 63, 16},
        {"shortTarget", 4, 4, 2, 2, 4, 64, 15},
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> src(row.srcBytes, 200);
        std::vector<uint8_t> dst(row.dstBytes, 7);
        EXPECT_FALSE(
            ResamplePixels(src, row.sw, row.sh, dst, row.dw, row.dh, row.channels, SCALEALGORITHM_BOX))
            << row.name;
        EXPECT_EQ(dst, std::vector<uint8_t>(row.dstBytes, 7)) << row.name;
    }
}

// Random pictures of a few shapes: large and odd reductions, one axis enlarged, thin pictures.
struct Shape {
    const char* name;
    int sw, sh, dw, dh;
};
// Both the comparison of SIMD paths and the one with double precision run over these. From 1500 to
// 2, a destination pixel spans 750 source pixels even with the box, so a single weight is about
// 1/750 and small errors in the weights can add up.
constexpr Shape kShapes[] = {
    // name           sw   sh   dw  dh
    {"halve", 64, 48, 32, 24},
    {"byEight", 256, 40, 32, 5},
    {"odd", 97, 61, 30, 20},
    {"toFour", 300, 7, 4, 2},
    {"growDown", 40, 6, 13, 17},
    {"thin", 1, 37, 1, 5},
    {"sameWidth", 33, 50, 33, 9},
    {"grow", 7, 5, 19, 13},
    {"manyColumnTaps", 1500, 5, 2, 3},  // hundreds of small weights a destination pixel
    {"manyRowTaps", 5, 1500, 3, 4},
};

Picture RandomPicture(int w, int h, int channels, uint32_t seed) {
    std::mt19937 random(seed);
    Picture p{w, h, channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * channels)};
    for (uint8_t& v : p.pixels) v = static_cast<uint8_t>(random() >> 24);
    return p;
}

TEST(ResampleTest, EverySimdPathGivesTheScalarBytes) {
    using dxt::SimdPath;
    for (const Shape& shape : kShapes) {
        for (int channels : {3, 4}) {
            const Picture src = RandomPicture(shape.sw, shape.sh, channels, 7);
            const size_t bytes = static_cast<size_t>(shape.dw) * shape.dh * channels;
            for (int32_t algorithm : kAlgorithms) {
                // The scalar result starts as zeros and the others as 0xCD, so a byte that neither
                // path writes still makes them differ.
                std::vector<uint8_t> scalar(bytes);
                ASSERT_TRUE(ResamplePixelsOnPath(SimdPath::kScalar, src.pixels, shape.sw, shape.sh, scalar, shape.dw,
                                                 shape.dh, channels, algorithm));
                for (SimdPath path : {SimdPath::kSse41, SimdPath::kAvx2, SimdPath::kAvx512}) {
                    // Paths reported as unavailable are skipped, so a pass here speaks only for
                    // those this machine can run.
                    if (!dxt::SimdPathAvailable(path)) continue;
                    std::vector<uint8_t> out(bytes, 0xCD);
                    ASSERT_TRUE(ResamplePixelsOnPath(path, src.pixels, shape.sw, shape.sh, out, shape.dw, shape.dh,
                                                     channels, algorithm));
                    EXPECT_EQ(out, scalar) << shape.name << " channels " << channels << " algorithm " << algorithm
                                           << " path " << static_cast<int>(path);
                }
            }
        }
    }
}

// Several sizes of one source at once: each target's bytes are those of its own ResamplePixels
// call on the same path, whatever the other targets are (filters, order, rows they skip, the
// passes a large ring forces).
TEST(ResampleTest, SeveralSizesAtOnceGiveEachSizesOwnBytes) {
    using dxt::SimdPath;
    struct Size {
        int w, h, algorithm;  // algorithm -1: the row's filter
    };
    struct Row {
        const char* name;
        int sw, sh;
        std::vector<Size> sizes;
    };
    // A filter of -1 is replaced by the loop's filter before any call. The 30x20 size appears
    // twice in one row, once with a filter of its own, so targets cannot be told apart by size
    // alone; 1x61 and 97x3 each keep one side of the source.
    const Row rows[] = {
        {"mipChain", 256, 256, {{64, 64, -1}, {32, 32, -1}, {16, 16, -1}, {8, 8, -1}, {4, 4, -1}, {2, 2, -1}, {1, 1, -1}}},
        {"nonSquareChain", 300, 128, {{75, 32, -1}, {37, 16, -1}, {18, 8, -1}, {9, 4, -1}}},
        {"mixedFiltersAnyOrder", 97, 61, {{5, 7, SCALEALGORITHM_NEAREST}, {30, 20, -1}, {30, 20, SCALEALGORITHM_BOX},
                                          {1, 61, -1}, {97, 3, SCALEALGORITHM_MITCHELL}}},
        {"enlargeAndSame", 13, 9, {{40, 30, -1}, {13, 9, -1}, {13, 2, -1}, {6, 27, SCALEALGORITHM_LANCZOS3}}},
        {"oneRowSource", 50, 1, {{7, 1, -1}, {3, 4, -1}}},
        {"manyTaps", 1500, 40, {{2, 3, -1}, {750, 20, -1}}},
        // Rings of many megabytes: one pass each.
        {"largeRings", 1024, 2048, {{1024, 16, -1}, {512, 8, -1}, {3, 3, -1}}},
    };
    for (const Row& row : rows) {
        // Only the 1024x2048 source, 2097152 pixels, is above 1048576. It runs with two of the
        // filters, as its work is repeated for both channel counts, each available path and three
        // thread counts.
        const bool large = row.sw * row.sh > 1 << 20;
        for (int channels : {3, 4}) {
            const Picture src = RandomPicture(row.sw, row.sh, channels, 11);
            for (int32_t filter : kAlgorithms) {
                if (large && filter != SCALEALGORITHM_LANCZOS3 && filter != SCALEALGORITHM_NEAREST) continue;
                for (SimdPath path : {SimdPath::kScalar, SimdPath::kSse41, SimdPath::kAvx2, SimdPath::kAvx512}) {
                    if (!dxt::SimdPathAvailable(path)) continue;
                    std::vector<std::vector<uint8_t>> alone, together;
                    std::vector<ResampleTarget> targets;
                    for (const Size& size : row.sizes) {
                        const int32_t algorithm = size.algorithm < 0 ? filter : size.algorithm;
                        const size_t bytes = static_cast<size_t>(size.w) * size.h * channels;
                        // The single results start as 0xCD and the joint ones as 0xAB, so a byte
                        // skipped by both calls does not pass as equal.
                        alone.emplace_back(bytes, 0xCD);
                        ASSERT_TRUE(ResamplePixelsOnPath(path, src.pixels, row.sw, row.sh, alone.back(), size.w, size.h,
                                                         channels, algorithm));
                        together.emplace_back(bytes, 0xAB);
                    }
                    for (size_t i = 0; i < row.sizes.size(); ++i) {
                        const Size& size = row.sizes[i];
                        // Each target refers to the bytes of its vector in together, which is
                        // where the results are read from below. Those vectors must keep their
                        // storage while targets is in use; the refill in the thread loop writes in
                        // place.
                        targets.push_back({together[i], size.w, size.h, size.algorithm < 0 ? filter : size.algorithm});
                    }
                    // On an image's threads the targets are shared out: the same bytes.
                    for (const int threads : {1, 2, 7}) {
                        // The optional lets the object outlive the if below and still end with
                        // each pass of the loop; with one thread none is made.
                        std::optional<platform::ImageThreads> scope;
                        if (threads > 1) scope.emplace(threads);
                        // Without the refill, a run that wrote nothing would pass on the bytes of
                        // the run before.
                        for (auto& t : together) std::fill(t.begin(), t.end(), uint8_t{0xAB});
                        ASSERT_TRUE(ResamplePixelsToSizesOnPath(path, src.pixels, row.sw, row.sh, targets, channels));
                        for (size_t i = 0; i < row.sizes.size(); ++i) {
                            EXPECT_EQ(together[i], alone[i]) << row.name << " size " << row.sizes[i].w << "x"
                                                             << row.sizes[i].h << " channels " << channels << " filter "
                                                             << filter << " path " << static_cast<int>(path) << " threads "
                                                             << threads;
                        }
                    }
                }
            }
        }
    }
    // The call on the best path is ResamplePixels's.
    const Picture src = RandomPicture(200, 150, 4, 3);
    const Picture alone = Resampled(src, 12, 9, SCALEALGORITHM_LANCZOS3);
    std::vector<uint8_t> together(alone.pixels.size());
    const ResampleTarget target{together, 12, 9, SCALEALGORITHM_LANCZOS3};
    ASSERT_TRUE(ResamplePixelsToSizes(src.pixels, 200, 150, {&target, 1}, 4));
    EXPECT_EQ(together, alone.pixels);
}

TEST(ResampleTest, SeveralSizesRefuseWhatOneSizeRefusesAndLeaveEveryDestination) {
    const std::vector<uint8_t> src(8 * 8 * 4, 200);
    struct Row {
        const char* name;
        int w, h, channels;
        size_t bytes;
    };
    const Row rows[] = {
        {"zeroWidth", 0, 2, 4, 16}, {"negative", 2, -1, 4, 16}, {"shortTarget", 2, 2, 4, 15}, {"twoChannels", 2, 2, 2, 16},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> good(16, 7), bad(row.bytes, 7);
        // The sound target comes first, so all targets have to be checked before the first is
        // written: a call that worked through them in order would leave 200 in good before it
        // refused bad.
        const ResampleTarget targets[] = {{good, 2, 2, SCALEALGORITHM_BOX}, {bad, row.w, row.h, SCALEALGORITHM_BOX}};
        EXPECT_FALSE(ResamplePixelsToSizes(src, 8, 8, targets, row.channels)) << row.name;
        EXPECT_EQ(good, std::vector<uint8_t>(16, 7)) << row.name;
        EXPECT_EQ(bad, std::vector<uint8_t>(row.bytes, 7)) << row.name;
    }
    std::vector<uint8_t> dst(16, 7);
    const ResampleTarget target{dst, 2, 2, SCALEALGORITHM_BOX};
    EXPECT_FALSE(ResamplePixelsToSizes({src.data(), src.size() - 1}, 8, 8, {&target, 1}, 4));
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 7));
    EXPECT_TRUE(ResamplePixelsToSizes(src, 8, 8, {}, 4));  // nothing to make
}

// The filters in double precision, straight from their definitions and the header's contract.
double KernelValue(int32_t algorithm, double x) {
    if (algorithm == SCALEALGORITHM_BOX) return x >= -0.5 && x < 0.5 ? 1.0 : 0.0;  // half open: one pixel each
    // The remaining kernels are even, so only the distance matters from here on. The box has to be
    // decided before this line: its edge depends on the sign, and without it a pixel at exactly
    // -0.5 would count as 0.5 and be lost.
    x = std::fabs(x);
    // The limit at zero is 1; the quotient there would be 0 / 0.
    const auto sinc = [](double v) { return v == 0.0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v); };
    switch (algorithm) {
        case SCALEALGORITHM_BELL:
            return x < 0.5 ? 0.75 - x * x : x < 1.5 ? 0.5 * (x - 1.5) * (x - 1.5) : 0.0;
        case SCALEALGORITHM_BSPLINE:
            // At distance 0 this is 2/3 and at 1 both pieces give 1/6, so even at the same size a
            // pixel keeps two thirds and gives a sixth to each neighbour.
            return x < 1.0 ? 2.0 / 3.0 - x * x + 0.5 * x * x * x : x < 2.0 ? std::pow(2.0 - x, 3) / 6.0 : 0.0;
        case SCALEALGORITHM_LANCZOS3:
            // Apart from rounding this is zero at distances 1 and 2, so an axis that keeps its
            // size keeps its pixels as they are.
            return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
        case SCALEALGORITHM_MITCHELL: {
            // With both constants at 1/3 the kernel is 8/9 at 0 and 1/18 at 1, where the two
            // cubics meet: 8/9 + 2/18 = 1. It smooths slightly even at the same size.
            const double b = 1.0 / 3.0, c = 1.0 / 3.0;
            if (x < 1.0) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
            if (x < 2.0) {
                return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
            }
            return 0.0;
        }
        default:  // the tents: linear, bilinear, triangle
            return x < 1.0 ? 1.0 - x : 0.0;
    }
}

// The distance beyond which KernelValue is zero, before stretching. It must not be smaller than
// the last bound in the matching kernel, or AxisWeights could leave taps out. NEAREST is handled
// before this is asked.
double KernelRadius(int32_t algorithm) {
    switch (algorithm) {
        case SCALEALGORITHM_BOX: return 0.5;
        case SCALEALGORITHM_BELL: return 1.5;
        case SCALEALGORITHM_BSPLINE:
        case SCALEALGORITHM_MITCHELL: return 2.0;
        case SCALEALGORITHM_LANCZOS3: return 3.0;
        default: return 1.0;
    }
}

// weights[i][j]: share of source pixel j in destination pixel i, edges repeated, normalised.
std::vector<std::vector<double>> AxisWeights(int32_t algorithm, int src, int dst) {
    std::vector<std::vector<double>> weights(static_cast<size_t>(dst), std::vector<double>(static_cast<size_t>(src)));
    // scale is the number of source pixels per destination pixel. In a reduction the kernel widens
    // with it so that the source pixels in between count too; in an enlargement stretch stays 1,
    // as a narrower kernel could fall between two pixels.
    const double scale = static_cast<double>(src) / dst, stretch = std::max(1.0, scale);
    for (int i = 0; i < dst; ++i) {
        // Pixel j covers j to j + 1 and is centred at j + 0.5: at 2:1, destination 4 is centred at
        // 9, on the border between source pixels 8 and 9.
        const double centre = (i + 0.5) * scale;
        std::vector<double>& w = weights[static_cast<size_t>(i)];
        if (algorithm == SCALEALGORITHM_NEAREST) {
            w[static_cast<size_t>(std::min(static_cast<int>(centre), src - 1))] = 1.0;
            continue;
        }
        const double support = KernelRadius(algorithm) * stretch;
        double sum = 0.0;
        // floor is needed because the left end can be negative, where a cast alone would round
        // towards zero. The extra tap on each side changes nothing, as the kernel is 0 there.
        for (int j = static_cast<int>(std::floor(centre - support)) - 1; j <= static_cast<int>(centre + support) + 1; ++j) {
            const double k = KernelValue(algorithm, (j + 0.5 - centre) / stretch);
            // Taps past an edge are added to the edge pixel, hence += on a clamped index. For the
            // tent from 16 to 8, destination 0 is centred at 1 and taps -1 to 2 weigh 0.25, 0.75,
            // 0.75 and 0.25; pixel 0 collects 1.0, and after division by the sum of 2 the shares
            // are 1/2, 3/8 and 1/8.
            w[static_cast<size_t>(std::clamp(j, 0, src - 1))] += k;
            sum += k;
        }
        if (sum == 0.0) {  // a box enlargement between two pixels: the one under the centre
            // sum is set along with the weight, so the division that follows leaves 1 instead of
            // dividing by zero.
            w[static_cast<size_t>(std::min(static_cast<int>(centre), src - 1))] = sum = 1.0;
        }
        for (double& v : w) v /= sum;
    }
    return weights;
}

// Bars three pixels wide both ways, black and white: the most ringing a filter gives.
Picture Bars(int w, int h) {
    return Make(w, h, 4, [](int x, int y, int c) { return (x / 3 + y / 3 + c) % 2 ? 255 : 0; });
}

TEST(ResampleTest, EveryFilterIsWithinOneOfADoublePrecisionEvaluation) {
    for (const Shape& shape : kShapes) {
        for (const Picture& src : {RandomPicture(shape.sw, shape.sh, 4, 11), Bars(shape.sw, shape.sh)}) {
            for (int32_t algorithm : kAlgorithms) {
                // The filters are separable: a source pixel's share is its weight across times its
                // weight down, so one table for each axis is enough.
                const auto across = AxisWeights(algorithm, shape.sw, shape.dw);
                const auto down = AxisWeights(algorithm, shape.sh, shape.dh);
                const Picture out = Resampled(src, shape.dw, shape.dh, algorithm);
                int worst = 0;
                for (int y = 0; y < shape.dh; ++y) {
                    for (int x = 0; x < shape.dw; ++x) {
                        for (int c = 0; c < 4; ++c) {
                            // Both axes are summed in one go, with no rounding or clamping between
                            // them; only the final value is limited to 0 to 255. Clamping after
                            // the first axis would lose overshoot that the second axis can cancel.
                            double v = 0.0;
                            for (int sy = 0; sy < shape.sh; ++sy) {
                                const double wy = down[static_cast<size_t>(y)][static_cast<size_t>(sy)];
                                if (wy == 0.0) continue;
                                for (int sx = 0; sx < shape.sw; ++sx) {
                                    v += wy * across[static_cast<size_t>(x)][static_cast<size_t>(sx)] * At(src, sx, sy, c);
                                }
                            }
                            const int expected = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
                            worst = std::max(worst, std::abs(At(out, x, y, c) - expected));
                        }
                    }
                }
                // One level of difference is allowed for the rounding of the tested arithmetic:
                // where the exact value is 127.5 the reference says 128, and 127 still passes.
                EXPECT_LE(worst, 1) << shape.name << " algorithm " << algorithm;
            }
        }
    }
}

// TexImage::Resize: reductions are filtered, the image keeps its layout, other sizes as before.
class ResizeTest : public ImageTest {};

void Fill(TexImage& image, const Picture& p, ILenum format) {
    // Both DevIL calls act on the bound image, so the bind comes first. Registering the origin
    // only labels the rows as top first; it does not move them.
    image.Bind();
    ilTexImage(static_cast<ILuint>(p.w), static_cast<ILuint>(p.h), 1, static_cast<ILubyte>(p.channels),
               format, IL_UNSIGNED_BYTE, const_cast<uint8_t*>(p.pixels.data()));
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
}

std::vector<uint8_t> StoreOf(const TexImage& image) {
    // The image stays bound afterwards. The bytes are copied because ilGetData points into the
    // library's own store. The size computed here holds for images of one byte a channel, the kind
    // Fill makes.
    image.Bind();
    const uint8_t* data = ilGetData();
    const size_t bytes = static_cast<size_t>(ilGetInteger(IL_IMAGE_WIDTH)) * ilGetInteger(IL_IMAGE_HEIGHT) *
                         ilGetInteger(IL_IMAGE_BPP);
    return std::vector<uint8_t>(data, data + bytes);
}

TEST_F(ResizeTest, ReductionsAreFilteredWithTheImagesFilter) {
    const Picture board = Checkerboard(64, 4);
    TexImage image;
    Fill(image, board, IL_RGBA);
    image.SetScaleAlgorithm(SCALEALGORITHM_LANCZOS3);
    image.Resize(16, 16);
    ASSERT_EQ(image.Width(), 16);
    ASSERT_EQ(image.Height(), 16);
    const std::vector<uint8_t> store = StoreOf(image);
    for (size_t i = 0; i < store.size(); ++i) {
        // A row is 16 pixels of 4 bytes, 64 in all: byte 70 belongs to pixel 17, which is x 1, y
        // 1.
        const size_t x = i / 4 % 16, y = i / 64;
        const bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
        ASSERT_LE(std::abs(2 * store[i] - 255), corner ? 32 : 4) << "byte " << i;
    }
    EXPECT_TRUE(imagetest::HookTexts().empty());
}

TEST_F(ResizeTest, ResizedImagesKeepTheirLayout) {
    struct Row {
        const char* name;
        ILenum format;
        int channels;
        int w, h;
    };
    // No row is larger than the 16x16 source on either side and each is smaller on at least one,
    // so all of them are reductions, including 16x6 with its unchanged width.
    const Row rows[] = {
        // name          format    channels  w   h
        {"rgb", IL_RGB, 3, 8, 8},
        {"rgba", IL_RGBA, 4, 8, 8},
        {"bgr", IL_BGR, 3, 5, 12},
        {"bgra", IL_BGRA, 4, 16, 6},
    };
    for (const Row& row : rows) {
        const Picture src =
            Make(16, 16, row.channels, [](int x, int y, int c) { return (x * 37 + y * 11 + c * 90) % 256; });
        TexImage image;
        Fill(image, src, row.format);
        image.SetScaleAlgorithm(SCALEALGORITHM_MITCHELL);
        image.Resize(row.w, row.h);
        image.Bind();
        EXPECT_EQ(ilGetInteger(IL_IMAGE_FORMAT), static_cast<ILint>(row.format)) << row.name;
        EXPECT_EQ(ilGetInteger(IL_IMAGE_BPP), row.channels) << row.name;
        EXPECT_EQ(ilGetInteger(IL_IMAGE_TYPE), IL_UNSIGNED_BYTE) << row.name;
        EXPECT_EQ(ilGetInteger(IL_IMAGE_ORIGIN), IL_ORIGIN_UPPER_LEFT) << row.name;
        EXPECT_EQ(image.Width(), row.w) << row.name;
        EXPECT_EQ(image.Height(), row.h) << row.name;
        // Bytes in their stored order: the channel order plays no part in the filtering.
        EXPECT_EQ(StoreOf(image), Resampled(src, row.w, row.h, SCALEALGORITHM_MITCHELL).pixels) << row.name;
        EXPECT_TRUE(imagetest::HookTexts().empty()) << row.name;
    }
}

TEST_F(ResizeTest, SameSizeAndEnlargementsStayWithTheLibrary) {
    struct Row {
        const char* name;
        int w, h;
    };
    const Row rows[] = {
        // name       w   h
        {"sameSize", 16, 16},
        {"wider", 32, 16},
        {"bothLarger", 24, 40},
    };
    const Picture src = Make(16, 16, 4, [](int x, int y, int c) { return (x * 37 + y * 11 + c * 90) % 256; });
    for (const Row& row : rows) {
        TexImage reference;
        Fill(reference, src, IL_RGBA);
        // The filter is a setting of the library, not of the image, so it is still in force when
        // image.Resize starts below. That image is given no algorithm, so the comparison also
        // expects its result to match Lanczos3 without one.
        iluImageParameter(ILU_FILTER, ILU_SCALE_LANCZOS3);
        iluScale(static_cast<ILuint>(row.w), static_cast<ILuint>(row.h), 1);
        TexImage image;
        Fill(image, src, IL_RGBA);
        image.Resize(row.w, row.h);
        EXPECT_EQ(StoreOf(image), StoreOf(reference)) << row.name;
    }
}

}  // namespace
