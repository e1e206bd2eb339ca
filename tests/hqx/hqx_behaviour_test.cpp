// hq2x / hq4x behaviour: flat areas, sharp edges, the similarity thresholds, smooth diagonals,
// alpha, symmetry, odd sizes and determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "hqx/hqx.h"
#include "tests/hqx/test_image.h"

namespace {

using hqxtest::Blank;
using hqxtest::Channel;
using hqxtest::Generate;
using hqxtest::Image;
using hqxtest::Magnify;
using hqxtest::Rgba;

constexpr int kScales[] = {2, 4};

class HqxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hqxInit(); }
};

// Opaque pixel art from a few colours; the palette holds pairs within the similarity thresholds so
// that both the edge rules and the blending of alike colours are exercised.
Image RandomArt(int width, int height, unsigned seed) {
    const uint32_t palette[] = {Rgba(0, 0, 0),       Rgba(255, 255, 255), Rgba(200, 40, 40),
                                Rgba(210, 50, 45),   Rgba(40, 90, 200),   Rgba(120, 120, 120),
                                Rgba(150, 130, 120), Rgba(30, 160, 60)};
    std::mt19937 rng(seed);
    // Runs of one colour, so that the image has lines and blocks rather than pure noise.
    Image img = Blank(width, height, palette[0]);
    uint32_t current = palette[0];
    for (auto& p : img.pixels) {
        if (rng() % 3 == 0) current = palette[rng() % std::size(palette)];
        p = current;
    }
    return img;
}

TEST_F(HqxTest, FlatImageStaysFlat) {
    struct Case {
        const char* name;
        int width, height;
        uint32_t colour;
    };
    // name, width, height, colour
    const Case cases[] = {
        {"single pixel", 1, 1, Rgba(10, 200, 30)},
        {"one row", 7, 1, Rgba(255, 255, 255)},
        {"one column", 1, 6, Rgba(0, 0, 0)},
        {"odd block", 5, 3, Rgba(90, 60, 250)},
        {"translucent", 9, 9, Rgba(128, 128, 128, 77)},
    };
    for (const Case& c : cases) {
        for (int scale : kScales) {
            const Image out = Magnify(Blank(c.width, c.height, c.colour), scale);
            EXPECT_EQ(out, Blank(c.width * scale, c.height * scale, c.colour))
                << c.name << ", scale " << scale;
        }
    }
}

// An edge between two halves of one image, vertical or horizontal.
Image TwoHalves(int width, int height, bool vertical, uint32_t first, uint32_t second) {
    return Generate(width, height, [&](int x, int y) {
        return (vertical ? x < width / 2 : y < height / 2) ? first : second;
    });
}

bool IsOneOf(uint32_t p, uint32_t a, uint32_t b) { return p == a || p == b; }

bool BetweenPerChannel(uint32_t p, uint32_t a, uint32_t b) {
    for (int c = 0; c < 4; ++c) {
        const int v = Channel(p, c), lo = std::min(Channel(a, c), Channel(b, c)),
                  hi = std::max(Channel(a, c), Channel(b, c));
        if (v < lo || v > hi) return false;
    }
    return true;
}

// Grey g has Y = g and U = V = 128, so grey pairs pin the brightness threshold exactly; the colour
// thresholds are shown with pairs well inside and well outside, whose other channels stay close.
TEST_F(HqxTest, ColoursWithinThresholdsBlendOthersKeepAnEdge) {
    struct Case {
        const char* name;
        uint32_t first, second;
        bool blends;
    };
    // name, first colour, second colour, expect blended sub-pixels
    const Case cases[] = {
        {"grey dY 48", Rgba(100, 100, 100), Rgba(148, 148, 148), true},
        {"grey dY 49", Rgba(100, 100, 100), Rgba(149, 149, 149), false},
        {"very different", Rgba(20, 20, 160), Rgba(250, 230, 40), false},
        {"more blue dU 5", Rgba(100, 100, 100), Rgba(100, 100, 110), true},
        {"more blue dU 10", Rgba(100, 100, 100), Rgba(100, 100, 120), false},
        {"more red dV 4", Rgba(100, 100, 100), Rgba(108, 100, 100), true},
        {"more red dV 8", Rgba(100, 100, 100), Rgba(116, 100, 100), false},
    };
    for (const Case& c : cases) {
        for (bool vertical : {true, false}) {
            for (int scale : kScales) {
                const Image out = Magnify(TwoHalves(8, 6, vertical, c.first, c.second), scale);
                bool anyBlend = false, allBetween = true, halvesExact = true;
                for (int y = 0; y < out.height; ++y) {
                    for (int x = 0; x < out.width; ++x) {
                        const uint32_t p = out.At(x, y);
                        const bool firstHalf = vertical ? x < out.width / 2 : y < out.height / 2;
                        anyBlend |= !IsOneOf(p, c.first, c.second);
                        allBetween &= BetweenPerChannel(p, c.first, c.second);
                        halvesExact &= p == (firstHalf ? c.first : c.second);
                    }
                }
                const std::string where = std::string(c.name) + (vertical ? ", vertical" : ", horizontal") +
                                          ", scale " + std::to_string(scale);
                EXPECT_TRUE(allBetween) << where;
                if (c.blends) {
                    EXPECT_TRUE(anyBlend) << where;
                } else {
                    EXPECT_TRUE(halvesExact) << where << ": the edge must stay where it is, unblended";
                }
            }
        }
    }
}

// Black art on white: how much black each output sub-pixel shows, 0..1.
double Ink(uint32_t p) { return 1 - Channel(p, 0) / 255.0; }

// Mean difference between the output's ink and the ideal shape's share of each sub-pixel (measured
// on a 8 x 8 grid per sub-pixel), over the sub-pixels at least two source pixels from the border.
double ShapeError(const Image& out, int scale, const std::function<bool(double, double)>& inside) {
    double sum = 0;
    int count = 0;
    for (int y = 2 * scale; y < out.height - 2 * scale; ++y) {
        for (int x = 2 * scale; x < out.width - 2 * scale; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 8; ++sy)
                for (int sx = 0; sx < 8; ++sx)
                    hits += inside((x + (sx + 0.5) / 8) / scale, (y + (sy + 0.5) / 8) / scale);
            sum += std::abs(Ink(out.At(x, y)) - hits / 64.0);
            ++count;
        }
    }
    return sum / count;
}

// Thin lines and staircase edges at 45 degrees and at 1:2 must come out as smooth lines: much closer
// to the ideal shape than the blocks of a plain pixel repeat.
TEST_F(HqxTest, DiagonalsComeOutSmoothNotAsBlocks) {
    struct Case {
        const char* name;
        std::function<bool(double, double)> shape;  // in source pixel units
    };
    // Pixels are drawn black where the shape covers their centre.
    // name, ideal shape
    const Case cases[] = {
        {"thin line 45", [](double x, double y) { return std::abs(y - x) < 0.5; }},
        {"thin line -45", [](double x, double y) { return std::abs(y - (15 - x)) < 0.5; }},
        {"thin line 1:2", [](double x, double y) { return std::abs(y - x / 2) < 0.5; }},
        {"thin line 2:1", [](double x, double y) { return std::abs(x - y / 2) < 0.5; }},
        {"edge 45", [](double x, double y) { return y > x - 0.5; }},
        {"edge 1:2", [](double x, double y) { return y > x / 2; }},
    };
    const uint32_t black = Rgba(0, 0, 0), white = Rgba(255, 255, 255);
    for (const Case& c : cases) {
        const Image src = Generate(16, 16, [&](int x, int y) { return c.shape(x + 0.5, y + 0.5) ? black : white; });
        for (int scale : kScales) {
            const double smooth = ShapeError(Magnify(src, scale), scale, c.shape);
            const double blocks = ShapeError(hqxtest::Nearest(src, scale), scale, c.shape);
            EXPECT_LT(smooth, 0.5 * blocks) << c.name << ", scale " << scale;
        }
    }
}

// Away from the border (where clamping repeats edge pixels and so breaks the pattern) a
// checkerboard is a plain repeat of each pixel.
TEST_F(HqxTest, CheckerboardStaysCrisp) {
    const uint32_t dark = Rgba(30, 30, 60), light = Rgba(230, 220, 200);
    const Image board = Generate(9, 7, [&](int x, int y) { return (x + y) % 2 ? dark : light; });
    for (int scale : kScales) {
        const Image out = hqxtest::Crop(Magnify(board, scale), scale, scale, 7 * scale, 5 * scale);
        const Image repeat = hqxtest::Crop(hqxtest::Nearest(board, scale), scale, scale, 7 * scale, 5 * scale);
        EXPECT_EQ(hqxtest::FirstDifference(out, repeat), "") << "scale " << scale;
    }
}

// Alpha rides along with the colour bytes: wherever two alike colours are blended, alpha is blended
// in the same proportion.
TEST_F(HqxTest, AlphaIsBlendedLikeColour) {
    const uint32_t first = Rgba(100, 100, 100, 250), second = Rgba(140, 140, 140, 10);
    for (int scale : kScales) {
        const Image out = Magnify(TwoHalves(6, 6, true, first, second), scale);
        int blended = 0;
        for (uint32_t p : out.pixels) {
            const double t = (Channel(p, 0) - 100) / 40.0;  // share of the second colour
            EXPECT_NEAR(Channel(p, 3), 250 - 240 * t, 240 / 40.0 / 2 + 1) << scale;
            blended += t > 0 && t < 1;
        }
        EXPECT_GT(blended, 0) << scale;
    }
}

// The rules treat all directions alike: mirroring or transposing the source mirrors or transposes
// the result exactly. A rule table entry filed under the wrong corner or side breaks this.
TEST_F(HqxTest, MirroredOrTransposedSourceGivesMirroredOrTransposedResult) {
    struct Case {
        const char* name;
        Image (*transform)(const Image&);
    };
    // name, transform
    const Case cases[] = {
        {"mirror left-right", hqxtest::MirrorX},
        {"mirror top-bottom", hqxtest::MirrorY},
        {"transpose", hqxtest::Transpose},
    };
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const Image src = RandomArt(23, 17, seed);
        for (int scale : kScales) {
            const Image out = Magnify(src, scale);
            for (const Case& c : cases)
                EXPECT_EQ(Magnify(c.transform(src), scale), c.transform(out))
                    << c.name << ", seed " << seed << ", scale " << scale;
        }
    }
}

// Images one pixel wide or high and odd sizes: every destination word is written (the sentinel has
// alpha 0, which no blend of opaque pixels can give), nothing outside the exact-size buffers is
// touched (the sanitizer build checks), and the result matches the same image with its single row
// or column repeated, which is what the edge clamping implies.
TEST_F(HqxTest, TinyAndOddSizesAreCompleteAndClampAtTheEdges) {
    struct Case {
        int width, height;
    };
    // width, height
    const Case cases[] = {{1, 1}, {1, 2}, {2, 1}, {1, 9}, {9, 1}, {3, 3}, {5, 7}, {17, 3}};
    const uint32_t sentinel = Rgba(1, 2, 3, 0);
    for (const Case& c : cases) {
        const Image src = RandomArt(c.width, c.height, unsigned(c.width * 31 + c.height));
        for (int scale : kScales) {
            const Image out = Magnify(src, scale, sentinel);
            EXPECT_TRUE(std::none_of(out.pixels.begin(), out.pixels.end(),
                                     [](uint32_t p) { return Channel(p, 3) != 255; }))
                << c.width << "x" << c.height << ", scale " << scale;
        }
    }
    // A single row behaves like a three-row image whose rows are all that row: the clamped
    // neighbours above and below are the row itself.
    const Image row = RandomArt(11, 1, 5);
    const Image tripled = Generate(11, 3, [&](int x, int) { return row.At(x, 0); });
    for (int scale : kScales) {
        const Image one = Magnify(row, scale), three = Magnify(tripled, scale);
        for (int y = 0; y < scale; ++y)
            for (int x = 0; x < one.width; ++x)
                ASSERT_EQ(one.At(x, y), three.At(x, y + scale)) << "scale " << scale;
    }
}

TEST_F(HqxTest, OutputIsDeterministicAndIgnoresPreviousContents) {
    const Image src = RandomArt(31, 19, 9);
    for (int scale : kScales) {
        const Image first = Magnify(src, scale, Rgba(0, 0, 0, 0));
        EXPECT_EQ(Magnify(src, scale, Rgba(255, 255, 255, 255)), first) << scale;
        hqxInit();  // may be called again
        EXPECT_EQ(Magnify(src, scale), first) << scale;
    }
}

TEST_F(HqxTest, EmptySizesWriteNothing) {
    const uint32_t src = Rgba(1, 2, 3);
    uint32_t dst = Rgba(9, 9, 9);
    for (const auto& [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}, {-1, 3}}) {
        hq2x_32(&src, &dst, w, h);
        hq4x_32(&src, &dst, w, h);
        EXPECT_EQ(dst, Rgba(9, 9, 9)) << w << "x" << h;
    }
}

}  // namespace
