// The DDS copies a --dds run writes beside its textures, checked with readers that are not ours:
// nvddsinfo names the format, size and level count; nvdecompress, ImageMagick and Pillow decode
// level 0 to exactly the pixels our decoder gives for the texture; every level's blocks are the
// texture's. A copy that cannot be written fails its image as a texture that cannot be written does.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixture_images.h"
#include "tests/e2e/texkiln_runner.h"

namespace fs = std::filesystem;
using fixtures::PixelFn;
using fixtures::Rgba;

namespace {

const std::string kHello = "Hello, World.\n";

uint32_t LE32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
    return value;
}

// Standard output of a program that must succeed.
std::string Output(const std::vector<std::string>& arguments) {
    const testsupport::ChildResult result = testsupport::RunChild(arguments);
    EXPECT_TRUE(result.exited && result.status == 0) << arguments[0] << ": " << result.err;
    return result.out;
}

// A picture file as 8-bit RGBA, converted by ImageMagick (lossless for TGA and DDS).
std::vector<uint8_t> MagickRgba(const std::string& path, const std::string& rawPath) {
    Output({"/usr/bin/convert", path, "-depth", "8", "rgba:" + rawPath});
    return testsupport::ReadBytes(rawPath);
}

std::vector<uint8_t> PillowRgba(const std::string& path, const std::string& rawPath) {
    Output({"/usr/bin/python3", "-c",
            "import sys\nfrom PIL import Image\n"
            "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
            path, rawPath});
    return testsupport::ReadBytes(rawPath);
}

// nvdecompress writes level 0 of x.dds as x.tga beside it.
std::vector<uint8_t> NvidiaRgba(const std::string& ddsPath, const std::string& rawPath) {
    Output({"/usr/bin/nvdecompress", ddsPath});
    const std::string tga = ddsPath.substr(0, ddsPath.size() - 4) + ".tga";
    std::vector<uint8_t> rgba = MagickRgba(tga, rawPath);
    fs::remove(tga);
    return rgba;
}

// 0 or 255 only, so the image counts as one-bit alpha.
PixelFn Cutout() {
    return [](int x, int y) {
        const bool hole = (x / 3 + y / 5) % 3 == 0;
        return Rgba{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(255 - y * 8), 90, hole ? uint8_t{0} : uint8_t{255}};
    };
}

PixelFn Ramp() {
    return [](int x, int y) {
        return Rgba{static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 5), static_cast<uint8_t>((x * y) % 251), 255};
    };
}

struct Case {
    const char* name;  // the image's base name, and its rules section
    int width, height, channels;
    PixelFn pixel;
    const char* section;
    int dxtType, levels;
};

const Case kCases[] = {
    // name           size      ch  pixels                           section                     type levels
    {"opaque_dxt1", 64, 64, 3, fixtures::Checker(3), "", 1, 5},
    {"opaque_dxt3", 32, 32, 3, Ramp(), "DXT24Type=3\n", 3, 4},
    {"graded_dxt5", 32, 32, 4, fixtures::GradedAlpha(32), "", 5, 4},
    {"cutout_dxt1", 32, 32, 4, Cutout(), "DXT32Type=1\nAllow3ColorModeDXT1=yes\n", 1, 4},
    {"forced_dxt3", 16, 16, 4, fixtures::GradedAlpha(16), "ForceDXT=3\n", 3, 3},
    {"wide_dxt5", 128, 32, 4, fixtures::GradedAlpha(128), "", 5, 4},
    {"tall_dxt1", 16, 64, 3, Ramp(), "", 1, 3},
    {"one_level", 16, 16, 3, fixtures::Checker(2), "NumMips=1\n", 1, 1},
};

// Every case's image under in/ with its own rules section.
void WriteTree(const testsupport::TempDir& t) {
    std::string rules = "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\n";
    for (const Case& c : kCases) {
        fixtures::WriteTga(t / ("in/" + std::string(c.name) + ".tga"), c.width, c.height, c.channels, c.pixel);
        rules += "[" + std::string(c.name) + "]\n" + c.section;
    }
    testsupport::WriteFile(t / "rules.cfg", rules);
}

TEST(DdsCopy, ThirdPartyReadersSeeTheTexture) {
    testsupport::TempDir t;
    WriteTree(t);
    // Worker processes (the default) and this process write the same bytes.
    const e2e::Run workers = e2e::RunTexkiln({"/captureoutput", "--dds", t / "in", t / "rules.cfg", t / "out"});
    const e2e::Run here =
        e2e::RunTexkiln({"/captureoutput", "--jobs", "1", "--dds", t / "in", t / "rules.cfg", t / "here"});
    EXPECT_EQ(workers.exitStatus, 0);
    EXPECT_EQ(here.exitStatus, 0);

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string base = t / ("out/" + std::string(c.name));
        const std::string ddsPath = base + ".dds";
        const TextureFileContents texture = e2e::ReadTexture(base + ".dxtkvn");
        ASSERT_EQ(texture.header.dxtType, c.dxtType);
        ASSERT_EQ(texture.header.levelCount, c.levels);
        const std::string dds = testsupport::ReadFile(ddsPath);
        EXPECT_EQ(dds, testsupport::ReadFile(t / ("here/" + std::string(c.name) + ".dds")));

        // The header as Microsoft lays it out, and every level's blocks straight after it.
        ASSERT_GT(dds.size(), 128u);
        EXPECT_EQ(dds.substr(0, 4), "DDS ");
        EXPECT_EQ(LE32(dds, 4), 124u);
        EXPECT_EQ(LE32(dds, 12), static_cast<uint32_t>(c.height));
        EXPECT_EQ(LE32(dds, 16), static_cast<uint32_t>(c.width));
        EXPECT_EQ(LE32(dds, 20), texture.levels[0].size()) << "linear size of level 0";
        EXPECT_EQ(dds.substr(84, 4), "DXT" + std::to_string(c.dxtType));
        std::string blocks;
        for (const auto& level : texture.levels) blocks.append(level.begin(), level.end());
        EXPECT_TRUE(dds.compare(128, std::string::npos, blocks) == 0) << "the levels are the texture's";

        const std::string info = Output({"/usr/bin/nvddsinfo", ddsPath});
        EXPECT_NE(info.find("FourCC: 'DXT" + std::to_string(c.dxtType) + "'"), std::string::npos) << info;
        EXPECT_NE(info.find("Width: " + std::to_string(c.width) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Height: " + std::to_string(c.height) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Mipmap count: " + std::to_string(c.levels) + "\n"), std::string::npos) << info;

        const std::vector<uint8_t> ours = e2e::DecodeLevel(texture, 0);
        const std::string raw = t / "decoded.rgba";
        EXPECT_EQ(NvidiaRgba(ddsPath, raw), ours) << "nvdecompress";
        EXPECT_EQ(MagickRgba(ddsPath, raw), ours) << "ImageMagick";
        EXPECT_EQ(PillowRgba(ddsPath, raw), ours) << "Pillow";
    }
}

TEST(DdsCopy, WithoutTheOptionNoCopy) {
    testsupport::TempDir t;
    WriteTree(t);
    const e2e::Run plain = e2e::RunTexkiln({"/captureoutput", t / "in", t / "rules.cfg", t / "plain"});
    const e2e::Run copies = e2e::RunTexkiln({"/captureoutput", "--dds", t / "in", t / "rules.cfg", t / "copies"});
    EXPECT_EQ(copies.out, plain.out) << "the log is the same";
    for (const auto& entry : fs::directory_iterator(t / "copies")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".dds") {
            EXPECT_FALSE(fs::exists(t / ("plain/" + name))) << name;
        } else {
            EXPECT_EQ(testsupport::ReadFile(entry.path().string()), testsupport::ReadFile(t / ("plain/" + name)))
                << name;
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(t / "plain"), fs::directory_iterator()),
              static_cast<long>(std::size(kCases)));
}

TEST(DdsCopy, AFailedCopyFailsTheImageAndKeepsOlderFiles) {
    struct Failure {
        const char* name;
        const char* folderAt;  // a folder standing where this file of image a would go
        const char* line;      // a's line after its progress text
    };
    const Failure failures[] = {
        {"copy_cannot_be_replaced", "a.dds",
         "Uhoh: Could not open output file (<T>/out/a.dds) for writing. If Vista/Win7, Texkiln might need to be run "
         "as admin to write here.\n"},
        {"texture_cannot_be_replaced", "a.dxtkvn",
         "Uhoh: Could not open output file (<T>/out/a.dxtkvn) for writing. If Vista/Win7, Texkiln might need to be "
         "run as admin to write here.\n"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        testsupport::TempDir t;
        fixtures::WriteTga(t / "in/a.tga", 8, 8, 3, fixtures::Checker(2));
        fixtures::WriteTga(t / "in/b.tga", 8, 8, 3, fixtures::Checker(1));
        testsupport::WriteFile(t / "rules.cfg", "");
        // Files of an earlier run of a, one of which the folder then takes the place of.
        testsupport::WriteFile(t / "out/a.dxtkvn", "older texture");
        testsupport::WriteFile(t / "out/a.dds", "older copy");
        fs::remove(t / ("out/" + std::string(f.folderAt)));
        fs::create_directories(t / ("out/" + std::string(f.folderAt)));

        const e2e::Run run =
            e2e::RunTexkiln({"/captureoutput", "--strict", "--dds", t / "in", t / "rules.cfg", t / "out"});
        EXPECT_EQ(run.exitStatus, 2) << "the image is an error";
        EXPECT_EQ(e2e::Masked(run.out, t.str()),
                  kHello + "   1/   2 a.tga " + f.line + "   2/   2 b.tga Done.\n");
        for (const char* older : {"a.dxtkvn", "a.dds"}) {
            if (std::string(older) == f.folderAt) continue;
            EXPECT_EQ(testsupport::ReadFile(t / ("out/" + std::string(older))),
                      older == std::string("a.dds") ? "older copy" : "older texture");
        }
        EXPECT_EQ(testsupport::FolderNames(t / "out"), (std::vector<std::string>{"a.dds", "a.dxtkvn", "b.dds", "b.dxtkvn"})) << "no temporary file";
        EXPECT_NO_THROW(e2e::ReadTexture(t / "out/b.dxtkvn"));
    }
}

}  // namespace
