// TexImage: loading and alpha classes, locks, resizing, filters, the error queue, library lifetime.
#include "image/tex_image.h"

#include <IL/il.h>
#include <IL/ilu.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "image/il_private.h"
#include "pixels/resample.h"
#include "tests/image/image_test_support.h"

namespace {

using imagetest::CapturedStdout;
using imagetest::HookTexts;
using imagetest::ImageTest;
using imagetest::MakePixels;
using imagetest::WriteTga;
using testsupport::TempDir;

// DevIL's state queries answer for whichever image is bound, so the image is bound before the
// query. Read this before calling Store or LockRGBA on a three-byte image, since the lock turns it
// into a four-byte one.
int CurrentBpp(const TexImage& image) {
    image.Bind();
    return ilGetInteger(IL_IMAGE_BPP);
}

// Returns a copy, so results stay comparable after the image changes or goes away. The lock
// converts the image itself, so an image loaded with three bytes per pixel has four after this
// call. The pointer carries no length; it is worked out as w * h * 4, for example 60 bytes for a 5
// x 3 image.
std::vector<uint8_t> Store(TexImage& image) {
    const int w = image.Width(), h = image.Height();
    const uint8_t* p = image.LockRGBA();
    return std::vector<uint8_t>(p, p + static_cast<size_t>(w) * h * 4);
}

// A 16 x 16 RGB gradient with enough detail that different filters give different results.
std::vector<uint8_t> Gradient() {
    // The sum is wrapped into a byte, which puts sharp jumps into the ramp: at y = 0, c = 0 the
    // values run 0, 37, ... 222 and then 259 % 256 = 3. Such edges make nearest, bilinear and
    // Lanczos3 results differ.
    return MakePixels(16, 16, 3, [](int x, int y, int c) { return (x * 37 + y * 11 + c * 90) % 256; });
}

// One row of the parameterised load test. The alpha member is a plain function pointer, so the
// lambdas in the table must not capture anything.
struct AlphaCase {
    const char* name;
    int channels;
    int (*alpha)(int x, int y);  // alpha of pixel (x, y) of an 8 x 4 picture
    int32_t expected;
    int bpp;  // bytes per pixel after the load
};

// The rows mark the borders between the classes. Alpha that is 255 throughout or 0 throughout
// counts as none, a mix of just 0 and 255 is 1-bit, and a single value in between makes it 8-bit.
// In graded1AtEnd that value sits in the last of the 32 pixels, so a scan that stops early gets
// the class wrong. The rgb24 row has no fourth channel, and its file stays at three bytes per
// pixel.
const AlphaCase kAlphaCases[] = {
    // name              channels  alpha                                       expected           bpp
    {"rgb24", 3, [](int, int) { return 0; }, ALPHAFORMAT_NONE, 3},
    {"all255", 4, [](int, int) { return 255; }, ALPHAFORMAT_NONE, 4},
    {"all0", 4, [](int, int) { return 0; }, ALPHAFORMAT_NONE, 4},
    {"zeroAnd255", 4, [](int x, int) { return x < 4 ? 0 : 255; }, ALPHAFORMAT_1BIT, 4},
    {"one128", 4, [](int x, int y) { return x == 5 && y == 2 ? 128 : 255; }, ALPHAFORMAT_8BIT, 4},
    {"graded1AtEnd", 4, [](int x, int y) { return x == 7 && y == 3 ? 1 : 0; }, ALPHAFORMAT_8BIT, 4},
    {"graded254", 4, [](int x, int y) { return x == 0 && y == 1 ? 254 : 255; }, ALPHAFORMAT_8BIT, 4},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// AlphaCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const AlphaCase& row, std::ostream* os) { *os << row.name; }

// ImageTest is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second ::testing::Test base.
class AlphaClassTest : public ImageTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(AlphaClassTest, LoadClassifiesAlphaAndKeepsPixels) {
    const AlphaCase& row = GetParam();
    TempDir dir;
    const auto pixels = MakePixels(8, 4, row.channels, [&](int x, int y, int c) {
        return c == 3 ? row.alpha(x, y) : x * 30 + y * 7 + c * 50;
    });
    const std::string path = WriteTga(dir, "a.tga", 8, 4, row.channels, pixels);
    TexImage image;
    image.alphaFormat = ALPHAFORMAT_8BIT;  // a load must replace whatever was there
    ASSERT_TRUE(image.Load(path.c_str()));
    EXPECT_EQ(image.alphaFormat, row.expected);
    EXPECT_EQ(CurrentBpp(image), row.bpp);
    image.Bind();
    EXPECT_EQ(ilGetInteger(IL_IMAGE_FORMAT), row.bpp == 3 ? IL_RGB : IL_RGBA);
    // The bytes are read straight from the library and not through LockRGBA, which would widen the
    // rgb24 row before the comparison. The compare covers 8 * 4 * 3 = 96 bytes for that row and
    // 128 for the others.
    const uint8_t* store = ilGetData();
    EXPECT_EQ(0, std::memcmp(store, pixels.data(), pixels.size()));
    EXPECT_TRUE(HookTexts().empty());
}

// The row name becomes the end of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, AlphaClassTest, ::testing::ValuesIn(kAlphaCases),
                         [](const auto& info) { return std::string(info.param.name); });

class TexImageTest : public ImageTest {};

TEST_F(TexImageTest, GreyscaleLoadsAsOpaqueRgba) {
    TempDir dir;
    const auto grey = MakePixels(4, 2, 1, [](int x, int y, int) { return x * 60 + y; });
    TexImage image;
    ASSERT_TRUE(image.Load(WriteTga(dir, "g.tga", 4, 2, 1, grey).c_str()));
    EXPECT_EQ(image.alphaFormat, ALPHAFORMAT_NONE);
    // This has to come before Store, whose lock would give four bytes per pixel in any case and so
    // hide a load that kept one.
    EXPECT_EQ(CurrentBpp(image), 4);
    const auto store = Store(image);
    // Each grey byte must appear three times, followed by an opaque alpha. Pixel (1, 1) is i = 5
    // with value 61, so bytes 20 to 22 are 61 and byte 23 is 255.
    for (size_t i = 0; i < grey.size(); ++i) {
        EXPECT_EQ(store[i * 4 + 0], grey[i]);
        EXPECT_EQ(store[i * 4 + 1], grey[i]);
        EXPECT_EQ(store[i * 4 + 2], grey[i]);
        EXPECT_EQ(store[i * 4 + 3], 255);
    }
}

TEST_F(TexImageTest, BottomUpAndTopDownFilesBothGiveTopRowFirst) {
    TempDir dir;
    // Rows start 40 apart, while values inside a row differ by at most 2 * 3 + 2 = 8, so a picture
    // with its rows reversed cannot compare equal.
    const auto pixels = MakePixels(3, 5, 3, [](int x, int y, int c) { return y * 40 + x * 3 + c; });
    for (bool topDown : {true, false}) {
        TexImage image;
        ASSERT_TRUE(image.Load(WriteTga(dir, "o.tga", 3, 5, 3, pixels, topDown).c_str()));
        image.Bind();
        EXPECT_EQ(0, std::memcmp(ilGetData(), pixels.data(), pixels.size())) << "topDown " << topDown;
    }
}

TEST_F(TexImageTest, FailedLoadReportsTheLibraryText) {
    TempDir dir;
    TexImage image;
    EXPECT_FALSE(image.Load((dir / "missing.png").c_str()));
    // Exactly one text is expected: a second would mean that one failure was reported twice. The
    // size is asserted first because the next check indexes the list.
    ASSERT_EQ(HookTexts().size(), 1u);
    EXPECT_EQ(HookTexts()[0],
              "Could not open the file specified. The file may already be open by another app or "
              "may not exist.");
}

TEST_F(TexImageTest, LockRgbaConvertsTheImageItself) {
    TempDir dir;
    const auto pixels = MakePixels(5, 3, 3, [](int x, int y, int c) { return x * 50 + y * 5 + c; });
    TexImage image;
    ASSERT_TRUE(image.Load(WriteTga(dir, "c.tga", 5, 3, 3, pixels).c_str()));
    ASSERT_EQ(CurrentBpp(image), 3);
    // The conversion is done in place, so the byte count read next is 4 although nothing was
    // loaded again. The size stays the same, and each of the 5 * 3 = 15 pixels keeps its three
    // colour bytes and gains alpha 255.
    const uint8_t* rgba = image.LockRGBA();
    EXPECT_EQ(CurrentBpp(image), 4);
    EXPECT_EQ(image.Width(), 5);
    EXPECT_EQ(image.Height(), 3);
    for (size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(0, std::memcmp(rgba + i * 4, &pixels[i * 3], 3));
        EXPECT_EQ(rgba[i * 4 + 3], 255);
    }
}

// LockRGBA converts by bytes per pixel, not by channel order: an image that already has four bytes
// is handed out as it is. Code that reads the locked bytes therefore cannot assume red comes first
// for every image.
TEST_F(TexImageTest, LockRgbaKeepsAnyFourByteLayout) {
    TexImage image;
    image.Bind();
    uint8_t bgra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ilTexImage(2, 1, 1, 4, IL_BGRA, IL_UNSIGNED_BYTE, bgra);
    const uint8_t* store = image.LockRGBA();
    EXPECT_EQ(0, std::memcmp(store, bgra, 8));
    // The format query refers to the bound image, so the image is bound again after the lock.
    image.Bind();
    EXPECT_EQ(ilGetInteger(IL_IMAGE_FORMAT), IL_BGRA);
}

// Unlike LockRGBA, this lock also reorders pixels that already have the right byte count. The BGR
// pixel 10, 20, 30 comes back as 30, 20, 10.
TEST_F(TexImageTest, LockRgbAlwaysConverts) {
    TexImage image;
    image.Bind();
    uint8_t bgr[6] = {10, 20, 30, 40, 50, 60};
    ilTexImage(2, 1, 1, 3, IL_BGR, IL_UNSIGNED_BYTE, bgr);
    const uint8_t* rgb = image.LockRGB();
    const uint8_t expected[6] = {30, 20, 10, 60, 50, 40};
    EXPECT_EQ(0, std::memcmp(rgb, expected, 6));
    EXPECT_TRUE(HookTexts().empty());
}

TEST_F(TexImageTest, CopyFromTakesPixelsAlphaClassAndFilter) {
    TempDir dir;
    // Column 0 has alpha 0 and the other columns 255, which gives the 1-bit class. That differs
    // from the class of an opaque picture, so a copy that left the class behind would show.
    const auto pixels = MakePixels(4, 4, 4, [](int x, int, int c) { return c == 3 ? (x ? 255 : 0) : x * 9; });
    TexImage source;
    ASSERT_TRUE(source.Load(WriteTga(dir, "s.tga", 4, 4, 4, pixels).c_str()));
    // Nearest is chosen because a new image starts with Lanczos3; with the default filter the
    // check on the copy would pass even if nothing was copied.
    source.SetScaleAlgorithm(0);
    TexImage copy;
    copy.CopyFrom(source);
    EXPECT_EQ(copy.alphaFormat, ALPHAFORMAT_1BIT);
    EXPECT_EQ(copy.scaleFilter(), ILU_NEAREST);
    EXPECT_EQ(Store(copy), Store(source));
    // Resizing the copy must leave the source 4 wide, which shows that the two do not share one
    // library image.
    copy.Resize(2, 2);
    EXPECT_EQ(source.Width(), 4);
}

// Resizes a copy of src with the library's filter set directly, for reference.
std::vector<uint8_t> ReferenceResize(const TexImage& src, ILenum filter, int w, int h) {
    TexImage copy;
    copy.CopyFrom(src);
    copy.Bind();
    // ILU_FILTER is a setting of the library, not of one image, and iluScale works on the bound
    // image. Calling both directly goes round the choice of filter that TexImage::Resize makes, so
    // the result shows what the named filter really gives.
    iluImageParameter(ILU_FILTER, filter);
    iluScale(w, h, 1);
    return Store(copy);
}

// A reduction of src's RGBA pixels with a SCALEALGORITHM number, for reference.
std::vector<uint8_t> FilteredReduction(TexImage& src, int algorithm, int w, int h) {
    // Store locks src, so src is taken by non-const reference and has four bytes per pixel
    // afterwards. The buffer must already have its full size of w * h * 4 bytes, as the resampler
    // is given it to fill.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    EXPECT_TRUE(ResamplePixels(Store(src), src.Width(), src.Height(), out, w, h, 4, algorithm));
    return out;
}

// The algorithm is set after CopyFrom because the copy takes over the source's filter and would
// overwrite an earlier choice.
std::vector<uint8_t> ResizedWith(const TexImage& src, int algorithm, int w, int h) {
    TexImage copy;
    copy.CopyFrom(src);
    copy.SetScaleAlgorithm(algorithm);
    copy.Resize(w, h);
    EXPECT_EQ(copy.Width(), w);
    EXPECT_EQ(copy.Height(), h);
    return Store(copy);
}

TEST_F(TexImageTest, ResizeBelowFourPixelsIsBilinear) {
    TempDir dir;
    TexImage src;
    ASSERT_TRUE(src.Load(WriteTga(dir, "r.tga", 16, 16, 3, Gradient()).c_str()));
    const auto bilinear = FilteredReduction(src, 2, 2, 64);
    // Guards the checks below: if nearest and bilinear gave the same bytes here, equality with the
    // bilinear result would prove nothing.
    ASSERT_NE(bilinear, FilteredReduction(src, 0, 2, 64));
    // One side below 4 is enough to replace the chosen filter. Width 2 turns both nearest (0) and
    // Mitchell (8) into bilinear, and so does height 3 in the 64 x 3 case, even though the other
    // side grows.
    EXPECT_EQ(ResizedWith(src, 0, 2, 64), bilinear);
    EXPECT_EQ(ResizedWith(src, 8, 2, 64), bilinear);
    EXPECT_EQ(ResizedWith(src, 8, 64, 3), FilteredReduction(src, 2, 64, 3));
    // From 4 pixels up the image's own filter serves.
    EXPECT_EQ(ResizedWith(src, 0, 4, 64), FilteredReduction(src, 0, 4, 64));
    // Enlargements stay with the library's scaler, under the same rule.
    TexImage tiny;
    // The list holds 2 * 2 * 3 = 12 bytes. Growing to 3 x 3 is still below 4, so the nearest
    // filter asked for below must give way to bilinear, here compared with the library's own
    // scaler.
    ASSERT_TRUE(tiny.Load(WriteTga(dir, "t.tga", 2, 2, 3, {0, 90, 180, 250, 10, 40, 30, 200, 0, 120, 60, 5}).c_str()));
    const auto grown = ReferenceResize(tiny, ILU_BILINEAR, 3, 3);
    ASSERT_NE(grown, ReferenceResize(tiny, ILU_NEAREST, 3, 3));
    EXPECT_EQ(ResizedWith(tiny, 0, 3, 3), grown);
}

TEST_F(TexImageTest, ResizeToAnInvalidSizePrintsAndLeavesTheImage) {
    struct Row {
        int w, h;
        const char* printed;
    };
    const Row rows[] = {
        // w   h   printed
        {0, 8, "ERROR - called Resize with invalid size(0, 8)\n"},
        {8, 0, "ERROR - called Resize with invalid size(8, 0)\n"},
        {-3, -1, "ERROR - called Resize with invalid size(-3, -1)\n"},
    };
    TempDir dir;
    TexImage image;
    ASSERT_TRUE(image.Load(WriteTga(dir, "r.tga", 16, 16, 3, Gradient()).c_str()));
    // Taken once before the loop; Store has made the image four bytes per pixel by then, so the
    // later snapshots compare like with like.
    const auto before = Store(image);
    for (const Row& row : rows) {
        // An invalid size is reported on standard output, and the call returns with both the size
        // and the pixels as they were. Either side being zero or negative is enough.
        EXPECT_EQ(CapturedStdout([&] { image.Resize(row.w, row.h); }), row.printed);
        EXPECT_EQ(image.Width(), 16);
        EXPECT_EQ(image.Height(), 16);
        EXPECT_EQ(Store(image), before);
    }
}

TEST_F(TexImageTest, ScaleAlgorithmNumbersSelectFilters) {
    struct Row {
        int number;
        ILenum filter;
        bool warns;
    };
    // Numbers 0 to 8 each have their own filter. -1 picks Lanczos3 without a word, while other
    // numbers outside the range, such as -2 and 9, pick it with a warning.
    const Row rows[] = {
        // number filter               warns
        {0, ILU_NEAREST, false},        {1, ILU_LINEAR, false},
        {2, ILU_BILINEAR, false},       {3, ILU_SCALE_BOX, false},
        {4, ILU_SCALE_TRIANGLE, false}, {5, ILU_SCALE_BELL, false},
        {6, ILU_SCALE_BSPLINE, false},  {7, ILU_SCALE_LANCZOS3, false},
        {8, ILU_SCALE_MITCHELL, false}, {-1, ILU_SCALE_LANCZOS3, false},
        {9, ILU_SCALE_LANCZOS3, true},  {-2, ILU_SCALE_LANCZOS3, true},
        {1000, ILU_SCALE_LANCZOS3, true},
    };
    TexImage image;
    EXPECT_EQ(image.scaleFilter(), ILU_SCALE_LANCZOS3);
    for (const Row& row : rows) {
        // Goes back to nearest before each row. Otherwise a row that expects Lanczos3 could pass
        // on what the row before it left behind, even if the call did nothing.
        image.SetScaleAlgorithm(0);
        const std::string out = CapturedStdout([&] { image.SetScaleAlgorithm(row.number); });
        EXPECT_EQ(out, row.warns ? "WARNING - unhandled case type specified" : "") << row.number;
        // The accessor returns a signed value while ILenum is unsigned, hence the cast.
        EXPECT_EQ(image.scaleFilter(), static_cast<int32_t>(row.filter)) << row.number;
    }
}

TEST_F(TexImageTest, UnknownScaleAlgorithmResizesWithLanczos3) {
    TempDir dir;
    TexImage src;
    ASSERT_TRUE(src.Load(WriteTga(dir, "r.tga", 16, 16, 3, Gradient()).c_str()));
    // Both sides are 6, so the bilinear rule for sizes below 4 stays out of the way and the filter
    // itself is what gets compared.
    const auto lanczos = FilteredReduction(src, 7, 6, 6);
    ASSERT_NE(lanczos, FilteredReduction(src, 0, 6, 6));
    std::vector<uint8_t> resized;
    // The capture keeps the warning for number 9 out of the test output; its text is checked in
    // ScaleAlgorithmNumbersSelectFilters.
    CapturedStdout([&] { resized = ResizedWith(src, 9, 6, 6); });
    EXPECT_EQ(resized, lanczos);
}

// A level made straight from the source must be the image a copy of it resized would be.
TEST_F(TexImageTest, ResizeFromGivesWhatACopyResizedGives) {
    TempDir dir;
    // The left half is fully transparent and the right half opaque, so the source has the 1-bit
    // class and filtering across the middle can blend alpha. The result's class is later compared
    // as well as its pixels.
    const auto rgba = MakePixels(16, 16, 4, [](int x, int y, int c) {
        return c == 3 ? (x < 8 ? 0 : 255) : (x * 29 + y * 7 + c * 60) % 256;
    });
    TexImage rgbSource, rgbaSource;
    ASSERT_TRUE(rgbSource.Load(WriteTga(dir, "rgb.tga", 16, 16, 3, Gradient()).c_str()));
    ASSERT_TRUE(rgbaSource.Load(WriteTga(dir, "rgba.tga", 16, 16, 4, rgba).c_str()));
    // The sizes cover plain halving, sides below 4, one side kept while the other shrinks, the
    // unchanged size, an enlargement and a single pixel, since a resize may take a different path
    // for each.
    const struct {
        int w, h;
    } sizes[] = {{8, 8}, {4, 2}, {2, 16}, {16, 4}, {16, 16}, {32, 32}, {1, 1}};
    for (TexImage* source : {&rgbSource, &rgbaSource}) {
        const std::vector<uint8_t> before = Store(*source);
        for (const int algorithm : {0, 1, 6, 8}) {
            for (const auto& size : sizes) {
                SCOPED_TRACE(testing::Message() << CurrentBpp(*source) << " bytes per pixel, algorithm " << algorithm
                                                << ", " << size.w << " x " << size.h);
                TexImage copied, direct;
                copied.CopyFrom(*source);
                copied.SetScaleAlgorithm(algorithm);
                copied.Resize(size.w, size.h);
                // The filter is set on the target before the call, because ResizeFrom uses the
                // target's own filter and not the source's.
                direct.SetScaleAlgorithm(algorithm);
                direct.ResizeFrom(*source, size.w, size.h);
                EXPECT_EQ(direct.Width(), size.w);
                EXPECT_EQ(direct.Height(), size.h);
                EXPECT_EQ(direct.alphaFormat, copied.alphaFormat);
                EXPECT_EQ(direct.scaleFilter(), copied.scaleFilter());
                // Compared before Store, which would bring both images to four bytes per pixel and
                // hide a difference.
                EXPECT_EQ(CurrentBpp(direct), CurrentBpp(copied));
                EXPECT_EQ(Store(direct), Store(copied));
            }
        }
        // ResizeFrom must only read its source: size and pixels are compared again after all the
        // algorithms and sizes have been run against it.
        EXPECT_EQ(source->Width(), 16);
        EXPECT_EQ(Store(*source), before);
    }
}

// Levels made together: each as its own ResizeFrom makes it, whatever the others are (filters,
// enlargements and same sizes left to the library, sizes below 4 taking bilinear).
TEST_F(TexImageTest, ResizeEachFromGivesWhatEachResizeFromGives) {
    TempDir dir;
    const auto rgba = MakePixels(16, 16, 4, [](int x, int y, int c) {
        return c == 3 ? (x < 8 ? 0 : 255) : (x * 29 + y * 7 + c * 60) % 256;
    });
    TexImage rgbSource, rgbaSource;
    ASSERT_TRUE(rgbSource.Load(WriteTga(dir, "rgb.tga", 16, 16, 3, Gradient()).c_str()));
    ASSERT_TRUE(rgbaSource.Load(WriteTga(dir, "rgba.tga", 16, 16, 4, rgba).c_str()));
    const std::vector<TexImage::Size> sizes = {{8, 8}, {4, 2}, {2, 16}, {16, 4}, {16, 16}, {32, 32}, {1, 1}, {5, 7}};
    // Paired with sizes by index, so both lists must stay equally long. {4, 2} goes with nearest
    // (0), {32, 32} with box (3) and {5, 7} with bilinear (2). Lanczos3 (7) comes twice, for {8,
    // 8} and {1, 1}, so images with the same chosen filter are made together with others that
    // differ.
    const int algorithms[] = {7, 0, 1, 6, 8, 3, 7, 2};
    for (TexImage* source : {&rgbSource, &rgbaSource}) {
        const std::vector<uint8_t> before = Store(*source);
        // This vector owns the images, while the next one holds plain pointers to them in the same
        // order for the call. The pointers stay valid as the vector grows, because only the
        // unique_ptrs move.
        std::vector<std::unique_ptr<TexImage>> together;
        std::vector<TexImage*> images;
        for (size_t i = 0; i < sizes.size(); ++i) {
            together.push_back(std::make_unique<TexImage>());
            together.back()->SetScaleAlgorithm(algorithms[i]);
            images.push_back(together.back().get());
        }
        // Each image must have its algorithm set by now; the sizes are matched to the images by
        // position.
        TexImage::ResizeEachFrom(*source, images, sizes);
        for (size_t i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE(testing::Message() << CurrentBpp(*source) << " bytes per pixel, algorithm " << algorithms[i]
                                            << ", " << sizes[i].width << " x " << sizes[i].height);
            TexImage alone;
            alone.SetScaleAlgorithm(algorithms[i]);
            alone.ResizeFrom(*source, sizes[i].width, sizes[i].height);
            TexImage& made = *together[i];
            EXPECT_EQ(made.Width(), sizes[i].width);
            EXPECT_EQ(made.Height(), sizes[i].height);
            EXPECT_EQ(made.alphaFormat, alone.alphaFormat);
            EXPECT_EQ(made.scaleFilter(), alone.scaleFilter());
            // Since a lock keeps any four-byte layout, equal bytes mean equal colours only when
            // both images also agree on the channel order.
            EXPECT_EQ(made.RedBlueSwapped(), alone.RedBlueSwapped());
            EXPECT_EQ(CurrentBpp(made), CurrentBpp(alone));
            EXPECT_EQ(Store(made), Store(alone));
        }
        EXPECT_EQ(Store(*source), before);
    }
}

// Leaves freed blocks around size bytes that hold fill, for the next allocations to reuse.
void LeaveFreedBlocks(size_t size, uint8_t fill) {
    // The blocks are gathered first and freed together at the end. Freeing each one at once could
    // hand the same block back every time and leave a single filled one. For a picture of 144
    // bytes the ten blocks range from 144 to 240 bytes, at two alignments, to make reuse by a
    // later allocation more likely.
    std::vector<void*> blocks;
    for (const size_t extra : {0, 16, 32, 64, 96}) {
        for (const size_t alignment : {16, 32}) {
            void* block = nullptr;
            // A failed allocation is skipped, since this only prepares the heap and fewer blocks
            // do no harm.
            if (posix_memalign(&block, alignment, size + extra) != 0) continue;
            std::memset(block, fill, size + extra);
            blocks.push_back(block);
        }
    }
    for (void* block : blocks) std::free(block);
}

// The library's 3 x 3 filters read past the end of the picture; what they read there must not
// decide the last pixels.
TEST_F(TexImageTest, ThreeByThreeFiltersDoNotDependOnWhatTheHeapHeld) {
    TempDir dir;
    // The first three entries call the library directly and must bind the image themselves, as
    // those functions work on the bound image. Sharpening goes through the class.
    const struct {
        const char* name;
        void (*apply)(TexImage&);
    } filters[] = {
        {"blur", [](TexImage& image) { image.Bind(); iluBlurAvg(1); }},
        {"gaussian blur", [](TexImage& image) { image.Bind(); iluBlurGaussian(1); }},
        {"emboss", [](TexImage& image) { image.Bind(); iluEmboss(); }},
        {"sharpen", [](TexImage& image) { image.ApplySharpen(1.5f, 1); }},
    };
    for (const int channels : {3, 4}) {
        const auto pixels =
            MakePixels(8, 6, channels, [](int x, int y, int c) { return (x * 37 + y * 11 + c * 90) % 256; });
        TexImage source;
        ASSERT_TRUE(source.Load(WriteTga(dir, "f.tga", 8, 6, channels, pixels).c_str()));
        for (const auto& filter : filters) {
            SCOPED_TRACE(testing::Message() << filter.name << ", " << channels << " channels");
            std::vector<uint8_t> results[2];
            for (const uint8_t fill : {0x00, 0xFF}) {
                // Must come right before the copy and the filter, so that the buffers they
                // allocate are likely to land in blocks still holding the fill. The zero run is
                // kept in results[0] and the 0xFF run in results[1]; a filter that lets stray
                // bytes through makes the two differ.
                LeaveFreedBlocks(pixels.size(), fill);
                TexImage copy;
                copy.CopyFrom(source);
                filter.apply(copy);
                results[fill ? 1 : 0] = Store(copy);
            }
            EXPECT_EQ(results[0], results[1]);
        }
    }
}

TEST_F(TexImageTest, NoiseIsTheSameOnEveryRun) {
    TempDir dir;
    TexImage src;
    ASSERT_TRUE(src.Load(WriteTga(dir, "n.tga", 16, 16, 3, Gradient()).c_str()));
    TexImage a, b;
    a.CopyFrom(src);
    b.CopyFrom(src);
    // Two copies of one source must get identical noise although a std::rand call lies between
    // them. The comparison with src at the end rules out the trivial case of noise that changes
    // nothing.
    a.ApplyNoise(0.3f);
    std::rand();  // the generator's state in between must not matter
    b.ApplyNoise(0.3f);
    EXPECT_EQ(Store(a), Store(b));
    EXPECT_NE(Store(a), Store(src));
}

TEST_F(TexImageTest, FiltersChangePixelsWithoutErrors) {
    struct Row {
        const char* name;
        void (*apply)(TexImage&);
    };
    const Row rows[] = {
        {"contrast", [](TexImage& i) { i.ApplyContrast(1.8f); }},
        {"gamma", [](TexImage& i) { i.ApplyGamma(2.2f); }},
        {"sharpen", [](TexImage& i) { i.ApplySharpen(2.0f, 2); }},
    };
    TempDir dir;
    TexImage src;
    ASSERT_TRUE(src.Load(WriteTga(dir, "f.tga", 16, 16, 3, Gradient()).c_str()));
    for (const Row& row : rows) {
        // A new copy for each row keeps the effects from adding up, so a filter that does nothing
        // cannot hide behind the one before it.
        TexImage image;
        image.CopyFrom(src);
        row.apply(image);
        EXPECT_NE(Store(image), Store(src)) << row.name;
        EXPECT_EQ(image.Width(), 16) << row.name;
    }
    EXPECT_TRUE(HookTexts().empty());
}

TEST_F(TexImageTest, ErrorCodesGiveTheirTexts) {
    struct Row {
        ILenum code;
        const char* text;
    };
    // The last two codes share one fallback text, which stands for codes that have no text of
    // their own. The strings are compared in full, so a change of wording in the error code must
    // be made here too.
    const Row rows[] = {
        {IL_INVALID_ENUM, "An unacceptable enumerated value was passed to a function."},
        {IL_OUT_OF_MEMORY, "Could not allocate enough memory in an operation."},
        {IL_FORMAT_NOT_SUPPORTED, "The format a function tried to use was not able to be used by that function."},
        {IL_INTERNAL_ERROR, "A serious error has occurred. Please e-mail Ralsten with the conditions leading up to this error being reported."},
        {IL_INVALID_VALUE, "An invalid value was passed to a function or was in a file."},
        {IL_ILLEGAL_OPERATION, "The operation attempted is not allowable in the current state. The function returns with no ill side effects."},
        {IL_ILLEGAL_FILE_VALUE, "An illegal value was found in a file trying to be loaded."},
        {IL_INVALID_FILE_HEADER, "A file's header was incorrect."},
        {IL_INVALID_PARAM, "An invalid parameter was passed to a function, such as a NULL pointer."},
        {IL_COULD_NOT_OPEN_FILE, "Could not open the file specified. The file may already be open by another app or may not exist."},
        {IL_INVALID_EXTENSION, "The extension of the specified filename was not correct for the type of image-loading function."},
        {IL_FILE_ALREADY_EXISTS, "The filename specified already belongs to another file. To overwrite files by default, call ilEnable with the IL_FILE_OVERWRITE parameter."},
        {IL_OUT_FORMAT_SAME, "Tried to convert an image from its format to the same format."},
        {IL_STACK_OVERFLOW, "One of the internal stacks was already filled, and the user tried to add on to the full stack."},
        {IL_STACK_UNDERFLOW, "One of the internal stacks was empty, and the user tried to empty the already empty stack."},
        {IL_INVALID_CONVERSION, "An invalid conversion attempt was tried."},
        {IL_LIB_JPEG_ERROR, "An error occurred in the libjpeg library."},
        {IL_LIB_PNG_ERROR, "An error occurred in the libpng library."},
        {IL_UNKNOWN_ERROR, "No function sets this yet, but it is possible (not probable) it may be used in the future."},
        {IL_FILE_READ_ERROR, "Internal library error, error enum not handled. Call a programmer!"},
        {IL_LIB_TIFF_ERROR, "Internal library error, error enum not handled. Call a programmer!"},
    };
    TexImage image;  // keeps the library initialised
    for (const Row& row : rows) {
        // Cleared for each row, so the size check counts just the text of this code. Setting the
        // error only queues it in the library; CheckImageErrors passes it to the hook.
        HookTexts().clear();
        ilSetError(row.code);
        CheckImageErrors();
        ASSERT_EQ(HookTexts().size(), 1u) << std::hex << row.code;
        EXPECT_EQ(HookTexts()[0], row.text) << std::hex << row.code;
    }
}

TEST_F(TexImageTest, EveryPendingErrorIsDrainedOnce) {
    TexImage image;
    ilSetError(IL_INVALID_VALUE);
    ilSetError(IL_INVALID_ENUM);
    CheckImageErrors();
    // One check must empty the whole queue, not take a single error from it. After the list is
    // cleared, a further image call must find nothing left to report.
    EXPECT_EQ(HookTexts().size(), 2u);
    HookTexts().clear();
    (void)image.Width();
    EXPECT_TRUE(HookTexts().empty());
}

TEST_F(TexImageTest, ErrorWithoutHookIsDroppedForGood) {
    TempDir dir;
    TexImage image;
    // With no hook set, the failed load's error must still be taken off the library's queue. If it
    // stayed there, it would reach the hook put back below and be blamed on a later call.
    SetImageErrorHook(nullptr);
    EXPECT_FALSE(image.Load((dir / "missing.tga").c_str()));
    EXPECT_EQ(GetImageErrorHook(), nullptr);
    SetImageErrorHook(imagetest::RecordText);
    EXPECT_EQ(GetImageErrorHook(), &imagetest::RecordText);
    (void)image.Width();
    CheckImageErrors();
    EXPECT_TRUE(HookTexts().empty());
}

TEST_F(TexImageTest, LibraryLivesAsLongAsAnyImage) {
    TempDir dir;
    const auto pixels = MakePixels(6, 2, 3, [](int x, int, int c) { return x + c; });
    const std::string path = WriteTga(dir, "l.tga", 6, 2, 3, pixels);
    {
        TexImage first;
        ASSERT_TRUE(first.Load(path.c_str()));
        ilSetInteger(IL_JPG_QUALITY, 42);  // library state that only a shutdown resets
        {
            TexImage second;
            // Creating a second image must not initialise the library again, which would put the
            // quality back to its starting value.
            EXPECT_EQ(ilGetInteger(IL_JPG_QUALITY), 42);
        }
        // The second image's end must not have shut the library down under the first.
        EXPECT_EQ(ilGetInteger(IL_JPG_QUALITY), 42);
        EXPECT_EQ(first.Width(), 6);
        // Red of pixel 5 in the top row: index 4 * 5 = 20, value x + c = 5 + 0. The first image's
        // pixels have outlived the second image.
        EXPECT_EQ(Store(first)[4 * 5], 5);
    }
    TexImage fresh;
    // No image was alive between the block's end and this one, so the library was shut down and
    // started anew: the quality is 99 again, not 42. This holds only while no other TexImage
    // exists in the process. The load that follows shows that the restarted library works.
    EXPECT_EQ(ilGetInteger(IL_JPG_QUALITY), 99);
    EXPECT_TRUE(fresh.Load(path.c_str()));
    EXPECT_TRUE(HookTexts().empty());
}

}  // namespace
