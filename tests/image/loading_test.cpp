// Loading real files written by other tools: every source format and its common variants arrive
// as 8-bit RGB or RGBA, top row first, with the right alpha class.
#include <IL/il.h>

#include <algorithm>
#include <vector>
#include <cstdlib>
#include <string>

#include "image/tex_image.h"
#include "tests/image/image_test_support.h"

namespace {

using imagetest::HookTexts;
using imagetest::ImageTest;

// The fixtures are 32 x 16 pictures of four 16 x 8 quadrants (see fixtures/make-fixtures.sh).
enum Pattern { OPAQUE, ALPHA, BINARY, GREY, GREY_ALPHA };

// The channels are ints, not bytes, so that subtracting an expected value from a stored one can go
// negative before std::abs takes its size.
struct Rgba {
    int r, g, b, a;
};

// Expected colour of the quadrant holding (x, y).
Rgba Expected(Pattern pattern, int x, int y) {
    // Quadrants count left to right, then down: (20, 3) gives 0 + 1 = 1, top right, and (5, 12)
    // gives 2 + 0 = 2, bottom left.
    const int q = (y < 8 ? 0 : 2) + (x < 16 ? 0 : 1);
    // No two quadrants share a colour, so a picture loaded upside down or mirrored fails. Red and
    // blue swapped in the store would fail too, in quadrants 0 and 2.
    constexpr Rgba kColours[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    // The closest two greys, 54 and 18, are 36 apart, far beyond the tolerance of 4 in the loosest
    // grey row, so a misplaced quadrant still shows.
    constexpr int kGrey[4] = {54, 182, 18, 255};
    // The partial values 127 and 64 are what set this pattern apart from kBinary, which has only 0
    // and 255: rows with these alphas expect BIT8, BINARY rows expect BIT1.
    constexpr int kAlpha[4] = {255, 0, 127, 64};
    constexpr int kBinary[4] = {255, 0, 255, 255};
    Rgba c = kColours[q];
    // This replaces the whole colour, alpha included, so it has to come before the alpha lines
    // below. GREY_ALPHA passes through both: its quadrant 2 becomes 18, 18, 18 and then takes
    // alpha 127.
    if (pattern == GREY || pattern == GREY_ALPHA) c = {kGrey[q], kGrey[q], kGrey[q], 255};
    if (pattern == ALPHA || pattern == GREY_ALPHA) c.a = kAlpha[q];
    if (pattern == BINARY) c.a = kBinary[q];
    return c;
}

struct FixtureCase {
    const char* file;
    Pattern pattern;
    // Four bytes do not imply transparency: several palette and grey sources without alpha arrive
    // as RGBA, and their fourth byte is then checked against 255.
    int bpp;             // bytes per pixel after the load
    int32_t alpha;       // alpha class
    // The limit covers alpha as well as colour, so a dds_dxt5 pixel may be off by 8 in either.
    int tolerance;       // largest channel difference anywhere (lossy formats)
    // When false, only alpha is compared where the expected alpha is 0, which in the patterns with
    // transparency is the top right quadrant.
    bool hiddenColour;   // colour under alpha 0 survives
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FixtureCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const FixtureCase& row, std::ostream* os) { *os << row.file; }

constexpr int32_t NONE = ALPHAFORMAT_NONE, BIT1 = ALPHAFORMAT_1BIT, BIT8 = ALPHAFORMAT_8BIT;

// Test names are made from the file names, so these must be unique and hold only letters, digits,
// underscores and dots. Two names that differ only by a dot against an underscore would collide.
const FixtureCase kFixtures[] = {
    // file                    pattern     bpp alpha tolerance hiddenColour
    {"bmp_v3_24.bmp",          OPAQUE,     3,  NONE, 0,  true},
    {"bmp_v3_pal8.bmp",        OPAQUE,     4,  NONE, 0,  true},
    {"bmp_v3_rle8.bmp",        OPAQUE,     4,  NONE, 0,  true},
    {"bmp_os2_24.bmp",         OPAQUE,     3,  NONE, 0,  true},
    {"bmp_v5_24.bmp",          OPAQUE,     3,  NONE, 0,  true},
    {"bmp_v5_565.bmp",         OPAQUE,     3,  NONE, 0,  true},
    {"bmp_v4_32a.bmp",         ALPHA,      4,  BIT8, 0,  true},
    {"bmp_v5_32a.bmp",         ALPHA,      4,  BIT8, 0,  true},
    {"dds_dxt1.dds",           OPAQUE,     4,  NONE, 8,  true},
    {"dds_dxt3.dds",           ALPHA,      4,  BIT8, 8,  true},
    {"dds_dxt5.dds",           ALPHA,      4,  BIT8, 8,  true},
    {"dds_rgb.dds",            OPAQUE,     3,  NONE, 0,  true},
    {"dds_rgba.dds",           ALPHA,      4,  BIT8, 0,  true},
    {"gif_pal.gif",            OPAQUE,     4,  NONE, 0,  true},
    {"gif_transparent.gif",    BINARY,     4,  BIT1, 0,  false},
    {"jpeg_baseline.jpg",      OPAQUE,     3,  NONE, 4,  true},
    {"jpeg_baseline.jpe",      OPAQUE,     3,  NONE, 4,  true},
    {"jpeg_progressive.jpg",   OPAQUE,     3,  NONE, 4,  true},
    {"jpeg_grey.jpg",          GREY,       4,  NONE, 4,  true},
    {"jpeg_cmyk.jpg",          OPAQUE,     4,  NONE, 4,  true},
    {"jp2_rgb.jp2",            OPAQUE,     3,  NONE, 0,  true},
    {"jp2_rgba.jp2",           ALPHA,      4,  BIT8, 0,  true},
    {"jp2_grey.jp2",           GREY,       4,  NONE, 0,  true},
    {"jp2_rgb16.jp2",          OPAQUE,     3,  NONE, 0,  true},
    {"jp2_lossy.jp2",          OPAQUE,     3,  NONE, 24, true},
    {"jp2_codestream.j2k",     ALPHA,      4,  BIT8, 0,  true},
    {"jp2_codestream.jpc",     ALPHA,      4,  BIT8, 0,  true},
    {"png_rgb.png",            OPAQUE,     3,  NONE, 0,  true},
    {"png_rgba.png",           ALPHA,      4,  BIT8, 0,  true},
    {"png_rgb16.png",          OPAQUE,     3,  NONE, 0,  true},
    {"png_rgba16.png",         ALPHA,      4,  BIT8, 0,  true},
    {"png_grey.png",           GREY,       4,  NONE, 0,  true},
    {"png_grey_alpha.png",     GREY_ALPHA, 4,  BIT8, 0,  true},
    {"png_pal.png",            OPAQUE,     4,  NONE, 0,  true},
    {"png_pal_trns.png",       BINARY,     4,  BIT1, 0,  true},
    {"png_adam7.png",          OPAQUE,     3,  NONE, 0,  true},
    {"tga_bottomup.tga",       OPAQUE,     3,  NONE, 0,  true},
    {"tga_bottomup_rle.tga",   OPAQUE,     3,  NONE, 0,  true},
    {"tga_bottomup_32a.tga",   ALPHA,      4,  BIT8, 0,  true},
    {"tga_topdown.tga",        OPAQUE,     3,  NONE, 0,  true},
    {"tga_topdown_32a_rle.tga", ALPHA,     4,  BIT8, 0,  true},
    {"tga_pal.tga",            OPAQUE,     4,  NONE, 0,  true},
    {"tga_grey.tga",           GREY,       4,  NONE, 0,  true},
    {"tif_none.tif",           OPAQUE,     3,  NONE, 0,  true},
    {"tif_lzw.tif",            OPAQUE,     3,  NONE, 0,  true},
    {"tif_lzw.tiff",           OPAQUE,     3,  NONE, 0,  true},
    {"tif_jpeg.tif",           OPAQUE,     3,  NONE, 4,  true},
    {"tif_tiled.tif",          OPAQUE,     3,  NONE, 0,  true},
    {"tif_pal.tif",            OPAQUE,     3,  NONE, 0,  true},
    {"tif_rgb16.tif",          OPAQUE,     3,  NONE, 0,  true},
    {"tif_rgba.tif",           ALPHA,      4,  BIT8, 0,  true},
    {"tif_rgba16.tif",         ALPHA,      4,  BIT8, 0,  true},
    {"tif_rgba_tiled.tif",     ALPHA,      4,  BIT8, 0,  true},
    {"tif_grey_alpha.tif",     GREY_ALPHA, 4,  BIT8, 0,  true},
};

std::string FixturePath(const char* file) {
    return std::string(TEXKILN_SOURCE_DIR) + "/tests/image/fixtures/" + file;
}

// ImageTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FixtureLoadTest : public ImageTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(FixtureLoadTest, DecodesThePatternTopRowFirst) {
    const FixtureCase& row = GetParam();
    TexImage image;
    ASSERT_TRUE(image.Load(FixturePath(row.file).c_str())) << ::testing::PrintToString(HookTexts());
    // The message is evaluated only when the check fails, that is when there is at least one text,
    // so index 0 exists.
    EXPECT_TRUE(HookTexts().empty()) << HookTexts()[0];
    ASSERT_EQ(image.Width(), 32);
    ASSERT_EQ(image.Height(), 16);
    // The il calls below read the library's current image, so the binding has to come first.
    image.Bind();
    // Size, bytes per pixel and type are asserted, not just expected, because the pixel loop
    // computes its offsets from them and a wrong value could take it outside the store.
    ASSERT_EQ(ilGetInteger(IL_IMAGE_BPP), row.bpp);
    ASSERT_EQ(ilGetInteger(IL_IMAGE_TYPE), IL_UNSIGNED_BYTE);
    EXPECT_EQ(ilGetInteger(IL_IMAGE_FORMAT), row.bpp == 3 ? IL_RGB : IL_RGBA);
    EXPECT_EQ(image.alphaFormat, row.alpha);

    const uint8_t* store = ilGetData();
    // One worst difference is kept instead of a check per pixel, so a bad decode gives one
    // failure, not hundreds.
    int worst = 0, worstX = 0, worstY = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Rows are read in storage order with no padding: at 3 bytes per pixel, (20, 3) starts
            // at (96 + 20) * 3 = 348.
            const uint8_t* p = store + (y * 32 + x) * row.bpp;
            const Rgba want = Expected(row.pattern, x, y);
            const bool colourCounts = row.hiddenColour || want.a != 0;
            int diff = 0;
            if (colourCounts) {
                diff = std::max({std::abs(p[0] - want.r), std::abs(p[1] - want.g), std::abs(p[2] - want.b)});
            }
            // With 3 bytes per pixel, p[3] would be the next pixel's red, or past the end at the
            // last pixel.
            if (row.bpp == 4) diff = std::max(diff, std::abs(p[3] - want.a));
            // The strict comparison keeps the first pixel, in row order, that reached the worst
            // difference.
            if (diff > worst) {
                worst = diff;
                worstX = x;
                worstY = y;
            }
        }
    }
    EXPECT_LE(worst, row.tolerance) << "at (" << worstX << ", " << worstY << ")";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureLoadTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                             // GoogleTest does not allow dots in parameter names. The extension
                             // stays in the name, as it alone separates jpeg_baseline.jpg from
                             // jpeg_baseline.jpe.
                             std::string name = info.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// A GIF whose LZW codes grow to 12 bits and whose table is cleared on the way decodes to the
// pixels of the same picture as PNG: the guard's reading of the codes refuses no valid stream.
TEST_F(ImageTest, AGifThatFillsItsCodeTableDecodesWhole) {
    TexImage gif, png;
    ASSERT_TRUE(gif.Load(FixturePath("gif_noise.gif").c_str())) << ::testing::PrintToString(HookTexts());
    ASSERT_TRUE(png.Load(FixturePath("gif_noise.png").c_str()));
    ASSERT_EQ(gif.Width(), 128);
    ASSERT_EQ(gif.Height(), 128);
    // Copies the colours out, so the result outlives the next Bind and the two calls below may run
    // in either order.
    const auto pixels = [](TexImage& image) {
        image.Bind();
        const uint8_t* store = ilGetData();
        const int bpp = ilGetInteger(IL_IMAGE_BPP);
        std::vector<uint8_t> rgb;
        // Three bytes are taken from each pixel whatever its width, so an RGBA store can be
        // compared with an RGB one; alpha is left out.
        for (int i = 0; i < 128 * 128; ++i) rgb.insert(rgb.end(), store + i * bpp, store + i * bpp + 3);
        return rgb;
    };
    EXPECT_EQ(pixels(gif), pixels(png));
}

}  // namespace
