// Small pixel-art fixtures magnified 2x and 4x. Each result is checked to keep its picture (every
// output block, averaged, stays close to its source pixel) and to be the one that was looked at
// (golden hash). The source, the source repeated 4x, both results and a comparison sheet are saved
// as PNG under <build>/hqx-pictures/ for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hqx/hqx.h"
#include "tests/hqx/test_image.h"

namespace {

using hqxtest::Channel;
using hqxtest::FromArt;
using hqxtest::Image;
using hqxtest::Rgba;

const std::map<char, uint32_t> kPalette = {
    {'.', Rgba(236, 236, 220)}, {'#', Rgba(20, 20, 28)},    {'r', Rgba(200, 36, 44)},
    {'R', Rgba(236, 76, 72)},   {'w', Rgba(255, 255, 255)}, {'s', Rgba(244, 188, 140)},
    {'b', Rgba(40, 80, 200)},   {'g', Rgba(56, 160, 72)},   {'G', Rgba(40, 120, 56)},
    {'y', Rgba(248, 208, 48)},  {'o', Rgba(232, 136, 40)},
};

// A mushroom with an outline, two reds that are alike and spots.
const std::vector<std::string> kSprite = {
    "................", "......####......", "....##rrrr##....", "...#rrwwrrrR#...",
    "..#rrwwwwrrRR#..", "..#rrwwwwrrrR#..", ".#rrrrwwrrrrrR#.", ".#wwrrrrrrwwwr#.",
    ".#wwwrrrrrwwwr#.", ".#wwrr####rrwr#.", "..##########R#..", "...#ss#ss#ss#...",
    "...#ss#ss#ss#...", "...#ssssssss#...", "....########....", "................",
};

// Text-like glyphs: "HQX 2" in a 5 x 7 font, one pixel apart.
const std::vector<std::string> kGlyphs = {
    "..............................", ".#...#..###..#...#.......###..",
    ".#...#.#...#..#.#.......#...#.", ".#...#.#...#...#............#.",
    ".#####.#...#...#...........#..", ".#...#.#.#.#...#..........#...",
    ".#...#.#..#...#.#.......#.....", ".#...#..##.#.#...#......#####.",
    "..............................",
};

// A disc, a ring and diagonal strokes in several slopes.
const std::vector<std::string> kShapes = {
    "....................", "..........#.......#.", "..yyyy.....#.....#..", ".yyyyyy.....#...#...",
    "yyyooyyy.....#.#....", "yyooooyy......#.....", "yyooooyy.....#.#....", "yyyooyyy....#...#...",
    ".yyyyyy....#.....#..", "..yyyy....#.......#.", "....................", "..gg......bbbbbbbb..",
    "....gg....b......b..", "......gg..b..GG..b..", "........ggb..GG..b..", "..........bbbbbbbb..",
};

const std::vector<std::string> kChecker = {
    "#.#.#.#.", ".#.#.#.#", "#.#.#.#.", ".#.#.#.#", "#.#.#.#.", ".#.#.#.#",
};

// Mean over the source pixels of how far the average of its output block lies from it, as a share
// of full scale.
double BlockAverageError(const Image& src, const Image& out, int scale) {
    double sum = 0;
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                double mean = 0;
                for (int j = 0; j < scale; ++j)
                    for (int i = 0; i < scale; ++i) mean += Channel(out.At(x * scale + i, y * scale + j), c);
                mean /= scale * scale;
                sum += std::abs(mean - Channel(src.At(x, y), c)) / 255.0;
            }
        }
    }
    return sum / (4.0 * src.width * src.height);
}

// FNV-1a over the pixel words.
uint64_t Hash(const Image& img) {
    uint64_t h = 0xcbf29ce484222325u;
    for (uint32_t p : img.pixels) {
        for (int b = 0; b < 4; ++b) h = (h ^ (p >> (8 * b) & 0xFF)) * 0x100000001b3u;
    }
    return h;
}

// One picture to compare by eye: the source repeated 4x, hq2x repeated 2x and hq4x side by side,
// everything enlarged 3x more so single output pixels can be seen.
Image ComparisonSheet(const Image& src, const Image& hq2, const Image& hq4) {
    const Image panels[] = {hqxtest::Nearest(src, 4), hqxtest::Nearest(hq2, 2), hq4};
    const int gap = 4, w = hq4.width, h = hq4.height;
    Image sheet = hqxtest::Blank(3 * w + 2 * gap, h, Rgba(128, 128, 128));
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) sheet.At(p * (w + gap) + x, y) = panels[p].At(x, y);
    return hqxtest::Nearest(sheet, 3);
}

TEST(HqxFixtures, MagnifiedPicturesKeepTheirPictureAndAreSaved) {
    hqxInit();
    struct Case {
        const char* name;
        const std::vector<std::string>& art;
        uint64_t hash2, hash4;  // of the results looked at and judged good
    };
    // name, art, hq2x hash, hq4x hash
    const Case cases[] = {
        {"sprite", kSprite, 0x97907f3db21ab165, 0x9ebccc466362070d},
        {"glyphs", kGlyphs, 0xbfca77d3b9dc0a61, 0x76f15dae9dc5c325},
        {"shapes", kShapes, 0xcea0c4155d62f909, 0x51f00887f79f8add},
        {"checker", kChecker, 0x44f8849158912c85, 0x75b2159e410ee265},
    };
    for (const Case& c : cases) {
        const Image src = FromArt(c.art, kPalette);
        EXPECT_NE(hqxtest::SavePicture(src, std::string(c.name) + "_source"), "") << c.name;
        EXPECT_NE(hqxtest::SavePicture(hqxtest::Nearest(src, 4), std::string(c.name) + "_repeat4x"), "");
        const Image hq2 = hqxtest::Magnify(src, 2), hq4 = hqxtest::Magnify(src, 4);
        EXPECT_LT(BlockAverageError(src, hq2, 2), 0.04) << c.name << ", hq2x";
        EXPECT_LT(BlockAverageError(src, hq4, 4), 0.04) << c.name << ", hq4x";
        // A changed result needs a fresh look at the pictures before its hash is taken over.
        EXPECT_EQ(Hash(hq2), c.hash2) << c.name << ", hq2x: 0x" << std::hex << Hash(hq2);
        EXPECT_EQ(Hash(hq4), c.hash4) << c.name << ", hq4x: 0x" << std::hex << Hash(hq4);
        EXPECT_NE(hqxtest::SavePicture(hq2, std::string(c.name) + "_hq2x"), "");
        EXPECT_NE(hqxtest::SavePicture(hq4, std::string(c.name) + "_hq4x"), "");
        EXPECT_NE(hqxtest::SavePicture(ComparisonSheet(src, hq2, hq4), std::string(c.name) + "_compare"), "");
    }
}

}  // namespace
