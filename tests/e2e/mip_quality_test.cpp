// The mip quality keys measured on decoded textures: each fixture is converted once without its key
// and once with it in the same run, and the levels are compared. Linear light, alpha coverage,
// colour dilation and normal maps; their trace lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/e2e/texkiln_runner.h"
#include "tests/support/fixture_images.h"

namespace {

using fixtures::PixelFn;
using fixtures::Rgba;

struct Pair {
    TextureFileContents off, on;
    std::string out;  // the run's output
};

// "off.tga" and "on.tga" hold the same picture; the rules give both `common`, and "on" the key too.
Pair ConvertWithAndWithout(int w, int h, int channels, const PixelFn& pixel, const std::string& common,
                           const std::string& key) {
    testsupport::TempDir t;
    fixtures::WriteTga(t / "in/off.tga", w, h, channels, pixel);
    fixtures::WriteTga(t / "in/on.tga", w, h, channels, pixel);
    testsupport::WriteFile(t / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\n[off]\n" + common + "[on]\n" + common + key);
    const e2e::Run run = e2e::RunTexkiln({"/captureoutput", t / "in", t / "rules.cfg", t / "out"});
    EXPECT_EQ(run.exitStatus, 0);
    return {e2e::ReadTexture(t / "out/off.dxtkvn"), e2e::ReadTexture(t / "out/on.dxtkvn"), run.out};
}

int LevelWidth(const TextureFileContents& t, int level) { return t.header.baseWidth >> level; }
int LevelHeight(const TextureFileContents& t, int level) { return t.header.baseHeight >> level; }

// Mean red of a level's texels at least `margin` from every edge.
double InnerMeanRed(const TextureFileContents& t, int level, int margin) {
    const std::vector<uint8_t> rgba = e2e::DecodeLevel(t, level);
    const int w = LevelWidth(t, level), h = LevelHeight(t, level);
    double sum = 0;
    int n = 0;
    for (int y = margin; y < h - margin; ++y) {
        for (int x = margin; x < w - margin; ++x, ++n) sum += rgba[(static_cast<size_t>(y) * w + x) * 4];
    }
    return sum / n;
}

TEST(MipQualityKeys, LinearMipsAveragesACheckerboardInLight) {
    const Pair p = ConvertWithAndWithout(
        64, 64, 3, [](int x, int y) { return (x + y) % 2 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255}; },
        "NumMips=3\n", "LinearMips=yes\n");
    EXPECT_EQ(p.on.levels.at(0), p.off.levels.at(0)) << "level 0 at its own size is untouched";
    for (int level = 1; level < 3; ++level) {
        const double on = InnerMeanRed(p.on, level, 4), off = InnerMeanRed(p.off, level, 4);
        std::printf("level %d: mean %.1f in linear light, %.1f without\n", level, on, off);
        EXPECT_NEAR(on, 188, 3) << level;
        EXPECT_NEAR(off, 128, 3) << level;
    }
}

// Share of a level's texels with alpha of at least 128.
double Coverage(const TextureFileContents& t, int level) {
    const std::vector<uint8_t> rgba = e2e::DecodeLevel(t, level);
    size_t above = 0;
    for (size_t i = 3; i < rgba.size(); i += 4) above += rgba[i] >= 128;
    return static_cast<double>(above) / static_cast<double>(rgba.size() / 4);
}

TEST(MipQualityKeys, AlphaCoverageKeepsFoliageCoverage) {
    // Leaves two texels wide scattered at random, opaque or clear: about 30 % covered.
    const PixelFn foliage = [](int x, int y) {
        uint32_t hash = static_cast<uint32_t>(x / 2) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
        hash = (hash ^ (hash >> 13)) * 0x5bd1e995u;
        const bool leaf = (hash ^ (hash >> 15)) % 100 < 30;
        return Rgba{static_cast<uint8_t>(40 + x % 50), 150, 60, static_cast<uint8_t>(leaf ? 255 : 0)};
    };
    // Down to 16 x 16: a level of 64 texels cannot hold a 1 % step.
    const Pair p = ConvertWithAndWithout(128, 128, 4, foliage, "NumMips=4\n", "AlphaCoverage=128\n");
    const double level0 = Coverage(p.on, 0);
    EXPECT_DOUBLE_EQ(level0, Coverage(p.off, 0));
    double drift = 0;
    for (int level = 1; level < 4; ++level) {
        const double on = Coverage(p.on, level), off = Coverage(p.off, level);
        std::printf("level %d: coverage %.4f with AlphaCoverage, %.4f without (level 0: %.4f)\n", level, on, off,
                    level0);
        EXPECT_NEAR(on, level0, 0.01) << level;
        drift = std::max(drift, std::fabs(off - level0));
    }
    EXPECT_GT(drift, 0.1) << "without the key coverage drifts";
}

TEST(MipQualityKeys, DilateColourLeavesNoDarkFringe) {
    const Rgba colour{220, 180, 40, 255};
    const PixelFn sprite = [&](int x, int y) {
        const int dx = x - 31, dy = y - 33;
        return dx * dx + dy * dy < 20 * 20 ? colour : Rgba{0, 0, 0, 0};
    };
    const Pair p = ConvertWithAndWithout(64, 64, 4, sprite, "NumMips=4\n", "DilateColour=yes\n");
    for (int level = 1; level < 4; ++level) {
        // The largest distance from the sprite's colour of any texel that shows (alpha above 0).
        int worst[2] = {0, 0};
        const TextureFileContents* textures[2] = {&p.off, &p.on};
        for (int k = 0; k < 2; ++k) {
            const std::vector<uint8_t> rgba = e2e::DecodeLevel(*textures[k], level);
            for (size_t i = 0; i < rgba.size(); i += 4) {
                if (rgba[i + 3] == 0) continue;
                worst[k] = std::max({worst[k], std::abs(rgba[i] - colour.r), std::abs(rgba[i + 1] - colour.g),
                                     std::abs(rgba[i + 2] - colour.b)});
            }
        }
        std::printf("level %d: farthest visible colour %d off with DilateColour, %d without\n", level, worst[1],
                    worst[0]);
        EXPECT_LE(worst[1], 8) << level;
        EXPECT_GT(worst[0], 40) << "a dark fringe without the key, level " << level;
        // Alpha is the same picture with or without the key.
        const std::vector<uint8_t> off = e2e::DecodeLevel(p.off, level), on = e2e::DecodeLevel(p.on, level);
        for (size_t i = 3; i < off.size(); i += 4) ASSERT_EQ(off[i], on[i]) << level;
    }
}

// Mean length of the normals a level's decoded texels hold.
double MeanNormalLength(const TextureFileContents& t, int level) {
    const std::vector<uint8_t> rgba = e2e::DecodeLevel(t, level);
    double sum = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        double squares = 0;
        for (size_t c = 0; c < 3; ++c) squares += std::pow(rgba[i + c] / 127.5 - 1.0, 2);
        sum += std::sqrt(squares);
    }
    return sum / static_cast<double>(rgba.size() / 4);
}

TEST(MipQualityKeys, NormalMapKeepsUnitNormals) {
    // Grooves one texel wide, their sides tilted 29 degrees either way: unit normals in bytes that
    // 5:6:5 colours hold exactly, two a block, so level 0 decodes as it is; level 1 averages them.
    const PixelFn grooves = [](int x, int) { return Rgba{static_cast<uint8_t>(x % 2 ? 189 : 66), 134, 239, 255}; };
    const Pair p = ConvertWithAndWithout(64, 64, 3, grooves, "", "NormalMap=yes\n");
    ASSERT_EQ(p.on.levels.size(), 5u);
    double shortest = 1;
    for (int level = 0; level < 5; ++level) {
        const double on = MeanNormalLength(p.on, level), off = MeanNormalLength(p.off, level);
        std::printf("level %d: mean normal length %.4f with NormalMap, %.4f without\n", level, on, off);
        EXPECT_NEAR(on, 1.0, 0.02) << level;
        shortest = std::min(shortest, off);
    }
    EXPECT_LT(shortest, 0.9) << "without the key the normals shrink";
    EXPECT_EQ(p.on.levels.at(0), p.off.levels.at(0)) << "unit normals stay as they are";
}

TEST(MipQualityKeys, EachKeyTracesItsStep) {
    testsupport::TempDir t;
    fixtures::WriteTga(t / "in/src.tga", 16, 16, 4, fixtures::OneBitAlpha(16));
    testsupport::WriteFile(t / "rules.cfg",
                           "[__DEFAULT_KVNDXTOPTIONS__]\nVerboseCompress0=yes\nVerboseCompress1=yes\n"
                           "[src]\nLinearMips=yes\nAlphaCoverage=128\nDilateColour=yes\nNormalMap=yes\n");
    const e2e::Run run = e2e::RunTexkiln({"/captureoutput", t / "in", t / "rules.cfg", t / "out"});
    ASSERT_EQ(run.exitStatus, 0);
    for (const char* line : {" - LinearMips: not a reduction, left as it is", " - LinearMips: filtered in linear light",
                             " - DilateColour: transparent texels took the nearest colour",
                             " - AlphaCoverage: 0.5000 of texels at alpha >= 128, kept on every level",
                             " - AlphaCoverage: alpha scaled by ", " - NormalMap: renormalised to unit length"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    // Level 2 is not traced.
    EXPECT_EQ(run.out.find("mip 2"), std::string::npos);
}

}  // namespace
