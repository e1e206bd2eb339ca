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
    return png.Read({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}) == PngRead::kTaken;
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
    bool interlaced = false;  // Adam7 (8-bit depths only)
    const char* colourSpace = nullptr;  // a gAMA, cHRM, iCCP or sRGB chunk before the data
    size_t dataChunk = 1 << 16;  // IDAT length at most
    int badFilterRow = -1;       // a row whose filter byte is 5
    int indexPastPalette = -1;   // a row whose first index is the palette size
    bool trailingData = false;   // bytes after the compressed stream
    bool shortData = false;      // a row short
    PngRead read = PngRead::kTaken;
    // The load's one text for a damaged file, which the library's decoder refused with it too (and
    // leaked on, so it is not asked here).
    const char* refusal = nullptr;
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

// The rows of a picture (or of one Adam7 pass), each after its filter byte: the filters go round
// 0 to 4 from row to row.
void FilterRows(const std::vector<std::vector<uint8_t>>& rows, size_t bpp, int badFilterRow, std::string& raw) {
    std::vector<uint8_t> prev(rows.empty() ? 0 : rows[0].size(), 0);
    for (size_t y = 0; y < rows.size(); ++y) {
        const std::vector<uint8_t>& row = rows[y];
        const uint8_t filter = static_cast<int>(y) == badFilterRow ? 5 : static_cast<uint8_t>(y % 5);
        raw += static_cast<char>(filter);
        for (size_t i = 0; i < row.size(); ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            const int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? Paeth(a, b, c) : 0;
            raw += static_cast<char>(row[i] - predicted);
        }
        prev = row;
    }
}

// Bodies far from the identity, so that a library that applied them would change the pixels.
std::string ColourSpaceChunk(const std::string& type) {
    std::string body;
    if (type == "gAMA") {
        Put32(body, 20000);  // 0.2
    } else if (type == "cHRM") {
        for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) Put32(body, v);
    } else if (type == "iCCP") {
        const std::string profile(132, 'p');
        uLongf size = compressBound(static_cast<uLong>(profile.size()));
        std::string packed(size, '\0');
        compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(profile.data()),
                  static_cast<uLong>(profile.size()), 6);
        packed.resize(size);
        body = std::string("profile\0\0", 9) + packed;
    } else {
        body = std::string(1, '\0');  // sRGB: perceptual
    }
    return body;
}

std::string PngBytes(const PngSpec& s) {
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    const size_t bits = static_cast<size_t>(channels[s.colour]) * s.depth;
    const size_t rowBytes = (s.width * bits + 7) / 8, bpp = std::max<size_t>(1, bits / 8);
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<uint8_t>(seed >> 16); };
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < s.height; ++y) {
        std::vector<uint8_t> row(rowBytes);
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
        rows.push_back(row);
    }
    if (s.shortData) rows.pop_back();
    std::string raw;
    if (!s.interlaced) {
        FilterRows(rows, bpp, s.badFilterRow, raw);
    } else {
        // The seven passes of Adam7, each a small picture of its own.
        constexpr uint32_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : kPass) {
            std::vector<std::vector<uint8_t>> pass;
            for (uint32_t y = p[1]; y < s.height; y += p[3]) {
                std::vector<uint8_t> row;
                for (uint32_t x = p[0]; x < s.width; x += p[2]) row.insert(row.end(), &rows[y][x * bpp], &rows[y][x * bpp] + bpp);
                if (!row.empty()) pass.push_back(row);
            }
            FilterRows(pass, bpp, -1, raw);
        }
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
    if (s.colourSpace) PutChunk(out, s.colourSpace, ColourSpaceChunk(s.colourSpace));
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
    {.name = "rgb", .width = 37, .height = 23, .depth = 8, .colour = 2},
    {.name = "rgb_many_chunks", .width = 64, .height = 40, .depth = 8, .colour = 2, .dataChunk = 100},
    {.name = "rgba", .width = 33, .height = 21, .depth = 8, .colour = 6},
    {.name = "rgba_one_column", .width = 1, .height = 30, .depth = 8, .colour = 6},
    {.name = "grey", .width = 29, .height = 17, .depth = 8, .colour = 0},
    {.name = "grey_alpha", .width = 31, .height = 19, .depth = 8, .colour = 4},
    {.name = "palette8", .width = 35, .height = 20, .depth = 8, .colour = 3, .paletteSize = 200},
    {.name = "palette8_full", .width = 35, .height = 20, .depth = 8, .colour = 3, .paletteSize = 256, .transparent = 256},
    {.name = "palette8_alpha", .width = 35, .height = 20, .depth = 8, .colour = 3, .paletteSize = 180, .transparent = 90},
    {.name = "palette4", .width = 27, .height = 18, .depth = 4, .colour = 3, .paletteSize = 16},
    {.name = "palette4_alpha", .width = 27, .height = 18, .depth = 4, .colour = 3, .paletteSize = 12, .transparent = 5},
    {.name = "palette2", .width = 13, .height = 9, .depth = 2, .colour = 3, .paletteSize = 4, .transparent = 4},
    {.name = "palette1", .width = 70, .height = 9, .depth = 1, .colour = 3, .paletteSize = 2},
    // Colour space chunks: the library's load leaves the pixels as they are, whatever they say.
    {.name = "gamma", .width = 20, .height = 10, .depth = 8, .colour = 2, .colourSpace = "gAMA"},
    {.name = "chromaticities", .width = 20, .height = 10, .depth = 8, .colour = 6, .colourSpace = "cHRM"},
    {.name = "profile", .width = 20, .height = 10, .depth = 8, .colour = 2, .colourSpace = "iCCP"},
    {.name = "srgb", .width = 20, .height = 10, .depth = 8, .colour = 0, .colourSpace = "sRGB"},
    {.name = "palette_gamma", .width = 20, .height = 10, .depth = 4, .colour = 3, .paletteSize = 16,
     .colourSpace = "gAMA"},
    // Left to the library.
    {.name = "rgb16", .width = 20, .height = 10, .depth = 16, .colour = 2, .read = PngRead::kLeft},
    {.name = "grey4", .width = 20, .height = 10, .depth = 4, .colour = 0, .read = PngRead::kLeft},
    {.name = "interlaced", .width = 21, .height = 13, .depth = 8, .colour = 6, .interlaced = true, .read = PngRead::kLeft},
    {.name = "trailing_data", .width = 20, .height = 10, .depth = 8, .colour = 6, .trailingData = true,
     .read = PngRead::kLeft},
    // Read directly and then found wanting: the library's load refuses the colour index itself.
    {.name = "index_past_palette", .width = 20, .height = 10, .depth = 8, .colour = 3, .paletteSize = 100,
     .indexPastPalette = 6},
    // Damaged: refused as the library's decoder refused them.
    {.name = "bad_filter", .width = 20, .height = 10, .depth = 8, .colour = 2, .badFilterRow = 4,
     .refusal = "An error occurred in the libpng library."},
    {.name = "short_data", .width = 20, .height = 10, .depth = 8, .colour = 6, .shortData = true,
     .read = PngRead::kDamaged, .refusal = "An error occurred in the libpng library."},
};

class DirectPngTest : public ImageTest, public ::testing::WithParamInterface<PngSpec> {};

TEST_P(DirectPngTest, GivesTheLibrarysPixels) {
    const PngSpec& spec = GetParam();
    TempDir dir;
    const std::string bytes = PngBytes(spec);
    const std::string path = dir / "picture.png";
    testsupport::WriteFile(path, bytes);
    DirectPng png;
    EXPECT_EQ(png.Read({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}), spec.read);
    if (!spec.refusal) {
        ExpectSameAsLibrary(path, bytes);
        return;
    }
    const Loaded got = ThroughLoad(path);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.texts, std::vector<std::string>{spec.refusal});
}

INSTANTIATE_TEST_SUITE_P(Files, DirectPngTest, ::testing::ValuesIn(kSpecs),
                         [](const auto& info) { return std::string(info.param.name); });

// The pixel loops and the byte loops undo each filter alike, for every pixel width, in place or
// not; and both undo what the filter made of random rows.
TEST(UnfilterPngRow, PixelLoopsMatchByteLoopsAndUndoTheFilter) {
    uint32_t seed = 99;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<uint8_t>(seed >> 16); };
    for (size_t bpp = 1; bpp <= 4; ++bpp) {
        for (uint8_t filter = 0; filter <= 4; ++filter) {
            for (const size_t pixels : {size_t{1}, size_t{2}, size_t{37}, size_t{2000}}) {
                SCOPED_TRACE(::testing::Message() << "bpp " << bpp << " filter " << int(filter) << " pixels " << pixels);
                const size_t n = pixels * bpp;
                std::vector<uint8_t> prev(n), row(n);
                for (uint8_t& v : prev) v = next();
                for (uint8_t& v : row) v = next();
                std::vector<uint8_t> filtered(n);
                for (size_t i = 0; i < n; ++i) {
                    const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
                    const int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2
                                          : filter == 4 ? Paeth(a, b, c) : 0;
                    filtered[i] = static_cast<uint8_t>(row[i] - predicted);
                }
                std::vector<uint8_t> simd(n), bytes(n), inPlace = filtered;
                ASSERT_TRUE(UnfilterPngRow(filter, filtered.data(), simd.data(), prev.data(), n, bpp, true));
                ASSERT_TRUE(UnfilterPngRow(filter, filtered.data(), bytes.data(), prev.data(), n, bpp, false));
                ASSERT_TRUE(UnfilterPngRow(filter, inPlace.data(), inPlace.data(), prev.data(), n, bpp, true));
                EXPECT_EQ(simd, row);
                EXPECT_EQ(bytes, row);
                EXPECT_EQ(inPlace, row);
            }
        }
    }
    std::vector<uint8_t> row(8);
    EXPECT_FALSE(UnfilterPngRow(5, row.data(), row.data(), row.data(), 8, 4));
}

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
