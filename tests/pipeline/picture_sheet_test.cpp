// The report's picture sheet: where Compose puts each picture and what it clears, and how
// PackLevels shelves the chain's smaller levels.
#include "pipeline/picture_sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

#include "tests/support/fixture_images.h"

namespace {

using fixtures::Noise;

// Pictures at their places, the rest clear: side by side with tops aligned, and stacked in a
// column beside another (the chain's smaller levels), clear between and below them; opaque
// pictures make an RGB sheet whose clear colour no picture has, one translucent pixel (or every
// clear colour taken) an RGBA one. The sheet's buffer is reused, so a smaller sheet after a larger
// one must still have every byte right.
TEST(PictureSheet, ComposePlacesEveryPictureAndClearsTheRest) {
    const auto picture = [](int32_t width, int32_t height, uint32_t seed) {
        Picture p{width, height, Noise(static_cast<size_t>(width) * height * 4, seed)};
        for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
        return p;
    };
    const auto setPixel = [](Picture& p, size_t pixel, uint8_t r, uint8_t g, uint8_t b) {
        p.rgba[pixel * 4] = r;
        p.rgba[pixel * 4 + 1] = g;
        p.rgba[pixel * 4 + 2] = b;
    };
    const Picture big = picture(9, 7, 1), small = picture(3, 2, 2), one = picture(1, 1, 3);
    Picture translucent = picture(2, 5, 4);
    translucent.rgba[7] = 128;
    // Has the first clear colour tried, and one that is not (blue off by one).
    Picture keyed = picture(4, 4, 5);
    setPixel(keyed, 0, 1, 7, 248);
    setPixel(keyed, 1, 1, 23, 233);
    // Has every clear colour tried.
    Picture allKeys = picture(16, 1, 6);
    for (size_t k = 0; k < 16; ++k) setPixel(allKeys, k, 1, static_cast<uint8_t>(16 * k + 7), static_cast<uint8_t>(248 - 16 * k));
    // Side by side, tops aligned, kStripGap apart.
    const auto row = [](std::vector<const Picture*> pictures) {
        std::vector<Placed> placed;
        int32_t x = 0;
        for (const Picture* p : pictures) {
            placed.push_back(Placed{p, x, 0});
            x += p->width + kStripGap;
        }
        return placed;
    };
    struct Case {
        std::vector<Placed> placed;
        int channels;
        uint8_t clear[3];
    };
    const Case cases[] = {{row({&big, &small, &one}), 3, {1, 7, 248}},
                          {row({&small, &translucent, &big}), 4, {0, 0, 0}},
                          {row({&one, &small}), 3, {1, 7, 248}},
                          {row({&translucent}), 4, {0, 0, 0}},
                          {row({&small, &keyed, &one}), 3, {1, 23, 232}},
                          {row({&big, &allKeys}), 4, {0, 0, 0}},
                          // A column beside the first picture, given out of order.
                          {{{&one, 13, 4}, {&big, 0, 0}, {&small, 13, 0}, {&keyed, 19, 0}}, 3, {1, 23, 232}},
                          {{{&small, 10, 0}, {&translucent, 10, 4}, {&big, 0, 0}}, 4, {0, 0, 0}}};
    Sheet sheet;
    sheet.pixels.assign(4096, 0xAB);
    for (const Case& c : cases) {
        int32_t width = 0, height = 0;
        for (const Placed& place : c.placed) {
            width = std::max(width, place.x + place.picture->width);
            height = std::max(height, place.y + place.picture->height);
        }
        Compose(c.placed, width, height, &sheet);
        ASSERT_EQ(sheet.channels, c.channels);
        EXPECT_TRUE(std::equal(c.clear, c.clear + 3, sheet.clear));
        ASSERT_EQ(sheet.width, width);
        ASSERT_EQ(sheet.height, height);
        ASSERT_EQ(sheet.pixels.size(), static_cast<size_t>(width) * height * c.channels);
        // What each sheet pixel must be: a picture's own, or clear.
        std::vector<uint8_t> expected(sheet.pixels.size(), 0);
        for (size_t i = 0; c.channels == 3 && i < expected.size(); ++i) expected[i] = c.clear[i % 3];
        for (const Placed& place : c.placed) {
            const Picture& p = *place.picture;
            for (int32_t y = 0; y < p.height; ++y) {
                for (int32_t x = 0; x < p.width; ++x) {
                    for (int ch = 0; ch < c.channels; ++ch) {
                        expected[(static_cast<size_t>(place.y + y) * width + place.x + x) * c.channels + ch] =
                            p.rgba[(static_cast<size_t>(y) * p.width + x) * 4 + ch];
                    }
                }
            }
        }
        EXPECT_EQ(sheet.pixels, expected);
    }
}

// The chain's smaller levels in shelves: in order, none outside the column or below the height,
// none closer to another than kStripGap, and the column the narrowest of the steps tried. Chains as
// the report makes them for square textures of 1024 and 4096, a small one, one too low for any
// column (a wide texture: one row), and one level alone.
TEST(PictureSheet, PackLevelsFitsTheNarrowestColumn) {
    const auto chain = [](std::vector<std::pair<int32_t, int32_t>> sizes) {
        std::vector<Picture> pictures;
        for (const auto& [w, h] : sizes) pictures.push_back(Picture{w, h, {}});
        return pictures;
    };
    struct Case {
        std::vector<Picture> levels;
        int32_t height, width;
    };
    const Case cases[] = {
        {chain({{64, 64}, {32, 32}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}), 128, 68},
        {chain({{64, 64}, {32, 32}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {8, 8}, {4, 4}, {2, 2},
                {1, 1}}),
         128, 88},
        {chain({{16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}), 32, 28},
        {chain({{64, 4}, {32, 2}, {16, 1}, {16, 1}, {8, 1}, {4, 1}, {2, 1}, {1, 1}}), 8, 171},
        {chain({{64, 64}}), 128, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels.size());
        std::vector<const Picture*> levels;
        for (const Picture& p : c.levels) levels.push_back(&p);
        std::vector<Placed> places;
        const int32_t width = PackLevels(levels, c.height, &places);
        EXPECT_EQ(width, c.width);
        ASSERT_EQ(places.size(), levels.size());
        for (size_t i = 0; i < places.size(); ++i) {
            const Placed& a = places[i];
            EXPECT_EQ(a.picture, levels[i]);
            EXPECT_GE(a.x, 0);
            EXPECT_GE(a.y, 0);
            EXPECT_LE(a.x + a.picture->width, width);
            EXPECT_LE(a.y + a.picture->height, c.height);
            for (size_t k = 0; k < i; ++k) {
                const Placed& b = places[k];
                const bool apart = a.x >= b.x + b.picture->width + kStripGap || b.x >= a.x + a.picture->width + kStripGap ||
                                   a.y >= b.y + b.picture->height + kStripGap || b.y >= a.y + a.picture->height + kStripGap;
                EXPECT_TRUE(apart) << i << " and " << k;
            }
        }
    }
    std::vector<Placed> places;
    EXPECT_EQ(PackLevels({}, 128, &places), 0);
    EXPECT_TRUE(places.empty());
}

}  // namespace
