// The direct PNG decode gives what the image library's own decoder and the load's conversion gave:
// every colour type and depth it takes, each row filter at each pixel width, files it leaves to the
// library, damaged files, and real files (the examples, the fixtures, and the folder named by
// TEXKILN_PNG_FOLDER when it is set, e.g. a corpus).
#include <IL/il.h>
#include <IL/ilu.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/png_decode.h"
#include "image/tex_image.h"
#include "tests/image/image_test_support.h"

namespace {

using imagetest::HookTexts;
using imagetest::ImageTest;
using testsupport::TempDir;

struct Loaded {
    bool ok = false;
    int bpp = 0, format = 0, width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<std::string> texts;
};

Loaded Current(bool ok) {
    Loaded l;
    l.ok = ok;
    l.texts = HookTexts();
    HookTexts().clear();
    if (!ok) return l;
    l.bpp = ilGetInteger(IL_IMAGE_BPP);
    l.format = ilGetInteger(IL_IMAGE_FORMAT);
    l.width = ilGetInteger(IL_IMAGE_WIDTH);
    l.height = ilGetInteger(IL_IMAGE_HEIGHT);
    const uint8_t* data = ilGetData();
    l.pixels.assign(data, data + static_cast<size_t>(l.width) * l.height * l.bpp);
    return l;
}

// The file through TexImage::Load, as a run loads it.
Loaded ThroughLoad(const std::string& path) {
    TexImage image;
    const bool ok = image.Load(path.c_str());
    image.Bind();
    return Current(ok);
}

// The same bytes through the library's own PNG decoder and the conversions Load makes of its result.
Loaded ThroughLibrary(const std::string& bytes) {
    TexImage image;
    image.Bind();
    bool ok = ilLoadL(IL_PNG, bytes.data(), static_cast<ILuint>(bytes.size())) == IL_TRUE;
    while (ilGetError() != IL_NO_ERROR) {
    }
    if (ok && ilGetInteger(IL_IMAGE_FORMAT) == IL_COLOUR_INDEX) {
        // Colour indices past the map are refused by the load.
        const int colours = ilGetInteger(IL_PALETTE_NUM_COLS);
        const uint8_t* data = ilGetData();
        const size_t n = static_cast<size_t>(ilGetInteger(IL_IMAGE_WIDTH)) * ilGetInteger(IL_IMAGE_HEIGHT);
        for (size_t i = 0; i < n && colours < 256; ++i) ok = ok && data[i] < colours;
    }
    ILinfo info{};
    if (ok) iluGetImageInfo(&info);
    if (ok && info.Bpp == 3) {  // channels, whatever their width, as Load reads it
        if (ilGetInteger(IL_IMAGE_FORMAT) != IL_RGB || ilGetInteger(IL_IMAGE_TYPE) != IL_UNSIGNED_BYTE) {
            ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE);
        }
    } else if (ok && (ilGetInteger(IL_IMAGE_FORMAT) != IL_RGBA || ilGetInteger(IL_IMAGE_TYPE) != IL_UNSIGNED_BYTE)) {
        ilConvertImage(IL_RGBA, IL_UNSIGNED_BYTE);
    }
    HookTexts().clear();
    return Current(ok);
}

bool TakenDirectly(const std::string& bytes) {
    DirectPng png;
    return png.Read({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

void ExpectSameAsLibrary(const std::string& path, const std::string& bytes) {
    const Loaded want = ThroughLibrary(bytes);
    const Loaded got = ThroughLoad(path);
    ASSERT_EQ(got.ok, want.ok) << path;
    if (!want.ok) return;
    EXPECT_TRUE(got.texts.empty()) << path << ": " << got.texts[0];
    ASSERT_EQ(got.bpp, want.bpp) << path;
    EXPECT_EQ(got.format, want.format) << path;
    ASSERT_EQ(got.width, want.width) << path;
    ASSERT_EQ(got.height, want.height) << path;
    EXPECT_TRUE(got.pixels == want.pixels) << path << ": pixels differ";
}

// A PNG file written here, so that every filter, depth and chunk order can be chosen.
struct PngSpec {
    const char* name;
    uint32_t width, height;
    uint8_t depth, colour;
    int paletteSize = 0;  // PLTE entries
    int transparent = 0;  // tRNS entries
    bool interlaced = false;
    bool gamma = false;
    size_t dataChunk = 1 << 16;  // IDAT length at most
    int badFilterRow = -1;       // a row whose filter byte is 5
    int indexPastPalette = -1;   // a row whose first index is the palette size
    bool trailingData = false;   // bytes after the compressed stream
    bool shortData = false;      // a row short
    bool takenDirectly = true;
};

void PrintTo(const PngSpec& spec, std::ostream* os) { *os << spec.name; }

void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void PutChunk(std::string& out, const char* type, const std::string& body) {
    Put32(out, static_cast<uint32_t>(body.size()));
    const std::string typed = std::string(type, 4) + body;
    out += typed;
    Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

std::string PngBytes(const PngSpec& s) {
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    const size_t bits = static_cast<size_t>(channels[s.colour]) * s.depth;
    const size_t rowBytes = (s.width * bits + 7) / 8, bpp = std::max<size_t>(1, bits / 8);
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<uint8_t>(seed >> 16); };
    std::string raw;
    std::vector<uint8_t> prev(rowBytes, 0), row(rowBytes);
    const uint32_t rows = s.shortData ? s.height - 1 : s.height;
    for (uint32_t y = 0; y < rows; ++y) {
        for (size_t i = 0; i < rowBytes; ++i) {
            // Smooth bands with noise, so that every filter meets both small and large differences.
            row[i] = static_cast<uint8_t>((i * 7 + y * 3) / 5 + (next() & 0x1F));
        }
        if (s.colour == 3) {
            // Indices inside the palette, one past it where asked.
            const unsigned perByte = 8 / s.depth, mask = (1u << s.depth) - 1;
            for (uint32_t x = 0; x < s.width; ++x) {
                unsigned index = (next() % s.paletteSize) & mask;
                if (static_cast<int>(y) == s.indexPastPalette && x == 0) index = static_cast<unsigned>(s.paletteSize);
                const unsigned shift = 8 - s.depth * (x % perByte + 1);
                uint8_t& byte = row[x / perByte];
                if (x % perByte == 0) byte = 0;
                byte = static_cast<uint8_t>(byte | (index << shift));
            }
        }
        const uint8_t filter = static_cast<int>(y) == s.badFilterRow ? 5 : static_cast<uint8_t>(y % 5);
        raw += static_cast<char>(filter);
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            const int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? Paeth(a, b, c) : 0;
            raw += static_cast<char>(row[i] - predicted);
        }
        prev = row;
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    packed.resize(size);
    if (s.trailingData) packed += "xy";

    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    Put32(header, s.width);
    Put32(header, s.height);
    header += static_cast<char>(s.depth);
    header += static_cast<char>(s.colour);
    header += std::string(2, '\0');
    header += static_cast<char>(s.interlaced ? 1 : 0);
    PutChunk(out, "IHDR", header);
    if (s.gamma) PutChunk(out, "gAMA", std::string("\0\0\xB1\x8F", 4));
    if (s.paletteSize > 0) {
        std::string palette;
        for (int i = 0; i < 3 * s.paletteSize; ++i) palette += static_cast<char>(next());
        PutChunk(out, "PLTE", palette);
    }
    if (s.transparent > 0) {
        std::string alpha;
        for (int i = 0; i < s.transparent; ++i) alpha += static_cast<char>(i % 3 == 0 ? 0 : next());
        PutChunk(out, "tRNS", alpha);
    }
    for (size_t at = 0; at < packed.size(); at += s.dataChunk) PutChunk(out, "IDAT", packed.substr(at, s.dataChunk));
    PutChunk(out, "IEND", "");
    return out;
}

const PngSpec kSpecs[] = {
    {"rgb", 37, 23, 8, 2},
    {"rgb_many_chunks", 64, 40, 8, 2, 0, 0, false, false, 100},
    {"rgba", 33, 21, 8, 6},
    {"rgba_one_column", 1, 30, 8, 6},
    {"grey", 29, 17, 8, 0},
    {"grey_alpha", 31, 19, 8, 4},
    {"palette8", 35, 20, 8, 3, 200},
    {"palette8_full", 35, 20, 8, 3, 256, 256},
    {"palette8_alpha", 35, 20, 8, 3, 180, 90},
    {"palette4", 27, 18, 4, 3, 16},
    {"palette4_alpha", 27, 18, 4, 3, 12, 5},
    {"palette2", 13, 9, 2, 3, 4, 4},
    {"palette1", 70, 9, 1, 3, 2},
    {"rgb16", 20, 10, 16, 2, 0, 0, false, false, 1 << 16, -1, -1, false, false, false},
    {"grey4", 20, 10, 4, 0, 0, 0, false, false, 1 << 16, -1, -1, false, false, false},
    {"interlaced", 20, 10, 8, 6, 0, 0, true, false, 1 << 16, -1, -1, false, false, false},
    {"gamma", 20, 10, 8, 2, 0, 0, false, true, 1 << 16, -1, -1, false, false, false},
    // Damaged: read directly, then left to the library, which judges them as before.
    {"bad_filter", 20, 10, 8, 2, 0, 0, false, false, 1 << 16, 4, -1, false, false, true},
    {"index_past_palette", 20, 10, 8, 3, 100, 0, false, false, 1 << 16, -1, 6, false, false, true},
    // Not read directly.
    {"trailing_data", 20, 10, 8, 6, 0, 0, false, false, 1 << 16, -1, -1, true, false, false},
    {"short_data", 20, 10, 8, 6, 0, 0, false, false, 1 << 16, -1, -1, false, true, false},
};

class DirectPngTest : public ImageTest, public ::testing::WithParamInterface<PngSpec> {};

TEST_P(DirectPngTest, GivesTheLibrarysPixels) {
    const PngSpec& spec = GetParam();
    TempDir dir;
    const std::string bytes = PngBytes(spec);
    const std::string path = dir / "picture.png";
    testsupport::WriteFile(path, bytes);
    EXPECT_EQ(TakenDirectly(bytes), spec.takenDirectly);
    ExpectSameAsLibrary(path, bytes);
}

INSTANTIATE_TEST_SUITE_P(Files, DirectPngTest, ::testing::ValuesIn(kSpecs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTest, DirectPngGivesTheLibrarysPixelsForRealFiles) {
    std::vector<std::string> folders = {std::string(TEXKILN_SOURCE_DIR) + "/examples/input",
                                        std::string(TEXKILN_SOURCE_DIR) + "/tests/image/fixtures"};
    if (const char* more = std::getenv("TEXKILN_PNG_FOLDER")) folders.emplace_back(more);
    int files = 0, direct = 0;
    for (const std::string& folder : folders) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            const std::string path = entry.path().string();
            if (!entry.is_regular_file() || entry.path().extension() != ".png" ||
                path.find("hang-png") != std::string::npos) {
                continue;
            }
            const std::string bytes = testsupport::ReadFile(path);
            ++files;
            direct += TakenDirectly(bytes) ? 1 : 0;
            ExpectSameAsLibrary(path, bytes);
        }
    }
    EXPECT_GT(direct, 0);
    std::printf("%d PNG files, %d read directly\n", files, direct);
}

}  // namespace
