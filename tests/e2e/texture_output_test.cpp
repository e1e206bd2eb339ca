// Textures written by command-line runs, read back and decoded: type, level count and sizes, mean
// colour, clamps, borders and previews as they show in the decoded pixels; the step traces of the
// build; and that two runs over the same tree write the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "rules/name_hash.h"
#include "tests/support/fixture_images.h"
#include "tests/e2e/texkiln_runner.h"

namespace fs = std::filesystem;
using fixtures::PixelFn;
using fixtures::Rgba;

namespace {

// A picture given as a function of its coordinates instead of a pixel buffer. WriteTga and MeanOf
// call the same function, so the expected mean comes from the very pixels that were written to the
// file.
struct Source {
    int width, height, channels;
    PixelFn pixel;
};

// One image "src.tga" under in/, its own section in the rules file, one run.
struct SingleRun {
    // The temporary folder is a member, so the run's files stay within reach after the
    // constructor, when Texture() or a test reads them.
    testsupport::TempDir t;
    std::string out;
    // Both texts are pasted into the rules file as they are, so each must end its last line with a
    // line break: without one after defaults, the "[src]" header would join the last default. The
    // section takes its name from src.tga.
    SingleRun(const Source& s, const std::string& section, const std::string& defaults = "HighQuality=no\n") {
        fixtures::WriteTga(t / "in/src.tga", s.width, s.height, s.channels, s.pixel);
        testsupport::WriteFile(t / "rules.cfg",
                               "[__DEFAULT_KVNDXTOPTIONS__]\n" + defaults + "[src]\n" + section);
        const e2e::Run run = e2e::RunTexkiln({"/captureoutput", t / "in", t / "rules.cfg", t / "out"});
        // A constructor cannot use gtest's ASSERT macros, which return from the function. A failed
        // run is recorded here and the test goes on; Texture() then throws if there is nothing to
        // read.
        EXPECT_EQ(run.exitStatus, 0);
        out = e2e::Masked(run.out, t.str());
    }
    TextureFileContents Texture() const { return e2e::ReadTexture(t / "out/src.dxtkvn"); }
};

// Rounded mean colour of a source, computed here independently of the build.
std::array<int, 3> MeanOf(const Source& s) {
    uint64_t sum[3] = {0, 0, 0};
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            // Alpha is ignored, so a transparent pixel counts as much as an opaque one. The
            // one_bit_alpha and graded_alpha_256 cases expect the header's mean to be built the
            // same way.
            const Rgba p = s.pixel(x, y);
            sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
        }
    }
    const uint64_t c = static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.height);
    // Adding half the count before the integer division rounds to the nearest value, with halves
    // going up. Four pixels that sum to 510 give (510 + 2) / 4 = 128, where plain division would
    // give 127.
    return {static_cast<int>((sum[0] + c / 2) / c), static_cast<int>((sum[1] + c / 2) / c),
            static_cast<int>((sum[2] + c / 2) / c)};
}

// The " - Scaling: ..." text of every traced level, by level.
std::map<int, std::string> ScalingLines(const std::string& out) {
    std::map<int, std::string> result;
    const std::vector<std::string> lines = e2e::Lines(out);
    const std::string levelEnd = ". VerboseCompress is on", scaling = " - Scaling: ";
    // A level is recognised by two neighbouring lines, so the loop stops one short of the end.
    // Writing the bound as i + 1 also copes with an empty log, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const size_t mip = lines[i].rfind(", mip ");
        // The level line is matched by its end, because the first one of an image starts with the
        // progress text ("   1/   1 src.tga Shrinking ..."). The length test has to come before
        // the comparison, whose unsigned subtraction would wrap on a shorter line.
        if (mip == std::string::npos || lines[i].size() < levelEnd.size() ||
            lines[i].compare(lines[i].size() - levelEnd.size(), levelEnd.size(), levelEnd) != 0) {
            continue;
        }
        if (lines[i + 1].rfind(scaling, 0) != 0) continue;
        // The offset 6 skips ", mip " and stoi stops at the full stop, so ", mip 1.
        // VerboseCompress is on" gives level 1.
        result[std::stoi(lines[i].substr(mip + 6))] = lines[i + 1].substr(scaling.size());
    }
    return result;
}

// The byte count and checksum of every trace line that begins with stage ("Pre" or "Post").
struct DataTrace {
    int bytes;
    uint32_t crc;
};
// Works on masked output only, since the start it looks for contains 0x<ADDR>. Entries come in log
// order, so an index equals the level number only when every level from 0 up is verbose.
std::vector<DataTrace> DataTraces(const std::string& out, const std::string& stage) {
    std::vector<DataTrace> traces;
    const std::string start = " - " + stage + "-compression- data at 0x<ADDR> len ";
    for (const std::string& line : e2e::Lines(out)) {
        if (line.rfind(start, 0) != 0) continue;
        const size_t crc = line.find(" crc 0x");
        // In "len 1024(0x00000400) crc 0x..." stoi stops at the bracket and yields 1024. The
        // offset 7 skips " crc 0x", leaving bare hex digits for the base 16 conversion.
        traces.push_back({std::stoi(line.substr(start.size())),
                          static_cast<uint32_t>(std::stoul(line.substr(crc + 7), nullptr, 16))});
    }
    return traces;
}

TEST(TextureOutput, TypeLevelsSizeAndMeanColour) {
    struct Case {
        const char* name;
        Source source;
        std::string section;
        int32_t type, levels, width, height;
        bool meanFromSource;  // the source is not filtered or scaled, so its mean is the header's
    };
    // The expected level counts fit a chain that halves until the shorter side is 4 or less,
    // unless NumMips ends it sooner. A side of 256 gives 7 levels (256 down to 4), 1024 x 8 gives
    // 2, and 100 x 128 gives 6, the last being 3 x 4 because halves round down.
    const Case cases[] = {
        // name               source                                     section   type levels  w    h
        {"graded_alpha_256", {256, 256, 4, fixtures::GradedAlpha(256)}, "HighQuality=yes\n", 5, 7, 256, 256, true},
        {"opaque_64", {64, 64, 3, fixtures::Checker(4)}, "", 1, 5, 64, 64, true},
        {"num_mips_3", {64, 64, 3, fixtures::Checker(4)}, "NumMips=3\n", 1, 3, 64, 64, true},
        {"wide_1024x8", {1024, 8, 3, fixtures::Checker(2)}, "", 1, 2, 1024, 8, true},
        {"short_side_4", {4, 16, 3, fixtures::Checker(1)}, "", 1, 1, 4, 16, true},
        {"force_dxt5_opaque", {32, 32, 3, fixtures::Checker(4)}, "ForceDXT=5\n", 5, 4, 32, 32, true},
        {"alpha_as_dxt1", {32, 32, 4, fixtures::GradedAlpha(32)}, "DXT32Type=1\n", 1, 4, 32, 32, true},
        {"opaque_as_dxt3", {32, 32, 3, fixtures::Checker(4)}, "DXT24Type=3\n", 3, 4, 32, 32, true},
        {"one_bit_alpha", {32, 32, 4, fixtures::OneBitAlpha(32)}, "", 5, 4, 32, 32, true},
        {"prescaled", {100, 100, 3, fixtures::Checker(5)}, "PreScaleX=64\nPreScaleY=32\n", 1, 4, 64, 32, false},
        {"non_power_of_two", {100, 128, 3, fixtures::Checker(5)}, "AllowNonPower2Size=yes\n", 1, 6, 100, 128, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleRun run(c.source, c.section);
        // The whole log is compared: with no verbose level, an image adds nothing but its progress
        // line, so a stray warning fails the case too.
        EXPECT_EQ(run.out, "Hello, World.\n   1/   1 src.tga Done.\n");
        const TextureFileContents tex = run.Texture();
        EXPECT_EQ(tex.header.dxtType, c.type);
        EXPECT_EQ(tex.header.levelCount, c.levels);
        EXPECT_EQ(tex.levels.size(), static_cast<size_t>(c.levels));
        EXPECT_EQ(tex.header.baseWidth, c.width);
        EXPECT_EQ(tex.header.baseHeight, c.height);
        // The fourth byte of the header's mean is expected to be 255 even for the sources that
        // have alpha; it is not an average of their alpha.
        EXPECT_EQ(tex.header.averageColour[3], 255);
        if (c.meanFromSource) {
            const std::array<int, 3> mean = MeanOf(c.source);
            EXPECT_EQ(tex.header.averageColour[0], mean[0]);
            EXPECT_EQ(tex.header.averageColour[1], mean[1]);
            EXPECT_EQ(tex.header.averageColour[2], mean[2]);
        }
        for (int L = 0; L < c.levels; ++L) {
            const std::vector<uint8_t> rgba = e2e::DecodeLevel(tex, L);
            bool allOpaque = true;
            for (size_t i = 3; i < rgba.size(); i += 4) allOpaque = allOpaque && rgba[i] == 255;
            // Opaque sources stay opaque in every format; DXT1 never carries alpha.
            if (c.source.channels == 3 || c.type == 1) {
                EXPECT_TRUE(allOpaque) << "level " << L;
            }
        }
    }
}

TEST(TextureOutput, OneBitAlphaStaysOneBit) {
    // By the table of the test above, such a source becomes type 5, a format whose blocks can hold
    // alphas between 0 and 255. In-between values are therefore possible in the file, and the loop
    // checks that none appear. NumMips=1 leaves just the level that has the source's own size.
    SingleRun run({32, 32, 4, fixtures::OneBitAlpha(32)}, "NumMips=1\n");
    const std::vector<uint8_t> rgba = e2e::DecodeLevel(run.Texture(), 0);
    for (size_t i = 3; i < rgba.size(); i += 4) ASSERT_TRUE(rgba[i] == 0 || rgba[i] == 255) << int(rgba[i]);
    EXPECT_EQ(rgba[3], 0);                  // left half transparent
    // Row 0 is 32 pixels wide, so its last pixel is number 31 and its alpha byte sits at 31 * 4 +
    // 3 = 127.
    EXPECT_EQ(rgba[(31) * 4 + 3], 255);     // right half opaque
}

TEST(TextureOutput, ClampBoundsOfEachLevel) {
    // Level 0 of an opaque red square may hold red up to 100 only; level 1 keeps the defaults.
    SingleRun run({16, 16, 3, fixtures::Solid({255, 0, 0, 255})}, "OpaqueMaxR0=100\nOpaqueMinB1=200\n");
    const TextureFileContents tex = run.Texture();
    const std::vector<uint8_t> level0 = e2e::DecodeLevel(tex, 0);
    const std::vector<uint8_t> level1 = e2e::DecodeLevel(tex, 1);
    for (size_t i = 0; i < level0.size(); i += 4) {
        // The tolerance covers the colour precision of DXT blocks, whose end colours keep red and
        // blue in 5 bits. The step nearest to 100 decodes to about 99, and the one nearest to 200,
        // used for level 1 below, to about 198.
        ASSERT_NEAR(level0[i], 100, 5);
        ASSERT_NEAR(level0[i + 2], 0, 5);
    }
    for (size_t i = 0; i < level1.size(); i += 4) {
        ASSERT_GE(level1[i], 250);
        // The source has no blue at all, so the minimum of 200 lifts it from 0, while red stays
        // near 255 because the maximum of 100 was set for level 0 alone.
        ASSERT_NEAR(level1[i + 2], 200, 5);
    }
}

TEST(TextureOutput, AlphaBorderOnEveryLevel) {
    struct Case {
        const char* name;
        Source source;
        int32_t type;
    };
    const Case cases[] = {
        {"dxt5_transparent_frame", {16, 16, 4, fixtures::Solid({200, 100, 50, 180})}, 5},
        {"dxt1_black_frame", {16, 16, 3, fixtures::Solid({200, 100, 50, 255})}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleRun run(c.source, "PlanarAlphaBorder=2\n");
        const TextureFileContents tex = run.Texture();
        ASSERT_EQ(tex.header.dxtType, c.type);
        for (int L = 0; L < 2; ++L) {
            const int w = 16 >> L, h = 16 >> L;
            // A 4 x 4 block in a corner of the picture holds both frame and inner pixels, since
            // the frame is 2 wide. One block must then encode two colours, which is why the checks
            // below allow a small error in colour; the frame's alpha in DXT5 must be exactly 0.
            const std::vector<uint8_t> rgba = e2e::DecodeLevel(tex, L);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = &rgba[static_cast<size_t>(y * w + x) * 4];
                    // At level 0 the frame leaves 12 x 12 inner pixels. At level 1, with w = 8,
                    // columns 2 to 5 are inside, so 4 x 4 remain; a border halved with the level
                    // would be 1 wide and fail here.
                    const bool frame = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;  // not scaled per level
                    if (frame) {
                        ASSERT_LE(p[0] + p[1] + p[2], 6) << "level " << L << " at " << x << "," << y;
                        if (c.type == 5) {
                            ASSERT_EQ(p[3], 0);
                        }
                    } else {
                        ASSERT_NEAR(p[0], 200, 8) << "level " << L << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

// Width and height of a TGA file from its header.
std::pair<int, int> TgaSize(const std::string& path) {
    const std::vector<unsigned char> b = testsupport::ReadBytes(path);
    // A TGA header is 18 bytes long. A shorter file gives 0 x 0, which fails the caller's
    // comparison instead of reading past the end.
    if (b.size() < 18) return {0, 0};
    // Both sizes are 16 bits with the low byte first: the bytes 44 and 1 make 44 + 256 = 300. The
    // bytes are read as unsigned, so values from 128 up do not turn negative.
    return {b[12] | (b[13] << 8), b[14] | (b[15] << 8)};
}

TEST(TextureOutput, PreviewsOfTheLevelsAsked) {
    // The picture has levels of 16, 8 and 4 pixels. Asking for the first and last but not the
    // middle one shows that each switch acts on its own level.
    SingleRun run({16, 16, 4, fixtures::GradedAlpha(16)}, "DoPreview0=yes\nDoPreview2=yes\n");
    EXPECT_EQ(TgaSize(run.t / "out/src_mip0.tga"), std::make_pair(16, 16));
    EXPECT_EQ(TgaSize(run.t / "out/src_mip2.tga"), std::make_pair(4, 4));
    EXPECT_FALSE(fs::exists(run.t / "out/src_mip1.tga"));
    EXPECT_NO_THROW(run.Texture());
}

TEST(TextureOutput, UpscalerOnlyForExactMultiplesOfOpaqueSources) {
    struct Case {
        const char* name;
        Source source;
        std::string section;
        std::map<int, std::string> scaling;  // level -> its scaling trace
    };
    // ScalingLines sees only levels that are traced, so each case turns on tracing for levels 0 to
    // 2. Later levels stay silent and must not appear in the expected maps.
    const std::string verbose = "VerboseCompress0=yes\nVerboseCompress1=yes\nVerboseCompress2=yes\n";
    const std::string lanczos = "SCALEALGORITHM_LANCZOS3";
    // The choice depends on the size of each level against the source, not against the level
    // before. A 32 pixel source scaled to 128 is enlarged 4 times at level 0, 2 times at level 1
    // and not at all at level 2, which falls back to the ordinary filter. Both sides must grow by
    // the same factor.
    const Case cases[] = {
        {"four_then_two_times",
         {32, 32, 3, fixtures::Checker(3)},
         "PreScaleX=128\nPreScaleY=128\nUseHQXUpscale=yes\n" + verbose,
         {{0, "HQ4X Upsize"}, {1, "HQ2X Upsize"}, {2, lanczos}}},
        {"one_bit_alpha_never",
         {32, 32, 4, fixtures::OneBitAlpha(32)},
         "PreScaleX=128\nPreScaleY=128\nUseHQXUpscale=yes\n" + verbose,
         {{0, lanczos}, {1, lanczos}, {2, lanczos}}},
        {"both_sides_doubled",
         {64, 32, 3, fixtures::Checker(3)},
         "PreScaleX=128\nPreScaleY=64\nUseHQXUpscale=yes\n" + verbose,
         {{0, "HQ2X Upsize"}, {1, lanczos}, {2, lanczos}}},
        {"one_side_doubled",
         {64, 128, 3, fixtures::Checker(3)},
         "PreScaleX=128\nPreScaleY=128\nUseHQXUpscale=yes\n" + verbose,
         {{0, lanczos}, {1, lanczos}, {2, lanczos}}},
        {"upscaler_off",
         {32, 32, 3, fixtures::Checker(3)},
         "PreScaleX=128\nPreScaleY=128\n" + verbose,
         {{0, lanczos}, {1, lanczos}, {2, lanczos}}},
        {"level_filters",
         {32, 32, 3, fixtures::Checker(3)},
         "ScaleAlgorithm0=0\nScaleAlgorithm1=3\nScaleAlgorithm2=8\n" + verbose,
         {{0, "SCALEALGORITHM_NEAREST"}, {1, "SCALEALGORITHM_BOX"}, {2, "SCALEALGORITHM_MITCHELL"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleRun run(c.source, c.section);
        EXPECT_EQ(ScalingLines(run.out), c.scaling);
        EXPECT_NO_THROW(run.Texture());
    }
}

// Every trace line of two levels: one with every filter skipped, one with every filter run.
TEST(TextureOutput, TracesOfEveryStep) {
    // Level 0 names several filters but gives them values that change nothing, such as contrast
    // 1.0, pixelize 1 or a sharpening strength with 0 passes. They must be reported as skipped,
    // just like the filters that are not named.
    SingleRun run({16, 16, 3, fixtures::Checker(2)},
                  "NumMips=2\nPlanarAlphaBorder=1\n"
                  "VerboseCompress0=yes\nSharpen0=2.0\nSharpenPasses0=0\nContrast0=1.0\nAddNoise0=0\nPixelize0=1\n"
                  "VerboseCompress1=yes\nBlurCount1=1\nGaussianBlurCount1=2\nContrast1=1.5\nGamma1=0.8\n"
                  "Sharpen1=0.5\nSharpenPasses1=1\nAddNoise1=0.25\nPixelize1=2\nDoEqualize1=yes\nDoNegate1=yes\n"
                  "DoEmboss1=yes\nDoAlienify1=yes\nDoPreview1=yes\n");
    // The checksums depend on the exact pixels, which are not the subject here;
    // TraceChecksumsMatchTheData checks them against the data.
    const std::string masked = testsupport::MaskHexAfter(run.out, "crc 0x", "<CRC>");
    // The text also fixes the order of the steps, with the clamp after the filters and the border
    // after the clamp. The lengths follow from the sizes: 16 x 16 pixels of 4 bytes are 1024, and
    // their 16 DXT1 blocks of 8 bytes are 128; level 1 has 256 and 32.
    EXPECT_EQ(masked,
              "Hello, World.\n"
              "   1/   1 src.tga Shrinking <T>/out/src.dxtkvn to 16 x 16, mip 0. VerboseCompress is on\n"
              " - Scaling: SCALEALGORITHM_LANCZOS3\n"
              " - Regular blur: Skipped\n"
              " - Gaussian blur: Skipped\n"
              " - Contrast adjust: Skipped\n"
              " - Gamma adjust: Skipped\n"
              " - Sharpening: Skipped (val = 2.0000, passes = 0)\n"
              " - Add noise: Skipped\n"
              " - Pixelize: Skipped\n"
              " - DoEqualize: no (skipped)\n"
              " - DoNegate: no (skipped)\n"
              " - DoEmboss: no (skipped)\n"
              " - DoAlienify: no (skipped)\n"
              " - Clamp R(0 .. 255) G(0 .. 255) B(0 .. 255) A(255 .. 255)\n"
              " - Adding alpha border.\n"
              " - DoPreview: no (.dxtkvn written only)\n"
              " - Pre-compression- data at 0x<ADDR> len 1024(0x00000400) crc 0x<CRC>\n"
              " - Post-compression- data at 0x<ADDR> len 128(0x00000080) crc 0x<CRC>\n"
              " - Done\n"
              "\n"
              "Shrinking <T>/out/src.dxtkvn to 8 x 8, mip 1. VerboseCompress is on\n"
              " - Scaling: SCALEALGORITHM_LANCZOS3\n"
              " - Regular blur: doing 1 passes\n"
              " - Gaussian blur: doing 2 passes\n"
              " - Contrast adjust to 1.5000\n"
              " - Gamma adjust to 0.8000\n"
              " - Sharpening: applying val = 0.5000, passes = 1\n"
              " - Add noise: 0.2500\n"
              " - Pixelize to 2 pixels\n"
              " - DoEqualize: yes\n"
              " - DoNegate: yes\n"
              " - DoEmboss: yes\n"
              " - DoAlienify: yes\n"
              " - Clamp R(0 .. 255) G(0 .. 255) B(0 .. 255) A(255 .. 255)\n"
              " - Adding alpha border.\n"
              " - DoPreview: yes (writing .tga)\n"
              " - Pre-compression- data at 0x<ADDR> len 256(0x00000100) crc 0x<CRC>\n"
              " - Post-compression- data at 0x<ADDR> len 32(0x00000020) crc 0x<CRC>\n"
              " - Done\n"
              "\n"
              "Done.\n");
    EXPECT_TRUE(fs::exists(run.t / "out/src_mip1.tga"));
}

// The checksums of the traces are those of the pixels handed to the encoder and of the record.
TEST(TextureOutput, TraceChecksumsMatchTheData) {
    // Scaling a single colour gives the same colour, so the encoder's input can be rebuilt here
    // for both levels without repeating the program's filters.
    const Rgba colour{10, 20, 30, 255};
    SingleRun run({8, 8, 3, fixtures::Solid(colour)}, "VerboseCompress0=yes\nVerboseCompress1=yes\n");
    const TextureFileContents tex = run.Texture();
    const std::vector<DataTrace> pre = DataTraces(run.out, "Pre"), post = DataTraces(run.out, "Post");
    ASSERT_EQ(pre.size(), 2u);
    ASSERT_EQ(post.size(), 2u);
    for (int L = 0; L < 2; ++L) {
        SCOPED_TRACE(L);
        const int side = 8 >> L;
        std::string pixels;
        // The encoder gets four bytes per pixel in the order red, green, blue, alpha, although the
        // source file has three channels; the alpha is filled in as 255.
        for (int i = 0; i < side * side; ++i) pixels += {char(colour.r), char(colour.g), char(colour.b), char(colour.a)};
        EXPECT_EQ(pre[L].bytes, side * side * 4);
        EXPECT_EQ(pre[L].crc, Crc32(pixels.data(), pixels.size()));
        const std::vector<uint8_t>& record = tex.levels.at(static_cast<size_t>(L));
        EXPECT_EQ(static_cast<size_t>(post[L].bytes), record.size());
        EXPECT_EQ(post[L].crc, Crc32(record.data(), record.size()));
    }
}

TEST(TextureOutput, TracesOnlyForVerboseLevels) {
    SingleRun run({16, 16, 3, fixtures::Checker(2)}, "VerboseCompress1=yes\n");
    size_t count = 0;
    for (size_t at = run.out.find("Shrinking"); at != std::string::npos; at = run.out.find("Shrinking", at + 1)) ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_NE(run.out.find("to 8 x 8, mip 1. VerboseCompress is on\n"), std::string::npos);
    // The level's own " - Done" and blank line come before the image's "Done.". Level 2 is built
    // after level 1, so this ending also shows that it logged nothing.
    const std::string end = " - Done\n\nDone.\n";
    EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end);
}

TEST(TextureOutput, TwoRunsWriteTheSameBytes) {
    testsupport::TempDir t;
    fixtures::WriteTga(t / "in/alpha.tga", 64, 64, 4, fixtures::GradedAlpha(64));
    fixtures::WriteTga(t / "in/noisy.tga", 32, 32, 3, fixtures::Checker(3));
    fixtures::WriteTga(t / "in/sub/pixel.tga", 16, 16, 3, fixtures::Checker(1));
    // The noise settings matter most here: random values that differed between runs would change
    // the bytes of noisy. The pixel section adds the 4 times upscaler, and alpha has no section,
    // so it runs on the defaults.
    testsupport::WriteFile(t / "rules.cfg",
                           "[noisy]\nPreAddNoise=0.2\nAddNoise0=0.3\nAddNoise2=0.5\nDoPreview0=yes\n"
                           "[pixel]\nPreScaleX=64\nPreScaleY=64\nUseHQXUpscale=yes\n");
    for (const char* out : {"out1", "out2"}) {
        const e2e::Run run = e2e::RunTexkiln({"/captureoutput", t / "in", t / "rules.cfg", t / out});
        ASSERT_EQ(run.exitStatus, 0);
    }
    // The image in in/sub is looked for directly in the output folder, as textures are written
    // without their source subfolder.
    for (const char* name : {"alpha.dxtkvn", "noisy.dxtkvn", "pixel.dxtkvn"}) {
        SCOPED_TRACE(name);
        const std::string first = testsupport::ReadFile(t / ("out1/" + std::string(name)));
        // Without this check, two empty results would count as equal.
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first, testsupport::ReadFile(t / ("out2/" + std::string(name))));
    }
    // A preview carries the time it was saved in its TGA footer; its header and pixels do not change.
    const size_t pictureBytes = 18 + 32 * 32 * 4;
    const std::string preview = testsupport::ReadFile(t / "out1/noisy_mip0.tga");
    // substr quietly returns less when the file is short, so the length is checked first to be
    // sure that the whole picture is compared.
    ASSERT_GE(preview.size(), pictureBytes);
    EXPECT_EQ(preview.substr(0, pictureBytes), testsupport::ReadFile(t / "out2/noisy_mip0.tga").substr(0, pictureBytes));
}

}  // namespace
