// The build's passes that need the image library or a log: the mean colour, the colour clamp with
// its trace, and the level count of a texture.
#include <gtest/gtest.h>
#include <IL/il.h>

#include "batch/pipeline/build_texture.h"
#include "batch/pipeline/pixel_passes.h"
#include "image/tex_image.h"
#include "rules/texture_options.h"
#include "tests/support/fixture_images.h"

namespace {

// The file stores three bytes per pixel, yet the measurement returns four channels and leaves the
// image converted to four. Code that runs after the measurement can count on RGBA pixels.
TEST(LevelPasses, MeanColourOfA24BitImageLeavesItRgba) {
    testsupport::TempDir t;
    // Red 10 and 11 alternate: the mean 10.5 rounds up; green is 200 throughout.
    fixtures::WriteTga(t / "a.tga", 4, 4, 3, [](int x, int) { return fixtures::Rgba{uint8_t(10 + x % 2), 200, 0, 255}; });
    TexImage image;
    ASSERT_TRUE(image.Load((t / "a.tga").c_str()));
    EXPECT_EQ(MeasureAverageColour(image), (std::array<uint8_t, 4>{11, 200, 0, 255}));
    // The library answers queries about whichever image is bound, so this one is bound before its
    // pixel size is read.
    image.Bind();
    EXPECT_EQ(ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL), 4);
}

// Format 0 takes the opaque bounds, which force alpha to 255, while 2 and 3 take the transparent
// ones and keep alpha 77.
TEST(LevelPasses, ClampBoundsByFormatAndLevel) {
    struct Case {
        const char* name;
        int level, formatCode;
        bool verbose;
        uint8_t expectedRed, expectedAlpha;
        std::string trace;
    };
    const Case cases[] = {
        // name                 level  format verbose  red  alpha  trace
        {"opaque_bounds_dxt1", 2, 0, true, 90, 255, " - Clamp R(0 .. 90) G(0 .. 255) B(0 .. 255) A(255 .. 255)\n"},
        {"transparent_bounds_dxt5", 2, 3, true, 200, 77, " - Clamp R(0 .. 255) G(0 .. 255) B(0 .. 255) A(0 .. 255)\n"},
        {"quiet_without_verbose", 3, 0, false, 200, 255, ""},
        {"levels_past_nine_use_nine", 11, 2, false, 150, 77, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageLog log;
        TextureOptions o;
        // Two bounds leave their defaults. Level 11 has no entry of its own and reads entry 9, so
        // its red 200 comes down to 150.
        o.OpaqueMaxR[2] = 90;
        o.TransparentMaxR[9] = 150;
        o.VerboseCompress[2] = c.verbose;
        // Red is checked on the first pixel and alpha on the second, so a clamp that stops after
        // one pixel fails.
        std::vector<uint8_t> pixels = {200, 10, 20, 77, 200, 10, 20, 77};
        ClampLevelColours(c.level, o, log, c.formatCode, pixels.data(), 2, 1);
        EXPECT_EQ(pixels[0], c.expectedRed);
        EXPECT_EQ(pixels[7], c.expectedAlpha);
        // A quiet level must add no piece at all; an empty piece would not match.
        const std::vector<LogPiece> expected =
            c.trace.empty() ? std::vector<LogPiece>{} : std::vector<LogPiece>{{kLogDefault, false, c.trace}};
        EXPECT_EQ(log.Pieces(), expected);
    }
}

// Another level follows while the shorter side is above 4, up to NumMips. 100 x 128 goes 100, 50,
// 25, 12, 6, 3 on its shorter side, which is 6 levels; 1024 x 8 stops after 2 because 8 halves to
// 4.
TEST(BuildTexture, LevelCounts) {
    struct Case {
        int32_t w, h, numMips, levels;
    };
    const Case cases[] = {
        // w     h     NumMips levels
        {256, 256, 32, 7}, {256, 256, 3, 3},  {1024, 8, 32, 2}, {256, 64, 32, 5},   {4, 4, 32, 1},
        {8, 4, 32, 1},     {5, 5, 32, 2},     {100, 128, 32, 6}, {8192, 8192, 32, 12}, {4096, 4096, 11, 11},
        {64, 64, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CountLevels(c.w, c.h, c.numMips), c.levels) << c.w << "x" << c.h << " NumMips " << c.numMips;
    }
}

}  // namespace
