/*
 * Checks DXT1, DXT3 and DXT5 encoding by making a small picture, encoding it, decoding the blocks
 * again and comparing pixels, endpoint order or raw bytes. Most tests repeat this for both
 * encoders in AllEncoders and for several formats and qualities, so a bound or an exact match has
 * to hold for the reference encoder as well. Encode gathers the output in an Encoded, which
 * Decode, Psnr and ExpectFourColour then read. The test of bad arguments calls the encoders
 * directly, and the two threading tests compare EncodeDxt only with its own earlier output.
 */
#include "encoder/encode_dxt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "encoder_test_support.h"
#include "platform/parallel.h"

namespace {

using namespace enctest;

const int32_t kQualities[] = {kQualityHigh, kQualityLower};
const int32_t kFormats[] = {kFormatDxt1, kFormatDxt3, kFormatDxt5};

// DXT3 and DXT5 blocks put 8 bytes of alpha before an 8-byte colour block; DXT1 has the colour
// block alone.
size_t BlockBytes(int32_t format) { return format == kFormatDxt1 ? 8 : 16; }

std::string Label(const NamedEncoder& e, int32_t format, int32_t quality) {
    return e.name + " format " + std::to_string(format) + " quality " + std::to_string(quality);
}

// Every colour block (the DXT1 block, or the colour half of DXT3/DXT5) in four-colour form.
void ExpectFourColour(const Encoded& e, int32_t format, const std::string& label) {
    const size_t step = BlockBytes(format);
    for (size_t at = 0; at < e.blocks.size(); at += step) {
        // The colour block is the last 8 bytes of each block, so the offset is 0 for DXT1 and 8
        // for DXT3 and DXT5.
        const uint8_t* colour = e.blocks.data() + at + (step - 8);
        // The comparison is strict because equal endpoints also select three-colour mode in DXT1.
        // The division turns the byte offset into a block number: offset 48 in DXT5 is block 3.
        EXPECT_GT(Endpoint(colour, 0), Endpoint(colour, 1)) << label << " block " << at / step;
    }
}

TEST(EncodeDxt, NaturalImageRoundTripsWithinDxtBounds) {
    const Image img = NaturalImage(64, 64);
    struct Bound {
        int32_t format, quality;
        double minRgb, minAlpha;  // dB
    };
    // The alpha floor of 0 for DXT1 is a filler, as alpha is not measured for that format. The
    // DXT5 floor is 7 dB above that of DXT3, since interpolated alpha follows soft gradients
    // better than 16 fixed levels.
    const Bound bounds[] = {
        // format       quality         min RGB PSNR  min alpha PSNR
        {kFormatDxt1, kQualityHigh, 33.0, 0.0},
        {kFormatDxt1, kQualityLower, 32.0, 0.0},
        {kFormatDxt3, kQualityHigh, 33.0, 29.0},
        {kFormatDxt3, kQualityLower, 32.0, 29.0},
        {kFormatDxt5, kQualityHigh, 33.0, 36.0},
        {kFormatDxt5, kQualityLower, 32.0, 36.0},
    };
    for (const NamedEncoder& enc : AllEncoders()) {
        for (const Bound& b : bounds) {
            const std::string label = Label(enc, b.format, b.quality);
            const Encoded e = Encode(enc.encode, img, Settings(b.format, b.quality));
            // An assertion rather than an expectation, because the decoding and the PSNR below
            // need a full set of blocks.
            ASSERT_EQ(0, e.result) << label;
            const std::vector<uint8_t> decoded = Decode(e, img.width, img.height, b.format);
            const double rgb = Psnr(img, decoded, false);
            EXPECT_GE(rgb, b.minRgb) << label;
            EXPECT_LT(rgb, 60.0) << label;  // lossy: an exact copy means no encoding
            if (b.format != kFormatDxt1) {
                EXPECT_GE(Psnr(img, decoded, true), b.minAlpha) << label;
            }
            ExpectFourColour(e, b.format, label);
        }
    }
}

TEST(EncodeDxt, SolidBlocksOfRepresentableColoursAreExact) {
    // The extremes matter most here: nothing is below 0x0000 and nothing above 0xFFFF, so with
    // strictly descending endpoints black can only be the second one and white only the first. The
    // encoder has to pick a different partner for each and point all indices at the right end.
    const uint16_t colours[] = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x0001, 0x0020, 0x0800,
                                0x8410, 0x7BEF, 0x1234, 0xFFFE, 0xA5A5};
    for (const NamedEncoder& enc : AllEncoders()) {
        for (int32_t format : kFormats) {
            for (int32_t q : kQualities) {
                for (uint16_t c : colours) {
                    Image img = MakeImage(4, 4);
                    // Splits 5:6:5 and widens each part by repeating its top bits. 0x1234 gives r
                    // 2, g 17, b 20, which become 16, 69 and 165. A source made this way is hit
                    // exactly by an endpoint, so the decoded pixels can be compared for equality.
                    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
                    for (int i = 0; i < 16; ++i) {
                        uint8_t* p = img.pixels.data() + 4 * i;
                        p[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
                        p[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
                        p[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
                        p[3] = 255;
                    }
                    const std::string label = Label(enc, format, q) + " colour " + std::to_string(c);
                    const Encoded e = Encode(enc.encode, img, Settings(format, q));
                    // One 4x4 picture is exactly one block; the checks below read that block, so a
                    // wrong size stops the test here.
                    ASSERT_EQ(BlockBytes(format), e.blocks.size()) << label;
                    EXPECT_EQ(Decode(e, 4, 4, format), img.pixels) << label;
                    ExpectFourColour(e, format, label);
                }
            }
        }
    }
}

// Over 16 pixels this gives 6 red, 5 blue and 5 mean. The mean is 127 because the midpoint of 255
// and 0 is cut down from 127.5, which lets three-colour mode match it exactly. Four-colour mode
// has only the thirds 170 and 85 between the same endpoints.
void TwoColoursAndTheirMean(int i, uint8_t* p) {
    const uint8_t v[3][3] = {{255, 0, 0}, {0, 0, 255}, {127, 0, 127}};
    std::memcpy(p, v[i % 3], 3);
}

// Blocks that tempt an encoder into equal endpoints or the three-colour mode, with the least PSNR
// a sound four-colour encoding reaches on them at each setting (99: exact).
struct TrickyBlock {
    const char* name;
    // Fills write three bytes and no alpha, so they suit a 3-byte pixel stride.
    void (*fill)(int i, uint8_t* rgb);  // pixel i of 16
    double minHigh, minLower;
};

// A floor of 99 can only be met by a perfect match, as that is what Psnr returns for zero error.
// The off-grid grey 131 shows what this takes: six-bit green offers 130 and 134 but not 131, so it
// must come from interpolation, as (2 * 130 + 134) / 3 = 131.33.
const TrickyBlock kTrickyBlocks[] = {
    // name                               pixels                                      high dB  lower dB
    {"solid black", [](int, uint8_t* p) { p[0] = p[1] = p[2] = 0; }, 99, 99},
    {"solid white", [](int, uint8_t* p) { p[0] = p[1] = p[2] = 255; }, 99, 99},
    {"solid off-grid grey", [](int, uint8_t* p) { p[0] = p[1] = p[2] = 131; }, 99, 99},
    {"solid off-grid colour", [](int, uint8_t* p) { p[0] = 13, p[1] = 200, p[2] = 77; }, 99, 99},
    {"black and colour", [](int i, uint8_t* p) {
         // Since 7 leaves remainder 1 on division by 3, this picks pixels 0, 3, 6, 9, 12 and 15;
         // the other ten are black.
         const bool on = (i * 7) % 3 == 0;
         p[0] = on ? 220 : 0, p[1] = on ? 40 : 0, p[2] = on ? 90 : 0;
     }, 50, 50},
    {"two colours", [](int i, uint8_t* p) {
         const bool on = i % 2 == 0;
         p[0] = on ? 255 : 16, p[1] = on ? 128 : 64, p[2] = on ? 0 : 200;
     }, 45, 45},
    {"black, two colours and their mean", [](int i, uint8_t* p) {
         // Four colours, four pixels each, that do not lie on one line in RGB space. No pair of
         // endpoints can come near them all, hence the low floors.
         const uint8_t v[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {127, 0, 127}};
         std::memcpy(p, v[i % 4], 3);
     }, 13.5, 12.5},
    {"two colours and their mean", &TwoColoursAndTheirMean, 23.5, 22},
    {"grey ramp", [](int i, uint8_t* p) { p[0] = p[1] = p[2] = static_cast<uint8_t>(i * 17); }, 22.5, 20.5},
    {"colour ramp", [](int i, uint8_t* p) {
         p[0] = static_cast<uint8_t>(i * 16), p[1] = static_cast<uint8_t>(255 - i * 8), p[2] = 60;
     }, 26.5, 25},
    {"one pixel off", [](int i, uint8_t* p) { p[0] = p[1] = p[2] = i == 5 ? 140 : 136; }, 45, 45},
    {"neighbouring greys", [](int i, uint8_t* p) { p[0] = p[1] = p[2] = static_cast<uint8_t>(128 + i % 2); }, 44, 38},
};

TEST(EncodeDxt, FourColourOnlyHoldsForEveryBlock) {
    for (const NamedEncoder& enc : AllEncoders()) {
        for (int32_t format : kFormats) {
            for (int32_t q : kQualities) {
                for (const TrickyBlock& t : kTrickyBlocks) {
                    // Three bytes per pixel make Encode pass the RGB layout, so the source has no
                    // alpha that could play a part in the choice of mode.
                    Image img = MakeImage(4, 4, 3);
                    for (int i = 0; i < 16; ++i) t.fill(i, img.pixels.data() + 3 * i);
                    const Encoded e = Encode(enc.encode, img, Settings(format, q, true));
                    ASSERT_EQ(0, e.result);
                    const std::string label = Label(enc, format, q) + " " + t.name;
                    ExpectFourColour(e, format, label);
                    // For "two colours and their mean", red and blue as endpoints miss five pixels
                    // by 43 and 42, which comes to about 22.4 dB. That passes the lower floor of
                    // 22 but not the high one of 23.5, so the high setting has to find a better
                    // pair.
                    EXPECT_GE(Psnr(img, Decode(e, 4, 4, format), false), q == kQualityHigh ? t.minHigh : t.minLower)
                        << label;
                }
            }
        }
    }
}

// Runs on DXT1 only, as the colour half of DXT3 and DXT5 has no three-colour mode to choose.
TEST(EncodeDxt, ThreeColourModeServesOnlyWhenAllowed) {
    // Two colours and their mean: exact in three-colour mode, lossy in four-colour mode.
    Image img = MakeImage(4, 4, 3);
    for (int i = 0; i < 16; ++i) TwoColoursAndTheirMean(i, img.pixels.data() + 3 * i);
    for (const NamedEncoder& enc : AllEncoders()) {
        for (int32_t q : kQualities) {
            const Encoded allowed = Encode(enc.encode, img, Settings(kFormatDxt1, q, false));
            // Equal endpoints would select three-colour mode too, so the check is not strict. The
            // exact match below then shows that the mode was also put to use.
            EXPECT_LE(Endpoint(allowed.blocks.data(), 0), Endpoint(allowed.blocks.data(), 1))
                << Label(enc, kFormatDxt1, q);
            EXPECT_EQ(99.0, Psnr(img, Decode(allowed, 4, 4, kFormatDxt1), false)) << Label(enc, kFormatDxt1, q);
            const Encoded forbidden = Encode(enc.encode, img, Settings(kFormatDxt1, q, true));
            EXPECT_GT(Endpoint(forbidden.blocks.data(), 0), Endpoint(forbidden.blocks.data(), 1))
                << Label(enc, kFormatDxt1, q);
        }
    }
}

TEST(EncodeDxt, OneBitAlphaSnapsAtHalfScale) {
    // The values 126 to 129 straddle the threshold: 127 must become 0 and 128 must become 255. The
    // rest cover both ends and the range between, all within one block.
    const uint8_t alphas[16] = {0, 1, 60, 126, 127, 128, 129, 200, 254, 255, 127, 128, 0, 255, 100, 150};
    Image img = MakeImage(4, 4);
    for (int i = 0; i < 16; ++i) {
        uint8_t* p = img.pixels.data() + 4 * i;
        // The colour is constant, so alpha is the only thing that varies across the block.
        p[0] = 200, p[1] = 100, p[2] = 50, p[3] = alphas[i];
    }
    for (const NamedEncoder& enc : AllEncoders()) {
        // DXT1 is left out: Settings asks for four-colour blocks by default, and those have no
        // transparent entry.
        for (int32_t format : {kFormatDxt3, kFormatDxt5}) {
            for (int32_t q : kQualities) {
                EncoderSettings s = Settings(format, q);
                s.oneBitAlpha = true;
                const std::vector<uint8_t> snapped = Decode(Encode(enc.encode, img, s), 4, 4, format);
                s.oneBitAlpha = false;
                const std::vector<uint8_t> graded = Decode(Encode(enc.encode, img, s), 4, 4, format);
                for (int i = 0; i < 16; ++i) {
                    EXPECT_EQ(alphas[i] >= 128 ? 255 : 0, snapped[4 * i + 3])
                        << Label(enc, format, q) << " alpha " << int(alphas[i]);
                    // The tolerance follows from the coarser of the two alpha codings. A DXT5 ramp
                    // of eight values from 0 to 255 has steps of 36.4, so the nearest entry is at
                    // most 18.2 away; the DXT3 steps of 17 stay within 9.
                    EXPECT_NEAR(alphas[i], graded[4 * i + 3], 20) << Label(enc, format, q) << " alpha " << int(alphas[i]);
                }
            }
        }
    }
}

TEST(EncodeDxt, RedBlueSwapAndRgbLayoutMatchPlainRgba) {
    const Image rgba = NaturalImage(12, 8, 3);
    // The copies of rgba are altered in place below, while the 3-byte pictures start black and are
    // filled pixel by pixel.
    Image bgra = rgba, rgb = MakeImage(12, 8, 3), bgr = MakeImage(12, 8, 3), opaque = rgba;
    for (int i = 0; i < 12 * 8; ++i) {
        const uint8_t* p = rgba.pixels.data() + 4 * i;
        std::swap(bgra.pixels[4 * i], bgra.pixels[4 * i + 2]);
        std::memcpy(rgb.pixels.data() + 3 * i, p, 3);
        bgr.pixels[3 * i] = p[2], bgr.pixels[3 * i + 1] = p[1], bgr.pixels[3 * i + 2] = p[0];
        // RGB input has no alpha, so its counterpart is the RGBA picture with alpha forced to 255,
        // not the original with its varying alpha.
        opaque.pixels[4 * i + 3] = 255;
    }
    for (const NamedEncoder& enc : AllEncoders()) {
        for (int32_t format : kFormats) {
            const EncoderSettings plain = Settings(format, kQualityLower);
            EncoderSettings swapped = plain;
            swapped.swapRedBlue = true;
            const std::string label = Label(enc, format, kQualityLower);
            // Compares blocks rather than decoded pixels: the same colours must lead to the same
            // bytes, whatever the order or width of the source pixels.
            EXPECT_EQ(Encode(enc.encode, rgba, plain).blocks, Encode(enc.encode, bgra, swapped).blocks) << label;
            const Encoded fromRgb = Encode(enc.encode, rgb, plain);
            EXPECT_EQ(Encode(enc.encode, opaque, plain).blocks, fromRgb.blocks) << label;
            EXPECT_EQ(fromRgb.blocks, Encode(enc.encode, bgr, swapped).blocks) << label;
            const std::vector<uint8_t> decoded = Decode(fromRgb, 12, 8, format);
            for (int i = 0; i < 12 * 8; ++i) ASSERT_EQ(255, decoded[4 * i + 3]) << label << " pixel " << i;
        }
    }
    // A pure blue pixel given as B, G, R must come out blue.
    Image blue = MakeImage(4, 4, 3);
    // The equalities above would also hold if the meaning of the flag were reversed in both
    // settings. This part fixes the direction: byte 0 is set, and blue is channel 2 of the decoded
    // RGBA.
    for (int i = 0; i < 16; ++i) blue.pixels[3 * i] = 255;
    EncoderSettings s = Settings(kFormatDxt1, kQualityHigh);
    s.swapRedBlue = true;
    const std::vector<uint8_t> decoded = Decode(Encode(&EncodeDxt, blue, s), 4, 4, kFormatDxt1);
    EXPECT_EQ(0, decoded[0]);
    EXPECT_EQ(255, decoded[2]);
}

TEST(EncodeDxt, EverySizeGetsAllItsBlocksAndEdgePixels) {
    struct Size {
        int32_t w, h;
    };
    // Covers sizes below one block, exact multiples of four, and partial blocks on one or both
    // edges. 13x9 needs 4 by 3 blocks, 12 in all.
    const Size sizes[] = {{1, 1}, {2, 2}, {3, 5}, {6, 6}, {1, 7}, {4, 4}, {8, 8}, {5, 1}, {13, 9}};
    for (const NamedEncoder& enc : AllEncoders()) {
        for (int32_t format : kFormats) {
            for (const Size& sz : sizes) {
                // Each 4x4 cell one solid colour on the 5:6:5 grid, so every pixel decodes exactly,
                // and one stray pixel inside the image at the far corner in a colour of its own.
                Image img = MakeImage(sz.w, sz.h);
                for (int32_t y = 0; y < sz.h; ++y) {
                    for (int32_t x = 0; x < sz.w; ++x) {
                        uint8_t* p = img.At(x, y);
                        // Multiplying by 33 / 4 equals the bit repetition (v << 3) | (v >> 2), and
                        // 65 / 16 does the same for six bits. Column 1 gives 9, widened to 74, and
                        // row 1 gives 13, widened to 52. The cells of a picture all differ, so a
                        // misplaced block shows up.
                        p[0] = static_cast<uint8_t>(((x / 4) * 9 % 32) * 33 / 4);
                        p[1] = static_cast<uint8_t>(((y / 4) * 13 % 64) * 65 / 16);
                        p[2] = 255, p[3] = 255;
                    }
                }
                const std::string label = enc.name + " format " + std::to_string(format) + " " +
                                          std::to_string(sz.w) + "x" + std::to_string(sz.h);
                const Encoded e = Encode(enc.encode, img, Settings(format, kQualityHigh));
                ASSERT_EQ(0, e.result) << label;
                EXPECT_EQ(1, e.levelCalls) << label;
                EXPECT_EQ(sz.w, e.info.width) << label;
                EXPECT_EQ(sz.h, e.info.height) << label;
                EXPECT_EQ(format, e.info.format) << label;
                // Rounds up to whole blocks by hand, which also gives an independent value to hold
                // DxtLevelBytes against.
                const size_t blocks = static_cast<size_t>((sz.w + 3) / 4) * ((sz.h + 3) / 4);
                EXPECT_EQ(blocks * BlockBytes(format), e.blocks.size()) << label;
                EXPECT_EQ(DxtLevelBytes(sz.w, sz.h, format), e.blocks.size()) << label;
                EXPECT_EQ(img.pixels, Decode(e, sz.w, sz.h, format)) << label;
            }
        }
    }
}

TEST(EncodeDxt, PartialBlockFitsOnlyThePixelsInside) {
    // A 2x2 image of two colours: the two-pixel-wide block must render both exactly or nearly so,
    // which fails when the repeated padding pixels pull the fit.
    Image img = MakeImage(2, 2);
    // Pure red and pure blue lie on the 5:6:5 grid, so they can serve as endpoints unchanged and
    // the comparison below can ask for equal bytes.
    const uint8_t a[4] = {255, 0, 0, 255}, b[4] = {0, 0, 255, 255};
    std::memcpy(img.At(0, 0), a, 4), std::memcpy(img.At(1, 0), b, 4);
    std::memcpy(img.At(0, 1), b, 4), std::memcpy(img.At(1, 1), a, 4);
    for (const NamedEncoder& enc : AllEncoders()) {
        for (int32_t format : kFormats) {
            for (int32_t q : kQualities) {
                const Encoded e = Encode(enc.encode, img, Settings(format, q));
                EXPECT_EQ(img.pixels, Decode(e, 2, 2, format)) << Label(enc, format, q);
            }
        }
    }
}

TEST(EncodeDxt, RowPitchAndRectangleSelectThePixels) {
    const Image img = NaturalImage(20, 12, 5);
    for (const NamedEncoder& enc : AllEncoders()) {
        // A wider row pitch with junk between rows changes nothing.
        Image padded = MakeImage(26, 12);
        for (int32_t y = 0; y < 12; ++y) {
            std::memcpy(padded.At(0, y), img.pixels.data() + y * 20 * 4, 20 * 4);
            std::memset(padded.At(20, y), 0xA7, 6 * 4);
        }
        // Narrowed only after the copying, because At uses width as its row stride. From here on
        // the real stride of 26 * 4 = 104 bytes has to be passed to Encode, which would otherwise
        // derive 80.
        padded.width = 20;
        const EncoderSettings s = Settings(kFormatDxt5, kQualityLower);
        EXPECT_EQ(Encode(enc.encode, img, s).blocks, Encode(enc.encode, padded, s, nullptr, 26 * 4).blocks)
            << enc.name;
        // A rectangle encodes as the cropped picture would.
        const EncoderRect rect{6, 3, 9, 7};
        Image crop = MakeImage(9, 7);
        // The rectangle starts at column 6, row 3, so its first pixel is at byte (3 * 20 + 6) * 4
        // = 264. Neither offset is a multiple of four: blocks have to be counted from the corner
        // of the rectangle, and its partial edge blocks must ignore the picture beyond it.
        for (int32_t y = 0; y < 7; ++y) std::memcpy(crop.At(0, y), img.pixels.data() + ((y + 3) * 20 + 6) * 4, 9 * 4);
        const Encoded part = Encode(enc.encode, img, s, &rect);
        EXPECT_EQ(Encode(enc.encode, crop, s).blocks, part.blocks) << enc.name;
        EXPECT_EQ(9, part.info.width) << enc.name;
        EXPECT_EQ(7, part.info.height) << enc.name;
    }
}

TEST(EncodeDxt, BadArgumentsDeliverNothing) {
    Image img = NaturalImage(8, 8);
    struct Case {
        const char* name;
        int32_t width, height, pitch, layout;
        EncoderRect rect;
        bool useRect;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*tweak)(EncoderSettings*);
    };
    auto none = [](EncoderSettings*) {};
    // Each case departs from a valid 8x8 RGBA call in one respect. A row needs 8 * 4 = 32 bytes,
    // so a pitch of 31 is one short, and the rectangle at column 4 with width 5 ends one column
    // past the edge.
    const Case cases[] = {
        // name             width height pitch layout       rect           use rect  settings change
        {"zero width", 0, 8, 32, kLayoutRGBA, {}, false, none},
        {"negative height", 8, -1, 32, kLayoutRGBA, {}, false, none},
        {"short pitch", 8, 8, 31, kLayoutRGBA, {}, false, none},
        {"layout 1", 8, 8, 32, 1, {}, false, none},
        {"rect outside", 8, 8, 32, kLayoutRGBA, {4, 4, 5, 2}, true, none},
        {"rect empty", 8, 8, 32, kLayoutRGBA, {0, 0, 0, 4}, true, none},
        {"rect negative", 8, 8, 32, kLayoutRGBA, {-1, 0, 4, 4}, true, none},
        {"format 1", 8, 8, 32, kLayoutRGBA, {}, false, [](EncoderSettings* s) { s->format = 1; }},
        {"quality 70", 8, 8, 32, kLayoutRGBA, {}, false, [](EncoderSettings* s) { s->quality = 70; }},
        {"mip generation", 8, 8, 32, kLayoutRGBA, {}, false, [](EncoderSettings* s) { s->mipGeneration = 0; }},
        {"dithering", 8, 8, 32, kLayoutRGBA, {}, false, [](EncoderSettings* s) { s->ditherColour = true; }},
    };
    for (const NamedEncoder& enc : AllEncoders()) {
        for (const Case& c : cases) {
            EncoderSettings s = Settings(kFormatDxt5, kQualityHigh);
            c.tweak(&s);
            Encoded out;
            // Calls the encoder directly because the Encode helper works out pitch and layout from
            // the image and could not pass on the wrong ones.
            out.result = enc.encode(img.pixels.data(), c.width, c.height, c.pitch, c.layout, s, &CollectLevel, &out,
                                    c.useRect ? &c.rect : nullptr);
            EXPECT_NE(0, out.result) << enc.name << " " << c.name;
            EXPECT_EQ(0, out.levelCalls) << enc.name << " " << c.name;
        }
        Encoded out;
        EXPECT_NE(0, enc.encode(nullptr, 8, 8, 32, kLayoutRGBA, EncoderSettings{}, &CollectLevel, &out, nullptr));
        EXPECT_NE(0, enc.encode(img.pixels.data(), 8, 8, 32, kLayoutRGBA, EncoderSettings{}, nullptr, &out, nullptr));
    }
}

TEST(EncodeDxt, ConcurrentCallsGiveTheSameBytes) {
    const Image img = NaturalImage(64, 32, 9);
    const EncoderSettings s = Settings(kFormatDxt5, kQualityHigh);
    const std::vector<uint8_t> alone = Encode(&EncodeDxt, img, s).blocks;
    // Sized before the threads start and never resized while they run, so the references they hold
    // stay valid.
    std::vector<std::vector<uint8_t>> results(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own element; the picture and the settings are shared but only
    // read.
    for (auto& r : results) threads.emplace_back([&img, &s, &r] { r = Encode(&EncodeDxt, img, s).blocks; });
    // All threads must be joined before the results are read and before the locals they refer to
    // go away.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(alone, r);
}

TEST(EncodeDxt, BlockRowsOnAnyNumberOfThreadsGiveTheSameBytes) {
    // Gives 65 by 153 blocks. 153 rows divide evenly by neither 2 nor 7, so the threads cannot all
    // get equal shares.
    const Image img = NaturalImage(258, 610, 4);  // partial blocks at the right and bottom
    for (const int32_t format : kFormats) {
        for (const int32_t quality : kQualities) {
            SCOPED_TRACE("format " + std::to_string(format) + " quality " + std::to_string(quality));
            const EncoderSettings s = Settings(format, quality);
            const std::vector<uint8_t> alone = Encode(&EncodeDxt, img, s).blocks;
            for (const int threads : {2, 7}) {
                // Lives to the end of the loop body and so spans the Encode call; the output in
                // alone was made before any such object existed.
                platform::ImageThreads scope(threads);
                // Compares inside EXPECT_TRUE so that a failure does not print both buffers, which
                // hold 9945 * 16 = 159120 bytes each for DXT3 and DXT5.
                EXPECT_TRUE(Encode(&EncodeDxt, img, s).blocks == alone) << threads << " threads";
            }
        }
    }
}

}  // namespace
