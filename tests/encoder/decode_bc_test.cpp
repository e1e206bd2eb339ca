/*
 * Checks the block decoders against two references: values worked out by hand, and the Pillow
 * library. Hand-made BC7 and BC4 blocks are packed bit by bit and their decoded pixels compared
 * with fixed numbers, while a small BC5 level covers cropping and refused input. For Pillow,
 * blocks are wrapped in a DDS file, read by a Python child process and compared channel by channel
 * with our own result. Those tests skip themselves when no interpreter can import Pillow, so a run
 * without failures may not have compared anything with it.
 */
#include "encoder/decode_bc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "encoder/encode_bc.h"
#include "encoder_test_support.h"

namespace {

using bc::BcFormat;

// Fields appended from bit 0 up, as the block format lays them out.
struct FieldWriter {
    // Must start as zeros, because Put sets bits but never clears them.
    uint8_t bytes[16] = {};
    int at = 0;
    // Stores the low bits of value, least significant first, and drops the higher ones. There is
    // no check for room, so the fields of a block must not exceed 128 bits. For example, Put(1u <<
    // 6, 7) on an empty block makes byte 0 equal 0x40 and moves at to 7.
    void Put(unsigned value, int bits) {
        for (int i = 0; i < bits; ++i, ++at) {
            if (value >> i & 1) bytes[at >> 3] = static_cast<uint8_t>(bytes[at >> 3] | 1 << (at & 7));
        }
    }
};

struct PixelCheck {
    int pixel;
    uint8_t rgba[4];
};

FieldWriter Mode6Block() {
    FieldWriter w;
    w.Put(1u << 6, 7);
    for (unsigned v : {10u, 100u, 20u, 80u, 30u, 60u, 127u, 127u}) w.Put(v, 7);  // R0 R1 G0 G1 B0 B1 A0 A1
    // A p-bit becomes the lowest bit of every channel of its end, so R0 is 10 * 2 + 1 = 21 and R1
    // is 100 * 2 + 0 = 200.
    w.Put(1, 1), w.Put(0, 1);                                                     // p-bits
    // Pixel 0 is the anchor: the top bit of its index is implied zero and not stored. The fields
    // then total 7 + 56 + 2 + 63 = 128 bits.
    for (unsigned i = 0; i < 16; ++i) w.Put(i, i == 0 ? 3 : 4);                   // pixel i: index i
    return w;
}

FieldWriter Mode5RotatedBlock() {
    FieldWriter w;
    w.Put(1u << 5, 6);
    w.Put(1, 2);  // rotation: alpha and red swap places
    // Red, green and blue ends in pairs. Seven bits widen to eight by repeating the top bit at the
    // bottom, so 127 becomes 255 and 64 becomes 129.
    for (unsigned v : {0u, 127u, 64u, 64u, 0u, 0u}) w.Put(v, 7);
    w.Put(10, 8), w.Put(250, 8);
    for (unsigned i = 0; i < 16; ++i) w.Put(i % 4, i == 0 ? 1 : 2);  // colour indices
    // Pixel 0 has alpha index 1, which weighs the second end by 21 of 64: (43 * 10 + 21 * 250 +
    // 32) >> 6 = 89. The rotation then moves that 89 into red.
    for (unsigned i = 0; i < 16; ++i) w.Put(i == 0 ? 1 : 3, i == 0 ? 1 : 2);  // alpha indices
    return w;
}

FieldWriter Mode1PartitionedBlock() {
    FieldWriter w;
    w.Put(1u << 1, 2);
    w.Put(13, 6);  // top two rows subset 0, bottom two subset 1 (anchor pixel 15)
    for (unsigned v : {0u, 63u, 63u, 0u}) w.Put(v, 6);  // red: subset 0 ends, subset 1 ends
    for (int n = 0; n < 8; ++n) w.Put(0, 6);             // green and blue
    // Six bits and the p-bit make seven, which widen to eight. In subset 0 a 0 becomes 1 and then
    // 2; in subset 1 a 63 becomes 126 and then 253.
    w.Put(1, 1), w.Put(0, 1);                             // shared p-bits of subsets 0 and 1
    // Both subsets have an anchor, so pixels 0 and 15 store two bits instead of three. Pixel 15
    // has index 3, weight 27 of 64, giving red (37 * 253 + 27 * 0 + 32) >> 6 = 146.
    for (unsigned i = 0; i < 16; ++i) w.Put(i == 0 ? 0 : i == 15 ? 3 : 7, i == 0 || i == 15 ? 2 : 3);
    return w;
}

TEST(DecodeBc7, HandMadeBlocksOfTheirModes) {
    struct Case {
        const char* name;
        FieldWriter block;
        std::vector<PixelCheck> pixels;
    };
    const Case cases[] = {
        {"mode 6", Mode6Block(),
         {{0, {21, 41, 61, 255}}, {8, {116, 104, 92, 254}}, {15, {200, 160, 120, 254}}}},
        {"mode 5 rotated", Mode5RotatedBlock(),
         {{0, {89, 129, 0, 0}}, {1, {250, 129, 0, 84}}, {15, {250, 129, 0, 255}}}},
        {"mode 1 partition 13", Mode1PartitionedBlock(),
         {{0, {2, 2, 2, 255}}, {1, {255, 2, 2, 255}}, {8, {0, 0, 0, 255}}, {15, {146, 0, 0, 255}}}},
    };
    for (const Case& c : cases) {
        // A wrong field width in a builder would shift every later field, so the total is checked
        // before the decoder is judged.
        ASSERT_EQ(128, c.block.at) << c.name;
        uint8_t rgba[64];
        bc::DecodeBc7Block(c.block.bytes, rgba);
        for (const PixelCheck& p : c.pixels) {
            for (int ch = 0; ch < 4; ++ch) {
                EXPECT_EQ(p.rgba[ch], rgba[4 * p.pixel + ch]) << c.name << " pixel " << p.pixel << " channel " << ch;
            }
        }
    }
    const uint8_t reserved[16] = {};
    uint8_t rgba[64];
    // The non-zero fill proves that the decoder itself writes the zeros for a block with no mode
    // bit set.
    std::memset(rgba, 7, sizeof rgba);
    bc::DecodeBc7Block(reserved, rgba);
    for (uint8_t v : rgba) ASSERT_EQ(0, v) << "reserved mode";
}

TEST(DecodeBc4, BothInterpolationModes) {
    // Pixel i takes index i % 8; the indices sit 3 bits each from byte 2 up.
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= static_cast<uint64_t>(i % 8) << (3 * i);
    uint8_t block[8];
    for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
    struct Case {
        uint8_t a0, a1, palette[8];
    };
    // The order of the two ends picks the mode: first greater than second gives eight values,
    // otherwise six. Interpolated values are cut, not rounded: (6 * 200 + 100) / 7 = 185.7 is
    // expected as 185.
    const Case cases[] = {
        {200, 100, {200, 100, 185, 171, 157, 142, 128, 114}},  // eight values
        {50, 150, {50, 150, 70, 90, 110, 130, 0, 255}},        // six values plus 0 and 255
    };
    for (const Case& c : cases) {
        block[0] = c.a0, block[1] = c.a1;
        uint8_t values[16];
        bc::DecodeBc4Block(block, values);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(c.palette[i % 8], values[i]) << int(c.a0) << " pixel " << i;
    }
}

TEST(DecodeBcLevel, CropsEdgeBlocksAndRefusesShortInput) {
    // A 5x3 BC5 level of two blocks: the left one all (10, 20), the right one all (30, 40).
    std::vector<uint8_t> blocks(32, 0);
    const uint8_t ends[4] = {10, 20, 30, 40};
    // A BC5 block is two 8-byte halves, red then green. Equal ends with all indices zero give one
    // value throughout a half, so b = 2 fills the right block's red with 30.
    for (int b = 0; b < 4; ++b) blocks[8 * b] = blocks[8 * b + 1] = ends[b];
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(bc::DecodeBcLevel(blocks, 5, 3, BcFormat::kBc5, &rgba));
    ASSERT_EQ(5u * 3 * 4, rgba.size());
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            const uint8_t* p = &rgba[(y * 5 + x) * 4];
            EXPECT_EQ(x < 4 ? 10 : 30, p[0]) << x << "," << y;
            EXPECT_EQ(x < 4 ? 20 : 40, p[1]) << x << "," << y;
            EXPECT_EQ(0, p[2]);
            EXPECT_EQ(255, p[3]);
        }
    }
    // One byte less than the two 16-byte blocks that a 5x3 level needs.
    EXPECT_FALSE(bc::DecodeBcLevel(std::span(blocks).first(31), 5, 3, BcFormat::kBc5, &rgba));
    // Nine pixels across take three blocks, 48 bytes, and only 32 are given.
    EXPECT_FALSE(bc::DecodeBcLevel(blocks, 9, 3, BcFormat::kBc7, &rgba));
}

// --- Pillow, an independent decoder, reads our blocks as we do ---

std::string PillowPython() {
    // The first interpreter that imports PIL with exit status 0 wins; an empty result tells the
    // callers to skip.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string probe = std::string(python) + " -c 'import PIL' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return python;
    }
    return "";
}

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A one-level DDS file: BC5 and BC7 behind a DX10 header, BC4 under its ATI1 code (the form
// Debian's Pillow reads).
std::vector<uint8_t> DdsFile(std::span<const uint8_t> blocks, int32_t w, int32_t h, BcFormat format) {
    std::vector<uint8_t> f = {'D', 'D', 'S', ' '};
    // The header is 124 bytes after the four-byte magic, so blocks start at byte 128, or at 148
    // when the 20-byte DX10 extension follows. Every field sits at a fixed place, so adding or
    // dropping one PutLe32 would shift all that come after.
    PutLe32(&f, 124);
    PutLe32(&f, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
    PutLe32(&f, static_cast<uint32_t>(h));
    PutLe32(&f, static_cast<uint32_t>(w));
    PutLe32(&f, static_cast<uint32_t>(blocks.size()));
    PutLe32(&f, 0), PutLe32(&f, 1);
    for (int i = 0; i < 11; ++i) PutLe32(&f, 0);
    PutLe32(&f, 32), PutLe32(&f, 0x4);  // pixel format: a four-character code
    const char* code = format == BcFormat::kBc4 ? "ATI1" : "DX10";
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(code[i]));
    for (int i = 0; i < 5; ++i) PutLe32(&f, 0);
    PutLe32(&f, 0x1000);
    for (int i = 0; i < 4; ++i) PutLe32(&f, 0);
    if (format != BcFormat::kBc4) {
        PutLe32(&f, format == BcFormat::kBc5 ? 83 : 98);  // BC5_UNORM, BC7_UNORM
        PutLe32(&f, 3), PutLe32(&f, 0), PutLe32(&f, 1), PutLe32(&f, 0);
    }
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

// Pillow's pixels of a DDS file, as RGBA (a one-channel image in red, green 0).
bool PillowDecode(const std::string& python, const std::vector<uint8_t>& dds, size_t pixels,
                  std::vector<uint8_t>* rgba, std::string* why) {
    // The seed and the address of the output vector keep calls from sharing a directory within a
    // process when their vectors are alive together.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tk_bc_pillow_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                      std::to_string(reinterpret_cast<uintptr_t>(rgba)));
    std::filesystem::create_directories(dir);
    const auto in = dir / "level.dds", out = dir / "pixels.raw";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the child process opens the file.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(dds.data()), static_cast<std::streamsize>(dds.size()));
    // A plain convert from mode L would copy the one channel into green and blue as well; the
    // merge keeps it in red alone.
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
        "if im.mode == 'L': im = Image.merge('RGBA', (im, Image.new('L', im.size, 0), Image.new('L', im.size, 0), Image.new('L', im.size, 255)))\n"
        "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())\n";
    std::ofstream(dir / "read.py") << script;
    const std::string command = python + " " + (dir / "read.py").string() + " " + in.string() + " " + out.string() + " 2>" +
                                (dir / "err.txt").string();
    const int status = std::system(command.c_str());
    std::ifstream raw(out, std::ios::binary);
    // If the script failed before writing, the stream does not open and this leaves rgba empty,
    // which the size check below turns into false.
    rgba->assign(std::istreambuf_iterator<char>(raw), {});
    std::ifstream err(dir / "err.txt");
    why->assign(std::istreambuf_iterator<char>(err), {});
    std::filesystem::remove_all(dir);
    return status == 0 && rgba->size() == pixels * 4;
}

// Pillow gives BC5 blue as 0 or 255 by version and BC4 only one channel: compare what both hold.
void ExpectSamePixels(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& pillow, BcFormat format,
                      const std::string& label) {
    const int channels = format == BcFormat::kBc4 ? 1 : format == BcFormat::kBc5 ? 2 : 4;
    size_t mismatches = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        // Indexing pillow by ours relies on equal lengths, which the size check in PillowDecode
        // secures for callers that pass the right pixel count.
        if (static_cast<int>(i % 4) >= channels || ours[i] == pillow[i]) continue;
        // Only the first five differences are printed in full; the total is reported after the
        // loop.
        if (++mismatches <= 5) {
            ADD_FAILURE() << label << ": pixel " << i / 4 << " channel " << i % 4 << " ours " << int(ours[i]) << " Pillow "
                          << int(pillow[i]);
        }
    }
    EXPECT_EQ(0u, mismatches) << label;
}

TEST(DecodeBc7, PillowReadsRandomBlocksOfEveryModeAsWeDo) {
    const std::string python = PillowPython();
    if (python.empty()) GTEST_SKIP() << "Pillow is not installed (Debian: apt-get install python3-pil)";
    // 64 x 64 pixels: 256 blocks, 32 of each mode, random fields (every partition, rotation, p-bit).
    std::mt19937 rng(5);
    std::vector<uint8_t> blocks(256 * 16);
    for (size_t b = 0; b < 256; ++b) {
        for (int i = 0; i < 16; ++i) blocks[16 * b + i] = static_cast<uint8_t>(rng());
        const int mode = static_cast<int>(b % 8);
        // Mode m is written as m zero bits and then a one. For mode 3 the mask clears the low four
        // bits and 8 is set, leaving the other bits random.
        blocks[16 * b] = static_cast<uint8_t>((blocks[16 * b] & ~((2u << mode) - 1)) | (1u << mode));
    }
    std::vector<uint8_t> ours, pillow;
    ASSERT_TRUE(bc::DecodeBcLevel(blocks, 64, 64, BcFormat::kBc7, &ours));
    std::string why;
    ASSERT_TRUE(PillowDecode(python, DdsFile(blocks, 64, 64, BcFormat::kBc7), 64 * 64, &pillow, &why)) << why;
    ExpectSamePixels(ours, pillow, BcFormat::kBc7, "random BC7 blocks");
}

TEST(EncodeBc, PillowReadsOurLevelsAsOurDecoderDoes) {
    const std::string python = PillowPython();
    if (python.empty()) GTEST_SKIP() << "Pillow is not installed (Debian: apt-get install python3-pil)";
    const enctest::Image img = enctest::NaturalImage(64, 48, 3);
    // The random blocks above are all BC7, so BC4 and BC5 meet Pillow here, with blocks from our
    // encoder.
    for (BcFormat format : {BcFormat::kBc4, BcFormat::kBc5, BcFormat::kBc7}) {
        for (bc::BcQuality quality : {bc::BcQuality::kHigh, bc::BcQuality::kLow}) {
            const std::string label = "format " + std::to_string(static_cast<int>(format)) + " quality " +
                                      std::to_string(static_cast<int>(quality));
            std::vector<uint8_t> blocks(bc::BcLevelBytes(64, 48, format));
            ASSERT_TRUE(bc::EncodeBc(img.pixels, 64, 48, 64 * 4, format, quality, blocks)) << label;
            std::vector<uint8_t> ours, pillow;
            ASSERT_TRUE(bc::DecodeBcLevel(blocks, 64, 48, format, &ours));
            std::string why;
            ASSERT_TRUE(PillowDecode(python, DdsFile(blocks, 64, 48, format), 64 * 48, &pillow, &why)) << label << why;
            ExpectSamePixels(ours, pillow, format, label);
        }
    }
}

}  // namespace
