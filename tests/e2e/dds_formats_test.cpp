// The --dds copy in a format of its own (DdsFormat, DdsSrgb), through the built program: for every
// format with and without sRGB, on full chains, one level, non-square and 4x4 textures, the DX10
// header as Microsoft lays it out, the levels the texture has (each decoded close to the texture's
// own level, BC1 and BC3 the texture's very blocks when it is that type), Pillow's pixels of level
// 0 exactly our decoder's, nvddsinfo's reading of the header, the report's copy fields; a normal
// map through NormalMap and BC5 whose rebuilt Z gives the unit normals of every level; --inspect
// naming the format and decoding each level; a copy that cannot be written failing its image.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "encoder/decode_bc.h"
#include "tests/e2e/stb_reader.h"
#include "tests/e2e/texkiln_runner.h"
#include "tests/support/fixture_images.h"
#include "texfile/dds_file.h"

namespace fs = std::filesystem;
using fixtures::PixelFn;
using fixtures::Rgba;

namespace {

uint32_t LE32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
    return value;
}

struct Format {
    const char* key;   // DdsFormat's value
    uint32_t unorm, srgb;  // DXGI numbers; srgb is unorm when the format has no sRGB form
    int channels;      // what its blocks hold: R for BC4, R and G for BC5, R G B for BC1
    int dxtType;       // the DXT type BC1 to BC3 encode as; 0 for the others
};

const Format kFormats[] = {
    {"BC1", 71, 72, 3, 1},  // its measure counts the alpha it drops, as the texture's DXT1 does {"BC2", 74, 75, 4, 3}, {"BC3", 77, 78, 4, 5},
    {"BC4", 80, 80, 1, 0}, {"BC5", 83, 83, 2, 0}, {"BC7", 98, 99, 4, 0},
    {"same", 0, 0, 4, 0},  // sRGB only: the texture's blocks under BC1_UNORM_SRGB and its kin
};

struct Shape {
    const char* name;
    int width, height, channels;
    PixelFn pixel;
    const char* keys;
    int levels;
};

PixelFn Ramp() {
    return [](int x, int y) {
        return Rgba{static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 5), static_cast<uint8_t>((x * y) % 251), 255};
    };
}

// Colour and alpha that change from texel to texel along one line, so no block is one colour.
PixelFn Slope() {
    return [](int x, int) {
        return Rgba{static_cast<uint8_t>(x * 60), static_cast<uint8_t>(100 + x * 30), 50, static_cast<uint8_t>(255 - x * 50)};
    };
}

const Shape kShapes[] = {
    // name     size    ch  pixels                        keys          levels
    {"chain", 64, 32, 4, fixtures::GradedAlpha(64), "", 4},  // non-square: 64x32 down to 8x4
    {"opaque", 32, 32, 3, Ramp(), "", 4},
    {"one", 16, 16, 3, fixtures::Checker(3), "NumMips=1\n", 1},
    {"tiny", 4, 4, 4, Slope(), "", 1},
};

struct Case {
    const Format* format;
    bool srgb;
    const Shape* shape;
    std::string name;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Format& f : kFormats) {
        for (const bool srgb : {false, true}) {
            if (std::string(f.key) == "same" && !srgb) continue;  // the classic copy: dds_output_test.cpp
            for (const Shape& s : kShapes) {
                cases.push_back({&f, srgb, &s, std::string(f.key) + (srgb ? "_srgb_" : "_") + s.name});
            }
        }
    }
    return cases;
}

void WriteTree(const testsupport::TempDir& t, const std::vector<Case>& cases) {
    std::string rules = "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\n";
    for (const Case& c : cases) {
        fixtures::WriteTga(t / ("in/" + c.name + ".tga"), c.shape->width, c.shape->height, c.shape->channels,
                           c.shape->pixel);
        rules += "[" + c.name + "]\n" + c.shape->keys + "DdsFormat=" + c.format->key + "\n" +
                 (c.srgb ? "DdsSrgb=yes\n" : "");
    }
    // The classic copy beside them, which the report leaves as it was.
    fixtures::WriteTga(t / "in/classic.tga", 16, 16, 3, Ramp());
    testsupport::WriteFile(t / "rules.cfg", rules);
}

std::string Output(const std::vector<std::string>& arguments) {
    const testsupport::ChildResult result = testsupport::RunChild(arguments);
    EXPECT_TRUE(result.exited && result.status == 0) << arguments[0] << ": " << result.err;
    return result.out;
}

// Debian's Pillow, where the machine has it (the python3 first on the path may lack it).
std::string PillowPython() {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string probe = std::string(python) + " -c 'import PIL' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return python;
    }
    return "";
}

// Pillow's level 0 of a DDS file as RGBA (one channel goes to red). Pillow 9.4 reads BC5 and BC7
// behind the DX10 header but not BC1 to BC4: for those the script gives it the same blocks under
// the older four-character code (DXT1, DXT3, DXT5, ATI1) and says "legacy" first.
std::string PillowRgba(const std::string& python, const std::string& path, const std::string& rawPath) {
    const char* script = R"(import io, struct, sys
from PIL import Image
data = open(sys.argv[1], 'rb').read()
try:
    im = Image.open(io.BytesIO(data)); im.load()
except NotImplementedError:
    codes = {71: b'DXT1', 72: b'DXT1', 74: b'DXT3', 75: b'DXT3', 77: b'DXT5', 78: b'DXT5', 80: b'ATI1'}
    legacy = data[:84] + codes[struct.unpack('<I', data[128:132])[0]] + data[88:128] + data[148:]
    im = Image.open(io.BytesIO(legacy)); im.load()
    sys.stdout.write('legacy')
if im.mode == 'L':
    zero = Image.new('L', im.size, 0)
    im = Image.merge('RGBA', (im, zero, zero, Image.new('L', im.size, 255)))
open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())
)";
    return Output({python, "-c", script, path, rawPath});
}

// The blocks of a level decoded by our decoders, as the copy's DXGI format says.
std::vector<uint8_t> DecodeCopy(const DdsContents& dds, int level) {
    const int32_t w = std::max(1, dds.dds.width >> level), h = std::max(1, dds.dds.height >> level);
    const std::vector<uint8_t>& blocks = dds.levels.at(static_cast<size_t>(level));
    std::vector<uint8_t> rgba;
    bool ok = false;
    switch (static_cast<uint32_t>(dds.dds.dxgiFormat)) {
        case 80: ok = bc::DecodeBcLevel(blocks, w, h, bc::BcFormat::kBc4, &rgba); break;
        case 83: ok = bc::DecodeBcLevel(blocks, w, h, bc::BcFormat::kBc5, &rgba); break;
        case 98:
        case 99: ok = bc::DecodeBcLevel(blocks, w, h, bc::BcFormat::kBc7, &rgba); break;
        case 71:
        case 72: ok = DecodeDxtLevel(blocks.data(), blocks.size(), w, h, kFormatDxt1, &rgba); break;
        case 74:
        case 75: ok = DecodeDxtLevel(blocks.data(), blocks.size(), w, h, kFormatDxt3, &rgba); break;
        default: ok = DecodeDxtLevel(blocks.data(), blocks.size(), w, h, kFormatDxt5, &rgba);
    }
    if (!ok) throw std::runtime_error("copy level does not decode");
    return rgba;
}

// The first `channels` channels of each RGBA pixel.
std::vector<uint8_t> Channels(const std::vector<uint8_t>& rgba, int channels) {
    std::vector<uint8_t> kept;
    for (size_t i = 0; i < rgba.size(); ++i)
        if (static_cast<int>(i % 4) < channels) kept.push_back(rgba[i]);
    return kept;
}

DdsContents ReadDds(const std::string& path) {
    const std::string bytes = testsupport::ReadFile(path);
    DdsContents dds;
    std::string error;
    if (!ParseDdsFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &dds, &error)) {
        throw std::runtime_error(path + ": " + error);
    }
    return dds;
}

TEST(DdsFormats, EveryFormatIsReadBackByOthersAsWeDecodeIt) {
    const std::string python = PillowPython();
    const std::vector<Case> cases = Cases();
    testsupport::TempDir t;
    WriteTree(t, cases);
    const e2e::Run workers =
        e2e::RunTexkiln({"/captureoutput", "--dds", "--report", t / "report", t / "in", t / "rules.cfg", t / "out"});
    const e2e::Run here = e2e::RunTexkiln({"/captureoutput", "--jobs", "1", "--dds", t / "in", t / "rules.cfg", t / "here"});
    ASSERT_EQ(workers.exitStatus, 0) << workers.out;
    ASSERT_EQ(here.exitStatus, 0);

    std::map<std::string, nlohmann::json> reported;
    std::ifstream lines(t / "report/report.jsonl");
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line);
        if (j["type"] == "image") reported[j["path"].get<std::string>()] = j;
    }
    EXPECT_FALSE(reported.at("classic.tga").contains("dds_copy"));
    const std::string page = testsupport::ReadFile(t / "report/index.html");
    EXPECT_NE(page.find("\"dds\":\"BC5_UNORM, "), std::string::npos) << "the page's facts name the copy";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = t / ("out/" + c.name);
        const std::string ddsPath = base + ".dds";
        const TextureFileContents texture = e2e::ReadTexture(base + ".dxtkvn");
        ASSERT_EQ(texture.header.levelCount, c.shape->levels);
        const int textureType = texture.header.dxtType;
        const bool same = std::string(c.format->key) == "same";
        const uint32_t dxgi = same ? (textureType == 1 ? 72u : textureType == 3 ? 75u : 78u)
                                   : (c.srgb ? c.format->srgb : c.format->unorm);
        const std::string dds = testsupport::ReadFile(ddsPath);
        EXPECT_EQ(dds, testsupport::ReadFile(t / ("here/" + c.name + ".dds"))) << "workers and this process";

        // DDS_HEADER with the DX10 code, then DDS_HEADER_DXT10, then the levels.
        ASSERT_GT(dds.size(), 148u);
        EXPECT_EQ(dds.substr(0, 4), "DDS ");
        EXPECT_EQ(LE32(dds, 12), static_cast<uint32_t>(c.shape->height));
        EXPECT_EQ(LE32(dds, 16), static_cast<uint32_t>(c.shape->width));
        EXPECT_EQ(LE32(dds, 28), static_cast<uint32_t>(c.shape->levels));
        EXPECT_EQ(LE32(dds, 80), 0x4u);
        EXPECT_EQ(dds.substr(84, 4), "DX10");
        EXPECT_EQ(LE32(dds, 128), dxgi);
        EXPECT_EQ(LE32(dds, 132), 3u) << "TEXTURE2D";
        EXPECT_EQ(LE32(dds, 136), 0u) << "misc flags";
        EXPECT_EQ(LE32(dds, 140), 1u) << "array size";
        const DdsContents copy = ReadDds(ddsPath);
        ASSERT_EQ(copy.levels.size(), static_cast<size_t>(c.shape->levels));
        EXPECT_EQ(LE32(dds, 20), copy.levels[0].size()) << "linear size of level 0";

        // Every level is the texture's level, encoded again; the texture's own type gives its blocks.
        const int copyType = same ? textureType : c.format->dxtType;
        for (int level = 0; level < c.shape->levels; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            if (copyType == textureType) {
                EXPECT_EQ(copy.levels[static_cast<size_t>(level)], texture.levels[static_cast<size_t>(level)]);
                continue;
            }
            const std::vector<uint8_t> ours = Channels(DecodeCopy(copy, level), c.format->channels);
            const std::vector<uint8_t> theirs = Channels(e2e::DecodeLevel(texture, level), c.format->channels);
            // Both approximate one level (the texture's DXT1 of a small sawtooth level coarsely);
            // another level, or another image, would be near 10 dB.
            EXPECT_GT(e2e::Psnr(ours, theirs), 15.0);
        }

        // Others read the header and the blocks as we do.
        const std::string info = Output({"/usr/bin/nvddsinfo", ddsPath});
        // This nvddsinfo names BC1 to BC5 but not BC7, whose number it gives alone.
        const std::string name = DxgiFormatName(static_cast<DxgiFormat>(dxgi));
        const std::string expected = "DXGI Format: " + std::to_string(dxgi) + (dxgi >= 98 ? std::string(" (") : " (" + name + ")");
        EXPECT_NE(info.find(expected), std::string::npos) << info;
        EXPECT_NE(info.find("Array size: 1"), std::string::npos) << info;
        EXPECT_NE(info.find("Mipmap count: " + std::to_string(c.shape->levels) + "\n"), std::string::npos) << info;
        if (!python.empty()) {
            const std::string raw = t / "pillow.rgba";
            const std::string said = PillowRgba(python, ddsPath, raw);
            const bool dx10Reader = dxgi == 83 || dxgi >= 98;
            EXPECT_EQ(said, dx10Reader ? "" : "legacy") << "Pillow 9.4 reads BC5 and BC7 behind DX10";
            std::vector<uint8_t> pillow = testsupport::ReadBytes(raw);
            EXPECT_EQ(Channels(pillow, c.format->channels), Channels(DecodeCopy(copy, 0), c.format->channels));
        }

        // The report gives the copy's format and measures beside the texture's.
        const nlohmann::json& line = reported.at(c.name + ".tga");
        ASSERT_TRUE(line.contains("dds_copy")) << line.dump();
        EXPECT_EQ(line["dds_copy"]["format"], name);
        if (copyType == textureType) {
            EXPECT_EQ(line["dds_copy"]["psnr"], line["levels"][0]["psnr"]) << "the texture's blocks";
        } else if (!line["dds_copy"]["psnr"].is_null() && !(copyType == 1 && c.shape->channels == 4)) {
            EXPECT_GT(line["dds_copy"]["psnr"].get<double>(), 25.0);
        }
    }
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow: the copies were not read by Pillow";
}

// A normal map whose level 0 alternates two unit normals texel by texel: every smaller level is
// their mean made unit again. The copy's BC5 gives X and Y; Z rebuilt as sqrt(1 - x^2 - y^2) must
// give that unit normal (the mean itself, not made unit, would be 0.3, 0.3, 0.8), to BC5's
// precision, which for a level of one colour is a step of the interpolation.
TEST(DdsFormats, NormalMapInBc5RebuildsUnitNormals) {
    testsupport::TempDir t;
    const auto byte = [](double v) { return static_cast<uint8_t>(std::lround((v + 1.0) * 127.5)); };
    const Rgba a{byte(0.6), byte(0.0), byte(0.8), 255}, b{byte(0.0), byte(0.6), byte(0.8), 255};
    fixtures::WriteTga(t / "in/bumps_n.tga", 32, 32, 3, [&](int x, int y) { return (x + y) % 2 ? a : b; });
    testsupport::WriteFile(t / "rules.cfg",
                           "[__RULE1]\nIfFilenameMatches = *_n\nNormalMap = yes\nDdsFormat = BC5\nScaleAlgorithm = 3\n");
    const e2e::Run run = e2e::RunTexkiln({"/captureoutput", "--dds", t / "in", t / "rules.cfg", t / "out"});
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    const DdsContents copy = ReadDds(t / "out/bumps_n.dds");
    ASSERT_EQ(static_cast<uint32_t>(copy.dds.dxgiFormat), 83u);
    ASSERT_EQ(copy.levels.size(), 4u);  // 32 to 4

    const auto unit = [](double x, double y, double z) {
        const double length = std::sqrt(x * x + y * y + z * z);
        return std::array<double, 3>{x / length, y / length, z / length};
    };
    const auto normal = [&](const Rgba& p) { return unit(p.r / 127.5 - 1, p.g / 127.5 - 1, p.b / 127.5 - 1); };
    const std::array<double, 3> na = normal(a), nb = normal(b);
    const std::array<double, 3> mean = unit(na[0] + nb[0], na[1] + nb[1], na[2] + nb[2]);
    const double step = 2.0 / 255.0;  // one byte of X or Y
    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::vector<uint8_t> rgba = DecodeCopy(copy, level);
        double worstX = 0, worstZ = 0;
        for (size_t i = 0; i < rgba.size(); i += 4) {
            const size_t texel = i / 4;
            const int32_t w = std::max(1, 32 >> level);
            const int x = static_cast<int>(texel % static_cast<size_t>(w)), y = static_cast<int>(texel / static_cast<size_t>(w));
            const std::array<double, 3>& want = level == 0 ? ((x + y) % 2 ? na : nb) : mean;
            const double nx = rgba[i] / 127.5 - 1, ny = rgba[i + 1] / 127.5 - 1;
            ASSERT_LE(nx * nx + ny * ny, 1.0) << "Z must be real at texel " << texel;
            const double nz = std::sqrt(1.0 - nx * nx - ny * ny);
            worstX = std::max({worstX, std::abs(nx - want[0]), std::abs(ny - want[1])});
            worstZ = std::max(worstZ, std::abs(nz - want[2]));
        }
        EXPECT_LE(worstX, 1.5 * step);
        EXPECT_LE(worstZ, 2.0 * step);
    }
}

// --inspect names the DX10 format and its sRGB flag and writes each level as our decoder gives it.
TEST(DdsFormats, InspectNamesTheFormatAndDecodesEveryLevel) {
    testsupport::TempDir t;
    fixtures::WriteTga(t / "in/leaf.tga", 16, 8, 4, fixtures::GradedAlpha(16));
    fixtures::WriteTga(t / "in/height.tga", 8, 8, 3, Ramp());
    testsupport::WriteFile(t / "rules.cfg", "[leaf]\nDdsFormat = BC7\nDdsSrgb = yes\n[height]\nDdsFormat = BC4\n");
    ASSERT_EQ(e2e::RunTexkiln({"/captureoutput", "--dds", t / "in", t / "rules.cfg", t / "out"}).exitStatus, 0);
    const e2e::Run run = e2e::RunTexkiln({"/captureoutput", "--inspect", "--png", t / "png", t / "out/leaf.dds", t / "out/height.dds"});
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<std::string> lines = e2e::Lines(e2e::Masked(run.out, t.str()));
    const std::vector<std::string> expected = {
        "Hello, World.",
        "<T>/out/leaf.dds: DDS DX10 BC7_UNORM_SRGB (sRGB), 16 x 8, 2 levels, no mean colour",
        "  level 0: 16 x 8, 128 bytes",
        "  level 1: 8 x 4, 32 bytes",
        "  wrote <T>/png/leaf.dds.level0.png",
        "  wrote <T>/png/leaf.dds.level1.png",
        "<T>/out/height.dds: DDS DX10 BC4_UNORM, 8 x 8, 2 levels, no mean colour",
        "  level 0: 8 x 8, 32 bytes",
        "  level 1: 4 x 4, 8 bytes",
        "  wrote <T>/png/height.dds.level0.png",
        "  wrote <T>/png/height.dds.level1.png",
    };
    EXPECT_EQ(lines, expected);
    for (const auto& [file, levels] : {std::pair{"leaf", 2}, std::pair{"height", 2}}) {
        const DdsContents copy = ReadDds(t / ("out/" + std::string(file) + ".dds"));
        for (int level = 0; level < levels; ++level) {
            const e2e::StbPicture png = e2e::ReadRgba(t / ("png/" + std::string(file) + ".dds.level" + std::to_string(level) + ".png"));
            EXPECT_EQ(png.rgba, DecodeCopy(copy, level)) << file << " level " << level;
        }
    }
}

// A copy in a format of its own that cannot be written fails its image as the classic copy does.
TEST(DdsFormats, ACopyThatCannotBeWrittenFailsItsImage) {
    testsupport::TempDir t;
    fixtures::WriteTga(t / "in/a.tga", 8, 8, 3, fixtures::Checker(2));
    testsupport::WriteFile(t / "rules.cfg", "[a]\nDdsFormat = BC7\n");
    fs::create_directories(t / "out/a.dds");
    const e2e::Run run = e2e::RunTexkiln({"/captureoutput", "--strict", "--dds", t / "in", t / "rules.cfg", t / "out"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(e2e::Masked(run.out, t.str()).find("Uhoh: Could not open output file (<T>/out/a.dds) for writing."),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(fs::exists(t / "out/a.dxtkvn"));
}

}  // namespace
