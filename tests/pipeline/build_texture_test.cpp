// The build's passes that need the image library or a log: the mean colour, the colour clamp with
// its trace, the level count of a texture, and the same texture whatever the build's threads.
#include <gtest/gtest.h>
#include <IL/il.h>

#include <functional>
#include <string>

#include "log/log.h"
#include "pipeline/build_texture.h"
#include "platform/parallel.h"
#include "pixels/pixel_passes.h"
#include "image/tex_image.h"
#include "rules/texture_options.h"
#include "tests/support/fixture_images.h"

namespace {

// Small generated TGA pictures are pushed through the mean colour, the level clamp, the level
// count and the whole build. The build tests load a picture into a TexImage, pass it to
// BuildTexture with a TextureOptions, and compare the written files byte for byte between runs
// that must agree. The image library works on its currently bound image, so Bind has to come
// before a query of the stored pixel size. The noise comes from fixed seeds, which makes a failure
// repeatable.
TEST(LevelPasses, MeanColourOfA24BitImageLeavesItRgb) {
    testsupport::TempDir t;
    // Red 10 and 11 alternate: the mean 10.5 rounds up; green is 200 throughout.
    fixtures::WriteTga(t / "a.tga", 4, 4, 3, [](int x, int) { return fixtures::Rgba{uint8_t(10 + x % 2), 200, 0, 255}; });
    TexImage image;
    ASSERT_TRUE(image.Load((t / "a.tga").c_str()));
    EXPECT_EQ(MeasureAverageColour(image), (std::array<uint8_t, 4>{11, 200, 0, 255}));
    image.Bind();
    EXPECT_EQ(ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL), 3);  // an RGB source is built from its RGB store
}

// The trace shows which bounds a format code picks: code 0 takes the opaque ones and forces alpha
// to 255 .. 255, so 77 becomes 255, while codes 2 and 3 take the transparent ones and leave 77
// alone. Level 11 must read the bound stored for level 9, so red 200 comes out as 150.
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
        // Set for level 2 opaque alone. The DXT5 row is also level 2 yet keeps red 200, which
        // proves that the two sets of bounds are not mixed up.
        o.OpaqueMaxR[2] = 90;
        o.TransparentMaxR[9] = 150;
        o.VerboseCompress[2] = c.verbose;
        // Two RGBA pixels in a row. Red is read from the first and alpha from the second (byte 7),
        // so a pass that stops early is noticed.
        std::vector<uint8_t> pixels = {200, 10, 20, 77, 200, 10, 20, 77};
        ClampLevelColours(c.level, o, log, c.formatCode, pixels.data(), 2, 1);
        EXPECT_EQ(pixels[0], c.expectedRed);
        EXPECT_EQ(pixels[7], c.expectedAlpha);
        // A quiet run must leave no piece at all, not a piece with empty text.
        const std::vector<LogPiece> expected =
            c.trace.empty() ? std::vector<LogPiece>{} : std::vector<LogPiece>{{kLogDefault, false, c.trace}};
        EXPECT_EQ(log.Pieces(), expected);
    }
}

// An RGB source is built from its RGB store where nothing needs RGBA, from RGBA where a step does:
// either way its texture must be the one the same picture with opaque alpha (an RGBA source) gives.
TEST(BuildTexture, RgbSourceGivesTheTextureOfItsOpaqueRgba) {
    struct Case {
        const char* name;
        std::function<void(TextureOptions&)> set;
    };
    // The "enlarged" row sets no option: the loop below knows it by its name and asks for a larger
    // texture. Renaming it there alone would turn it into a second run of the defaults.
    const Case cases[] = {
        {"defaults", [](TextureOptions&) {}},
        {"lower_quality", [](TextureOptions& o) { o.HighQuality = false; }},
        {"each_filter", [](TextureOptions& o) { for (int s = 0; s < kOptionLevels; ++s) o.LevelScaleAlgorithm[s] = s % 9; }},
        {"enlarged", [](TextureOptions&) {}},
        {"preview_on_level_1", [](TextureOptions& o) { o.DoPreview[1] = true; }},
        {"contrast_on_level_2", [](TextureOptions& o) { o.Contrast[2] = 1.5f; }},
        {"clamp_on_level_0", [](TextureOptions& o) { o.OpaqueMaxG[0] = 100; }},
        {"alpha_border", [](TextureOptions& o) { o.PlanarAlphaBorder = 1; }},
        {"dxt5", [](TextureOptions& o) { o.DXT24Type = 5; }},
        {"verbose", [](TextureOptions& o) { o.VerboseCompress[1] = true; }},
    };
    testsupport::TempDir t;
    uint32_t seed = 7;
    const auto noise = [&seed](int x, int y) {
        // Unsigned arithmetic wraps, so the sequence is well defined. The top bits add noise to a
        // gradient, and the cast wraps too: x = 63 gives 315 plus 0 to 31, stored as 59 to 90.
        seed = seed * 1103515245u + 12345u;
        return fixtures::Rgba{uint8_t(x * 5 + (seed >> 27)), uint8_t(y * 7 + (seed >> 26)), uint8_t(seed >> 24), 255};
    };
    // Calling noise moves the seed on, so the picture is kept here once and both files are written
    // from it. Handing noise to WriteTga twice would give two different pictures.
    std::vector<fixtures::Rgba> picture;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) picture.push_back(noise(x, y));
    }
    // Rows of 64 pixels: (3, 2) is element 2 * 64 + 3 = 131.
    const fixtures::PixelFn at = [&](int x, int y) { return picture[static_cast<size_t>(y) * 64 + x]; };
    fixtures::WriteTga(t / "rgb.tga", 64, 32, 3, at);
    fixtures::WriteTga(t / "rgba.tga", 64, 32, 4, at);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureOptions o;
        c.set(o);
        const bool enlarged = std::string(c.name) == "enlarged";
        std::string textures[2];
        for (int i = 0; i < 2; ++i) {
            TexImage source;
            ASSERT_TRUE(source.Load((t / (i == 0 ? "rgb.tga" : "rgba.tga")).c_str()));
            source.Bind();
            // Makes sure the comparison is a real one: three bytes a pixel against four, and
            // neither source counted as having alpha, since the picture's alpha is 255 throughout.
            ASSERT_EQ(ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL), i == 0 ? 3 : 4);
            ASSERT_EQ(source.alphaFormat, ALPHAFORMAT_NONE);
            ImageLog log;
            const std::string out = t / (std::string(c.name) + std::to_string(i) + ".dxtkvn");
            ASSERT_TRUE(BuildTexture(o, out, log, source, enlarged ? 128 : 64, enlarged ? 64 : 32, false).written);
            textures[i] = testsupport::ReadFile(out);
            // Checked for the defaults alone, because an option that needs RGBA may change the
            // store during the build.
            if (i == 0 && std::string(c.name) == "defaults") {
                source.Bind();
                EXPECT_EQ(ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL), 3);  // built from its RGB store
            }
        }
        // Two files that could not be read might both come back empty and compare equal, so
        // emptiness is ruled out first.
        EXPECT_FALSE(textures[0].empty());
        EXPECT_TRUE(textures[0] == textures[1]);
    }
}

TEST(BuildTexture, AnyNumberOfThreadsGivesTheSameTexture) {
    testsupport::TempDir t;
    uint32_t seed = 11;
    // The seed runs on from one file to the next, so the two pictures differ in their noise. That
    // does no harm here, as a texture is compared only with others from the same file. Alpha is x
    // * y modulo 256: 20 * 20 = 400 is stored as 144.
    const fixtures::PixelFn at = [&seed](int x, int y) {
        seed = seed * 1103515245u + 12345u;
        return fixtures::Rgba{uint8_t(x + (seed >> 28)), uint8_t(y * 3 + (seed >> 27)), uint8_t(seed >> 24),
                              uint8_t(x * y)};
    };
    fixtures::WriteTga(t / "rgb.tga", 600, 300, 3, at);
    fixtures::WriteTga(t / "rgba.tga", 600, 300, 4, at);
    for (const char* name : {"rgb.tga", "rgba.tga"}) {
        for (const bool linear : {false, true}) {
            SCOPED_TRACE(std::string(name) + (linear ? ", linear mips" : ""));
            TextureOptions o;
            o.LinearMips = linear;
            std::string textures[3];
            const int threadCounts[3] = {1, 2, 7};
            for (int i = 0; i < 3; ++i) {
                // Named, so that it lives to the end of this pass and spans both the load and the
                // build.
                platform::ImageThreads scope(threadCounts[i]);
                TexImage source;
                ASSERT_TRUE(source.Load((t / name).c_str()));
                ImageLog log;
                const std::string out = t / ("out" + std::to_string(i) + ".dxtkvn");
                // The source is 600 x 300, so scaling is part of what must not depend on the
                // thread count.
                ASSERT_TRUE(BuildTexture(o, out, log, source, 512, 256, false).written);
                textures[i] = testsupport::ReadFile(out);
            }
            // 65536 bytes is what the top level takes at half a byte a pixel, so a file cut short
            // cannot pass as equal.
            EXPECT_GT(textures[0].size(), size_t{512 * 256 / 2});
            EXPECT_TRUE(textures[1] == textures[0]) << "2 threads";
            EXPECT_TRUE(textures[2] == textures[0]) << "7 threads";
        }
    }
}

TEST(BuildTexture, LevelCounts) {
    struct Case {
        int32_t w, h, numMips, levels;
    };
    // The counts fit halving the shorter side, first rounded up to a power of two, down to 4, with
    // NumMips as a cap. So 256 x 64 gives 64, 32, 16, 8, 4, five levels; 100 counts as 128 and
    // gives six; 5 counts as 8 and gives two.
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
