// Softimage PIC reading: both packet encodings, alpha packets, runs at line ends, and every refusal
// with its message.
#include "image/pic.h"

#include <IL/il.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/tex_image.h"
#include "tests/image/image_test_support.h"

namespace {

using imagetest::CapturedStdout;
using imagetest::ImageTest;
using testsupport::TempDir;

// High byte first, for values up to 65535: 259 becomes 01 03.
std::string Be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// Builds the 104 bytes that come before the first packet: 4 magic, 4 version, 80 comment, 4 id, 4
// size, 4 aspect ratio, 4 fields and pad. The defaults give a valid header; the refusal cases
// override the magic or the id, and cut the result short by byte count.
std::string Header(uint32_t width, uint32_t height, uint32_t magic = 0x5380F634,
                   const char* id = "PICT") {
    std::string h;
    h += Be16(magic >> 16) + Be16(magic & 0xFFFF);
    // The explicit length keeps the zero bytes; without it the string would end after 3F 80 and
    // shift all that follows.
    h += std::string("\x3F\x80\x00\x00", 4);  // version 1.0
    h += std::string(80, 'c');                // comment
    // Copies exactly four characters, so id must have at least four.
    h += std::string(id, 4);
    h += Be16(width) + Be16(height);
    h += std::string("\x3F\x80\x00\x00", 4);  // aspect ratio
    h += Be16(3) + Be16(0);                   // fields, pad
    return h;
}

constexpr char RLE = 2, PLAIN = 0;

// A four-byte channel description. The cases use mask 0xE0 for colour and 0x10 for alpha, and set
// chained when another packet description follows.
std::string Packet(bool chained, int size, char type, int channels) {
    return {static_cast<char>(chained), static_cast<char>(size), type, static_cast<char>(channels)};
}

// Taking ints lets callers write bytes above 127, such as 255, without a narrowing error; each
// value is cut to its low 8 bits.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

using PixelFn = std::function<std::vector<int>(int x, int y)>;  // expected R, G, B, A

// Holds a complete file as bytes and a formula for the picture it must give, so the expected
// pixels do not come from the decoder.
struct DecodeCase {
    const char* name;
    int width, height;
    std::string file;
    PixelFn expected;
    int32_t alpha;
};

void PrintTo(const DecodeCase& row, std::ostream* os) { *os << row.name; }

// A plain RGB line of width pixels from a function of x.
std::string PlainLine(int width, const std::function<std::string(int)>& pixel) {
    std::string s;
    for (int x = 0; x < width; ++x) s += pixel(x);
    return s;
}

std::string Rgb(int r, int g, int b) { return Bytes({r, g, b}); }

// In run-length data a count byte n below 128 announces n + 1 literal pixels, and one above 128
// repeats a single pixel n - 127 times. Exactly 128 is followed by a 16-bit count, high byte
// first, and then the pixel to repeat. So 7 means eight literals, 131 four equal pixels, and 128,
// 1, 0 a run of 256.
std::vector<DecodeCase> DecodeCases() {
    std::vector<DecodeCase> rows;
    {
        std::string data;
        // With 64 columns and rows, x * 4 and y * 4 stop at 252 and fit a byte. Each pixel has its
        // own colour, so swapped axes or a shifted line are noticed.
        for (int y = 0; y < 64; ++y) data += PlainLine(64, [y](int x) { return Rgb(x * 4, y * 4, x ^ y); });
        rows.push_back({"plain64x64", 64, 64, Header(64, 64) + Packet(false, 8, PLAIN, 0xE0) + data,
                        [](int x, int y) { return std::vector<int>{x * 4, y * 4, x ^ y, 255}; }, ALPHAFORMAT_NONE});
    }
    {
        // count 128 with a 16-bit count of 64: one pixel fills the line.
        std::string data;
        // Red carries the line number, so a line stored in the wrong row is noticed.
        for (int y = 0; y < 64; ++y) data += Bytes({128, 0, 64}) + Rgb(y, 100, 200);
        rows.push_back({"longRunFillsLine", 64, 64, Header(64, 64) + Packet(false, 8, RLE, 0xE0) + data,
                        [](int, int y) { return std::vector<int>{y, 100, 200, 255}; }, ALPHAFORMAT_NONE});
    }
    {
        // 255: 128 equal pixels; 129: 2; 127: 128 literals; 0: one literal. Width 259 per line.
        std::string literals;
        for (int i = 0; i < 128; ++i) literals += Rgb(i, 1, 2);
        // The pieces cover 128 + 2 + 128 + 1 = 259 pixels. The literals start at x = 130, which is
        // why the expected red there is x - 130.
        const std::string line = Bytes({255}) + Rgb(9, 8, 7) + Bytes({129}) + Rgb(6, 5, 4) + Bytes({127}) +
                                 literals + Bytes({0}) + Rgb(3, 3, 3);
        // The second, identical line decodes only if the first one consumed exactly its own bytes.
        rows.push_back({"runKinds", 259, 2, Header(259, 2) + Packet(false, 8, RLE, 0xE0) + line + line,
                        [](int x, int) {
                            if (x < 128) return std::vector<int>{9, 8, 7, 255};
                            if (x < 130) return std::vector<int>{6, 5, 4, 255};
                            if (x < 258) return std::vector<int>{x - 130, 1, 2, 255};
                            return std::vector<int>{3, 3, 3, 255};
                        },
                        ALPHAFORMAT_NONE});
    }
    {
        // Plain colour, run-length alpha that is 255 everywhere: still graded alpha.
        std::string data;
        // Colour and alpha alternate line by line: five plain pixels, then 132, 255, which is a
        // run of 132 - 127 = 5 alpha values.
        for (int y = 0; y < 4; ++y) data += PlainLine(5, [y](int x) { return Rgb(x, y, 7); }) + Bytes({132, 255});
        rows.push_back({"plainColourRleAlpha", 5, 4,
                        Header(5, 4) + Packet(true, 8, PLAIN, 0xE0) + Packet(false, 8, RLE, 0x10) + data,
                        [](int x, int y) { return std::vector<int>{x, y, 7, 255}; }, ALPHAFORMAT_8BIT});
    }
    {
        // Run-length colour, plain alpha; the alpha packet's mask is not looked at.
        std::string data;
        for (int y = 0; y < 3; ++y) data += Bytes({130}) + Rgb(50, 60, 70) + Bytes({y * 10, y * 10 + 1, y * 10 + 2});
        rows.push_back({"rleColourPlainAlpha", 3, 3,
                        Header(3, 3) + Packet(true, 8, RLE, 0xE0) + Packet(false, 8, PLAIN, 0x80) + data,
                        [](int x, int y) { return std::vector<int>{50, 60, 70, y * 10 + x}; }, ALPHAFORMAT_8BIT});
    }
    {
        // Width 6: a run of 9 and a literal run of 8 reach past the line end; the rest is dropped
        // and every line starts with its own count byte.
        std::string line0 = Bytes({136}) + Rgb(1, 2, 3);
        // Eight literals follow, of which x = 6 and x = 7 are dropped. Their six bytes still have
        // to be consumed, or line2 would be read from the wrong place.
        std::string line1 = Bytes({7});
        for (int i = 0; i < 8; ++i) line1 += Rgb(i, i, i);
        std::string line2 = Bytes({128, 0x01, 0x00}) + Rgb(4, 5, 6);  // a run of 256
        rows.push_back({"runsPastLineEnd", 6, 3,
                        Header(6, 3) + Packet(false, 8, RLE, 0xE0) + line0 + line1 + line2,
                        [](int x, int y) {
                            if (y == 0) return std::vector<int>{1, 2, 3, 255};
                            if (y == 1) return std::vector<int>{x, x, x, 255};
                            return std::vector<int>{4, 5, 6, 255};
                        },
                        ALPHAFORMAT_NONE});
    }
    {
        // Width 6 in mixed runs without alpha, lines of different make-up.
        const std::string a = Bytes({1}) + Rgb(10, 0, 0) + Rgb(20, 0, 0) + Bytes({131}) + Rgb(30, 0, 0);
        // The long form also serves short runs: 128, 0, 2 repeats green 40 twice. The count 3 then
        // brings four literals, 41 to 44, which the formula gives as 39 + x from x = 2 on.
        const std::string b = Bytes({128, 0, 2}) + Rgb(0, 40, 0) + Bytes({3}) + Rgb(0, 41, 0) + Rgb(0, 42, 0) +
                              Rgb(0, 43, 0) + Rgb(0, 44, 0);
        rows.push_back({"width6Mixed", 6, 2, Header(6, 2) + Packet(false, 8, RLE, 0xE0) + a + b,
                        [](int x, int y) {
                            if (y == 0) return std::vector<int>{x == 0 ? 10 : x == 1 ? 20 : 30, 0, 0, 255};
                            return std::vector<int>{0, x < 2 ? 40 : 39 + x, 0, 255};
                        },
                        ALPHAFORMAT_NONE});
    }
    {
        // Zero-length long runs produce nothing; any type but 2 is plain; trailing bytes ignored.
        const std::string zero = Bytes({128, 0, 0}) + Rgb(99, 99, 99) + Bytes({129}) + Rgb(1, 1, 1);
        // The empty run still carries its pixel. If 99, 99, 99 were left unread, the first 99
        // would be taken for a count.
        rows.push_back({"zeroRunAndTrailingBytes", 2, 1,
                        Header(2, 1) + Packet(false, 8, RLE, 0xE0) + zero + std::string(100, '\x55'),
                        [](int, int) { return std::vector<int>{1, 1, 1, 255}; }, ALPHAFORMAT_NONE});
        // The first red is 130 on purpose: read as run-length data it would be a count of three,
        // and the picture would come out as 1, 2, 3.
        rows.push_back({"otherTypeIsPlain", 2, 1,
                        Header(2, 1) + Packet(false, 8, 5, 0xE0) + Rgb(130, 1, 2) + Rgb(3, 4, 5),
                        [](int x, int) { return x ? std::vector<int>{3, 4, 5, 255} : std::vector<int>{130, 1, 2, 255}; },
                        ALPHAFORMAT_NONE});
    }
    return rows;
}

class PicDecodeTest : public ImageTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(PicDecodeTest, DecodesEveryPixel) {
    const DecodeCase& row = GetParam();
    TempDir dir;
    const std::string path = dir / "p.pic";
    testsupport::WriteFile(path, row.file);
    TexImage image;
    bool loaded = false;
    // A successful load must print nothing. The lambda sets loaded by reference, so the result is
    // still there for the check after the capture ends.
    EXPECT_EQ(CapturedStdout([&] { loaded = Pic::Load(path.c_str(), image); }), "");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(image.alphaFormat, row.alpha);
    ASSERT_EQ(image.Width(), row.width);
    ASSERT_EQ(image.Height(), row.height);
    // The store has four bytes per pixel even when the file has no alpha packet; those cases
    // expect 255 in the fourth.
    const uint8_t* store = image.LockRGBA();
    int wrong = 0;
    for (int y = 0; y < row.height; ++y) {
        for (int x = 0; x < row.width; ++x) {
            const std::vector<int> want = row.expected(x, y);
            const uint8_t* p = store + (static_cast<size_t>(y) * row.width + x) * 4;
            for (int c = 0; c < 4; ++c) {
                // The && raises the count only for a mismatch, and the old value is tested, so the
                // first five are described and the rest only counted. Seven wrong channels give
                // five messages and a final count of 7.
                if (p[c] != want[c] && wrong++ < 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << int{p[c]}
                                  << " instead of " << want[c];
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(imagetest::HookTexts().empty());
}

// The case names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, PicDecodeTest, ::testing::ValuesIn(DecodeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The message must equal the entire standard output of the load, not just a part of it.
struct RefusalCase {
    const char* name;
    std::string file;
    const char* message;
};

void PrintTo(const RefusalCase& row, std::ostream* os) { *os << row.name; }

std::vector<RefusalCase> RefusalCases() {
    const std::string rgb = Packet(false, 8, PLAIN, 0xE0);
    const std::string plain2x2 = Repeat(Rgb(1, 2, 3), 4);
    // A complete 4 x 2 file, one run of 131 - 127 = 4 pixels per line; cutting its last byte
    // leaves the second run without its blue.
    const std::string fullRle = Header(4, 2) + Packet(false, 8, RLE, 0xE0) + Repeat(Bytes({131}) + Rgb(5, 5, 5), 2);
    // Most rows break one thing in an otherwise valid file. wrongIdShortFile also lacks a packet,
    // yet expects the id message, so the id must be judged before the missing packet.
    // lastLineShortPlain keeps 11 of the 12 pixel bytes, and alphaLineShort has one alpha byte for
    // two pixels. storeOver4GB would need 65535 x 65535 x 4, about 17 GB. In linesCannotFit each
    // run is 117 x 256 + 48 = 30000 pixels, one full line, so 33 runs fill only 33 lines.
    return {
        // name                  file                                                     message
        {"empty", "", "Unexpected EOF"},
        {"fiftyBytes", Header(2, 2).substr(0, 50), "Unexpected EOF"},
        {"shortHeader", Header(2, 2).substr(0, 103), "Unexpected EOF"},
        {"wrongMagic", Header(2, 2, 0x5380F635) + rgb + plain2x2, "Not a valid pic file"},
        {"wrongId", Header(2, 2, 0x5380F634, "PICX") + rgb + plain2x2, "Not a valid pic file"},
        {"wrongIdShortFile", Header(2, 2, 0x5380F634, "PICX"), "Not a valid pic file"},
        {"noPacket", Header(2, 2), "Unexpected EOF"},
        {"partPacket", Header(2, 2) + rgb.substr(0, 3), "Unexpected EOF"},
        {"colourAndAlphaInOne", Header(2, 2) + Packet(false, 8, PLAIN, 0xF0) + plain2x2, "Unsupported pic format"},
        {"sixteenBitChannels", Header(2, 2) + Packet(false, 16, PLAIN, 0xE0) + plain2x2 + plain2x2,
         "Unsupported pic format"},
        {"chainedWithoutSecond", Header(2, 2) + Packet(true, 8, PLAIN, 0xE0), "Unexpected EOF"},
        {"chainedPartSecond", Header(2, 2) + Packet(true, 8, PLAIN, 0xE0) + Bytes({0, 8}), "Unexpected EOF"},
        {"sixteenBitAlpha", Header(2, 2) + Packet(true, 8, PLAIN, 0xE0) + Packet(false, 16, PLAIN, 0x10) +
                                plain2x2 + std::string(8, '\0'),
         "Unsupported pic format"},
        {"threePackets", Header(2, 2) + Packet(true, 8, PLAIN, 0xE0) + Packet(true, 8, PLAIN, 0x10) +
                             Packet(false, 8, PLAIN, 0x10) + plain2x2 + std::string(8, '\0'),
         "Unsupported pic format"},
        {"lastLineShortPlain", Header(2, 2) + rgb + plain2x2.substr(0, 11), "Unexpected EOF"},
        {"lastLineShortRle", fullRle.substr(0, fullRle.size() - 1), "Unexpected EOF"},
        {"alphaLineShort", Header(2, 1) + Packet(true, 8, PLAIN, 0xE0) + Packet(false, 8, PLAIN, 0x10) +
                               Rgb(1, 1, 1) + Rgb(2, 2, 2) + Bytes({9}),
         "Unexpected EOF"},
        {"zeroWidth", Header(0, 2) + rgb, "Unsupported pic format"},
        {"zeroHeight", Header(2, 0) + rgb + plain2x2, "Unsupported pic format"},
        {"storeOver4GB", Header(65535, 65535) + Packet(false, 8, RLE, 0xE0) + Repeat(Bytes({128, 255, 255, 1, 2, 3}), 8),
         "Unsupported pic format"},
        // 30000 x 30000 would need 3.6 GB of pixels; 200 bytes of runs cannot cover 30000 lines.
        {"linesCannotFit", Header(30000, 30000) + Packet(false, 8, RLE, 0xE0) + Repeat(Bytes({128, 117, 48, 1, 2, 3}), 33),
         "Unexpected EOF"},
    };
}

class PicRefusalTest : public ImageTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PicRefusalTest, FailsWithItsMessage) {
    const RefusalCase& row = GetParam();
    TempDir dir;
    const std::string path = dir / "bad.pic";
    testsupport::WriteFile(path, row.file);
    TexImage image;
    // Starts as true, so the later check passes only if the load really returned false.
    bool loaded = true;
    EXPECT_EQ(CapturedStdout([&] { loaded = Pic::Load(path.c_str(), image); }), row.message);
    EXPECT_FALSE(loaded);
}

INSTANTIATE_TEST_SUITE_P(Rows, PicRefusalTest, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// No file is written, so opening fails. The space in the name shows that the path is printed whole
// between the brackets.
TEST_F(ImageTest, PicMissingFileNamesThePath) {
    TempDir dir;
    const std::string path = dir / "no such.pic";
    TexImage image;
    bool loaded = true;
    EXPECT_EQ(CapturedStdout([&] { loaded = Pic::Load(path.c_str(), image); }), "Error opening [" + path + "]");
    EXPECT_FALSE(loaded);
}

// The file does not exist, so the path reaches the error message. Used as a printf format, %s and
// %n would be taken as conversions; the text must show them unchanged.
TEST_F(ImageTest, PicPathWithPercentSignsIsPrintedAsItIs) {
    TempDir dir;
    const std::string path = dir / "100%s%n.pic";
    TexImage image;
    EXPECT_EQ(CapturedStdout([&] { Pic::Load(path.c_str(), image); }), "Error opening [" + path + "]");
}

}  // namespace
