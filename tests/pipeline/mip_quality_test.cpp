// The mip quality passes on small pictures: colour dilation, alpha coverage, renormalised normals,
// and the reduction in linear light with its sRGB curve.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "pixels/linear_light.h"
#include "pixels/pixel_passes.h"
#include "rules/texture_options.h"

namespace {

using Pixels = std::vector<uint8_t>;

// Calls pixel with x running fastest and appends its four bytes, so the result is tightly packed
// RGBA rows, the layout At indexes.
Pixels Picture(int32_t w, int32_t h, const std::function<std::array<uint8_t, 4>(int32_t, int32_t)>& pixel) {
    Pixels out;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const std::array<uint8_t, 4> p = pixel(x, y);
            out.insert(out.end(), p.begin(), p.end());
        }
    }
    return out;
}

// Widening y before the multiplication keeps the index out of 32-bit arithmetic. The pointer goes
// into p itself, so it holds only while p is neither resized nor destroyed.
const uint8_t* At(const Pixels& p, int32_t w, int32_t x, int32_t y) { return &p[(static_cast<size_t>(y) * w + x) * 4]; }

TEST(DilateTransparentColour, FillsFromTheNearestRingAndLeavesAlpha) {
    // Red at the left column, green at the right, transparent black between.
    const int32_t w = 7, h = 3;
    // Seven columns put column 3 exactly three steps from either side, while column 2 is two from
    // red and four from green. Green has alpha 9, so a barely visible pixel must give its colour
    // just as an opaque one does.
    Pixels p = Picture(w, h, [](int32_t x, int32_t) -> std::array<uint8_t, 4> {
        if (x == 0) return {255, 0, 0, 255};
        if (x == 6) return {0, 255, 0, 9};
        return {0, 0, 0, 0};
    });
    DilateTransparentColour(p.data(), w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* q = At(p, w, x, y);
            EXPECT_EQ(q[3], x == 0 ? 255 : x == 6 ? 9 : 0) << x << "," << y;
            if (x < 3) {
                EXPECT_EQ((std::array{q[0], q[1], q[2]}), (std::array<uint8_t, 3>{255, 0, 0})) << x;
            }
            if (x > 3) {
                EXPECT_EQ((std::array{q[0], q[1], q[2]}), (std::array<uint8_t, 3>{0, 255, 0})) << x;
            }
            // The middle column is as far from both: the rounded mean of its two sides.
            if (x == 3) {
                // Red and green are each (255 + 0) / 2 = 127.5, which rounds up to 128.
                EXPECT_EQ((std::array{q[0], q[1], q[2]}), (std::array<uint8_t, 3>{128, 128, 0})) << y;
            }
        }
    }
}

TEST(DilateTransparentColour, LeavesPicturesWithoutBothKindsAlone) {
    // With alpha 0 throughout there is no colour to spread, and with 255 there is nothing to fill;
    // either way each byte must survive, hidden colour included.
    for (const uint8_t alpha : {0, 255}) {
        Pixels p = Picture(4, 4, [&](int32_t x, int32_t y) -> std::array<uint8_t, 4> {
            return {static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 40), 7, alpha};
        });
        const Pixels before = p;
        DilateTransparentColour(p.data(), 4, 4);
        EXPECT_EQ(p, before) << int{alpha};
    }
    // An empty picture may come with a null pointer; the call only has to return.
    DilateTransparentColour(nullptr, 0, 0);
}

TEST(MatchAlphaCoverage, ScalesToTheTargetShare) {
    // Alpha 0, 10, ..., 250 in 26 pixels: 13 of them at 128 or above.
    Pixels p = Picture(26, 1, [](int32_t x, int32_t) -> std::array<uint8_t, 4> {
        return {1, 2, 3, static_cast<uint8_t>(x * 10)};
    });
    EXPECT_DOUBLE_EQ(AlphaCoverage(p.data(), 26, 1, 128), 13.0 / 26);
    struct Case {
        double target;
        double share;  // the nearest share the picture can reach
    };
    // Shares move in steps of 1/26: 0.7 asks for 18.2 pixels and gets 18, 0.2 asks for 5.2 and
    // gets 5. A target of 1.0 stops at 25, because the pixel with alpha 0 stays 0 under any
    // factor.
    for (const Case c : {Case{0.5, 0.5}, Case{0.7, 18.0 / 26}, Case{0.2, 5.0 / 26}, Case{1.0, 25.0 / 26},
                         Case{0.0, 0.0}}) {
        Pixels q = p;
        const double factor = MatchAlphaCoverage(q.data(), 26, 1, 128, c.target);
        EXPECT_NEAR(AlphaCoverage(q.data(), 26, 1, 128), c.share, 1e-12) << c.target;
        // A factor of exactly 1.0 has to mean untouched bytes, and any other factor a real change.
        // The 0.5 case takes the first way, as 13 of 26 already pass.
        EXPECT_EQ(factor == 1.0, q == p) << c.target;
        for (size_t i = 0; i < q.size(); ++i) {
            if (i % 4 != 3) {
                EXPECT_EQ(q[i], p[i]) << "colour changed";
            }
        }
        // Scaled alpha keeps its order.
        for (size_t i = 7; i < q.size(); i += 4) EXPECT_LE(q[i - 4], q[i]);
    }
}

TEST(MatchAlphaCoverage, EveryReferenceAndThresholdLandsExactly) {
    // All 256 alpha values once: each share k / 256 is reachable for every reference.
    Pixels p = Picture(256, 1, [](int32_t x, int32_t) -> std::array<uint8_t, 4> {
        return {0, 0, 0, static_cast<uint8_t>(x)};
    });
    // References run 1, 18, ..., 239. For share k / 256 the k highest alphas must pass and the
    // next one fail: with reference 18 and k = 5, alphas 251 and 250 must land on different sides
    // of 18. k stops at 255 since alpha 0 cannot reach a reference of 1 or more.
    for (int32_t reference = 1; reference <= 255; reference += 17) {
        for (int32_t k = 0; k <= 255; k += 5) {
            Pixels q = p;
            MatchAlphaCoverage(q.data(), 256, 1, reference, k / 256.0);
            EXPECT_DOUBLE_EQ(AlphaCoverage(q.data(), 256, 1, reference), k / 256.0) << reference << " " << k;
        }
    }
}

TEST(RenormaliseNormals, GivesUnitVectorsAndKeepsUnitOnes) {
    // Red and green step by 17, so the closest they come to the centre 127.5 is 119 or 136. Thus
    // no pixel holds a zero-length vector, which would have no direction to keep.
    Pixels p = Picture(16, 16, [](int32_t x, int32_t y) -> std::array<uint8_t, 4> {
        return {static_cast<uint8_t>(x * 17), static_cast<uint8_t>(y * 17), static_cast<uint8_t>(90 + x * y % 160),
                static_cast<uint8_t>(x + y)};
    });
    const Pixels before = p;
    RenormaliseNormals(p.data(), 16, 16);
    for (size_t i = 0; i < p.size(); i += 4) {
        double length = 0;
        // Maps bytes 0..255 to -1..1. Rounding moves a component by at most 0.5 / 127.5, about
        // 0.004, hence a length by at most about 0.007, within the 0.015 allowed.
        for (size_t c = 0; c < 3; ++c) length += std::pow(p[i + c] / 127.5 - 1.0, 2);
        EXPECT_NEAR(std::sqrt(length), 1.0, 0.015) << i / 4;
        EXPECT_EQ(p[i + 3], before[i + 3]);
    }
    Pixels again = p;
    RenormaliseNormals(again.data(), 16, 16);
    int moved = 0;
    // The bytes are promoted to int before subtracting, so a step down doesn't wrap. A difference
    // of one is let through because the first pass's rounding leaves lengths slightly off 1.
    for (size_t i = 0; i < p.size(); ++i) moved += std::abs(again[i] - p[i]) > 1;
    EXPECT_EQ(moved, 0) << "a unit normal stays within rounding";
}

TEST(LinearLight, SrgbCurveRoundTripsEveryByte) {
    EXPECT_EQ(DecodeSrgb(0), 0.0f);
    EXPECT_EQ(DecodeSrgb(255), 1.0f);
    EXPECT_NEAR(DecodeSrgb(188), 0.5029, 1e-4);
    // If any byte failed to return to itself, flat areas would shift in colour merely by passing
    // through linear light.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(EncodeSrgb(DecodeSrgb(static_cast<uint8_t>(v))), v);
    EXPECT_EQ(EncodeSrgb(0.5f), 188);
    // Kernels with negative lobes can overshoot the range, so values outside 0..1 must clamp
    // rather than wrap.
    EXPECT_EQ(EncodeSrgb(-1.0f), 0);
    EXPECT_EQ(EncodeSrgb(2.0f), 255);
}

TEST(LinearLight, CheckerboardHalvesToMidGreyInLightForEveryFilter) {
    const Pixels checker = Picture(32, 32, [](int32_t x, int32_t y) -> std::array<uint8_t, 4> {
        const uint8_t v = (x + y) % 2 ? 255 : 0;
        return {v, v, v, v};
    });
    // Walks the filter constants as consecutive integers; a filter numbered outside these two ends
    // is not tested here.
    for (int32_t algorithm = SCALEALGORITHM_NEAREST; algorithm <= SCALEALGORITHM_MITCHELL; ++algorithm) {
        Pixels out(16 * 16 * 4);
        ASSERT_TRUE(ReduceInLinearLight(checker, 32, 32, out, 16, 16, algorithm));
        // Inside, out of reach of the repeated edge pixels, every kernel weighs both colours alike.
        for (int32_t y = 3; y < 13; ++y) {
            // Three output pixels of margin are six source pixels, the reach of a three-lobed
            // kernel stretched for halving: output pixel 3 is centred at source 7 and reaches back
            // to 1.
            for (int32_t x = 3; x < 13; ++x) {
                const uint8_t* p = At(out, 16, x, y);
                if (algorithm == SCALEALGORITHM_NEAREST) {  // a point sample of one of the two colours
                    EXPECT_TRUE(p[0] == 0 || p[0] == 255) << algorithm;
                    continue;
                }
                // Half the light encodes to 188; averaging the stored bytes would give about 128,
                // which is what alpha, having no curve, must give.
                EXPECT_NEAR(p[0], 188, 1) << "filter " << algorithm << " at " << x << "," << y;
                EXPECT_NEAR(p[3], 128, 1) << "alpha is filtered as it is, filter " << algorithm;
            }
        }
    }
}

TEST(LinearLight, FlatColourAndSameSizeAxisStayAsTheyAre) {
    // Red varies only across and green not at all, so reducing rows alone gives no reason for
    // either to change.
    const Pixels ramp = Picture(8, 8, [](int32_t x, int32_t y) -> std::array<uint8_t, 4> {
        return {static_cast<uint8_t>(x * 30), 77, static_cast<uint8_t>(y * 30), static_cast<uint8_t>(200 - y * 9)};
    });
    for (int32_t algorithm = SCALEALGORITHM_NEAREST; algorithm <= SCALEALGORITHM_MITCHELL; ++algorithm) {
        // Only the rows are reduced: an interpolating kernel keeps each column's colour across.
        const bool interpolates = algorithm != SCALEALGORITHM_BELL && algorithm != SCALEALGORITHM_BSPLINE &&
                                  algorithm != SCALEALGORITHM_MITCHELL;
        Pixels out(8 * 4 * 4);
        ASSERT_TRUE(ReduceInLinearLight(ramp, 8, 8, out, 8, 4, algorithm));
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                // At equal size an interpolating kernel weighs its own column 1 and the neighbours
                // 0. The three excluded ones blend neighbours even then: a B-spline weighs them
                // 1/6, 2/3, 1/6.
                if (interpolates) {
                    EXPECT_EQ(At(out, 8, x, y)[0], x * 30) << algorithm;
                }
                // Green holds for the blurring kernels too, provided their weights sum to one.
                EXPECT_EQ(At(out, 8, x, y)[1], 77) << algorithm;
            }
        }
    }
}

TEST(LinearLight, RefusesBadSizes) {
    // Source and target have different fills, so a write shows. The target's 64 bytes would hold
    // even 8 x 2, so that case is refused for its width, not for lack of room.
    Pixels src(4 * 4 * 4, 9), dst(4 * 4 * 4, 1);
    const Pixels untouched = dst;
    EXPECT_FALSE(ReduceInLinearLight(src, 4, 4, dst, 8, 2, SCALEALGORITHM_BOX));        // larger
    EXPECT_FALSE(ReduceInLinearLight(src, 4, 4, dst, 0, 2, SCALEALGORITHM_BOX));        // empty
    EXPECT_FALSE(ReduceInLinearLight({src.data(), 10}, 4, 4, dst, 2, 2, SCALEALGORITHM_BOX));  // short source
    EXPECT_FALSE(ReduceInLinearLight(src, 4, 4, {dst.data(), 3}, 2, 2, SCALEALGORITHM_BOX));   // short target
    // Checked after all four refusals and before the accepted call, since a refusal must leave the
    // target as it was.
    EXPECT_EQ(dst, untouched);
    EXPECT_TRUE(ReduceInLinearLight(src, 4, 4, dst, 2, 2, 99));  // unknown filter: Lanczos3
    // Flat 9 reduces to 9, replacing the initial 1: the fallback filter really wrote its result.
    EXPECT_EQ(dst[0], 9);
}

}  // namespace
