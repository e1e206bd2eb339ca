// Broken image files: cut short, bit-flipped, mislabelled, and the files that once crashed or hung
// the library's decoders. Each load either fails with a library text or gives a usable picture;
// none crashes, hangs or reads out of bounds (the sanitizer build checks the last).
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/tex_image.h"
#include "tests/image/image_test_support.h"

namespace {

using imagetest::HookTexts;
using imagetest::ImageTest;
using testsupport::TempDir;

std::string FixtureDir() { return std::string(TEXKILN_SOURCE_DIR) + "/tests/image/fixtures/"; }

// The well-formed fixtures, one per layout, in name order.
std::vector<std::string> SoundFixtures() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FixtureDir())) {
        const std::string name = entry.path().filename().string();
        if (name.find('_') != std::string::npos && name.rfind(".sh") == std::string::npos)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Extension(const std::string& name) { return name.substr(name.rfind('.')); }

// Loads bytes saved under name; a successful load must give a readable picture, a failed one a
// library text.
void ExpectHandled(const TempDir& dir, const std::string& name, const std::string& bytes,
                   const std::string& what) {
    const std::string path = dir / name;
    testsupport::WriteFile(path, bytes);
    HookTexts().clear();
    TexImage image;
    bool loaded = false;
    const std::string printed = imagetest::CapturedStdout([&] { loaded = image.Load(path.c_str()); });
    if (!loaded) {
        EXPECT_FALSE(HookTexts().empty() && printed.empty()) << what << ": failed without a message";
        return;
    }
    ASSERT_GE(image.Width(), 1) << what;
    ASSERT_GE(image.Height(), 1) << what;
    const uint8_t* store = image.LockRGBA();
    ASSERT_NE(store, nullptr) << what;
    const size_t last = (static_cast<size_t>(image.Width()) * image.Height() - 1) * 4;
    EXPECT_LE(store[last + 3], 255) << what;  // the whole store is readable
}

TEST_F(ImageTest, CutShortFilesFail) {
    TempDir dir;
    for (const std::string& name : SoundFixtures()) {
        const std::string whole = testsupport::ReadFile(FixtureDir() + name);
        // Every cut lies inside the pixel data or before it, so no picture is complete.
        for (size_t cut : {size_t{0}, size_t{1}, size_t{8}, size_t{17}, size_t{33}, whole.size() / 4,
                           whole.size() / 2, whole.size() * 3 / 4}) {
            const std::string path = dir / ("cut" + Extension(name));
            testsupport::WriteFile(path, whole.substr(0, cut));
            HookTexts().clear();
            TexImage image;
            EXPECT_FALSE(image.Load(path.c_str())) << name << " cut to " << cut << " bytes";
            EXPECT_FALSE(HookTexts().empty()) << name << " cut to " << cut << " bytes";
        }
    }
}

TEST_F(ImageTest, BitFlippedFilesAreHandled) {
    TempDir dir;
    std::mt19937 random(20240611);  // fixed: the same flips on every run
    for (const std::string& name : SoundFixtures()) {
        const std::string whole = testsupport::ReadFile(FixtureDir() + name);
        for (int variant = 0; variant < 4; ++variant) {
            std::string bytes = whole;
            const int flips = 1 + static_cast<int>(random() % 6);
            std::string what = name;
            for (int i = 0; i < flips; ++i) {
                const size_t at = random() % bytes.size();
                const int bit = static_cast<int>(random() % 8);
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
                what += " ^" + std::to_string(at) + ":" + std::to_string(bit);
            }
            ExpectHandled(dir, "flipped" + Extension(name), bytes, what);
        }
    }
}

TEST_F(ImageTest, MislabelledFilesFail) {
    struct Row {
        const char* fixture;
        const char* extension;
    };
    const Row rows[] = {
        // fixture              read as
        {"png_rgb.png",         ".jpg"},
        {"jpeg_baseline.jpg",   ".png"},
        {"bmp_v3_24.bmp",       ".tga"},
        {"png_rgba.png",        ".dds"},
        {"gif_pal.gif",         ".bmp"},
        {"tif_lzw.tif",         ".gif"},
        {"tga_topdown.tga",     ".jp2"},
        {"png_rgb.png",         ".tif"},
        {"dds_dxt1.dds",        ".png"},
        {"make-fixtures.sh",    ".tga"},
    };
    TempDir dir;
    for (const Row& row : rows) {
        const std::string path = dir / (std::string("wrong") + row.extension);
        testsupport::WriteFile(path, testsupport::ReadFile(FixtureDir() + row.fixture));
        HookTexts().clear();
        TexImage image;
        EXPECT_FALSE(image.Load(path.c_str())) << row.fixture << " as " << row.extension;
        EXPECT_FALSE(HookTexts().empty()) << row.fixture << " as " << row.extension;
    }
}

TEST_F(ImageTest, FilesThatOnceBrokeTheDecodersFail) {
    const std::string kIllegalValue = "An illegal value was found in a file trying to be loaded.";
    struct Row {
        const char* file;
        std::string text;
    };
    const Row rows[] = {
        // file              text
        {"crash-bmp-1.bmp", kIllegalValue},
        {"crash-bmp-2.bmp", kIllegalValue},
        {"crash-bmp-3.bmp", kIllegalValue},
        {"crash-dds-1.dds", kIllegalValue},
        {"crash-dds-2.dds", kIllegalValue},
        {"crash-dds-3.dds", kIllegalValue},
        {"crash-dds-4.dds", kIllegalValue},
        {"crash-dds-5.dds", kIllegalValue},  // cut inside its header, which declares 16384 x 16384
        {"oom-dds-1.dds", kIllegalValue},    // a linear size of 4 GB, which the decoder allocates
        {"oom-dds-2.dds", kIllegalValue},    // a volume's depth of 2.8 billion without the depth flag
        {"oom-dds-3.dds", kIllegalValue},    // 16 million mip levels, taken one by one without end
        {"crash-gif-1.gif", kIllegalValue},
        {"crash-gif-2.gif", kIllegalValue},
        {"crash-gif-3.gif", kIllegalValue},  // the library takes "gif89a" as a GIF
        {"oom-gif-1.gif", kIllegalValue},    // cut in its screen: 4 GB for 11 bytes
        {"crash-gif-4.gif", kIllegalValue},  // an LZW code beyond the table: the decoder wrote outside
        {"crash-jpg-1.jpg", kIllegalValue},  // a frame of 740 million pixels after stray bytes
        {"crash-tga-1.tga", kIllegalValue},
        {"oom-tga-1.tga", kIllegalValue},    // colour-mapped pixels without a map: 4 GB for its length
        {"hang-png-1.png", "An error occurred in the libpng library."},
    };
    for (const Row& row : rows) {
        HookTexts().clear();
        TexImage image;
        EXPECT_FALSE(image.Load((FixtureDir() + row.file).c_str())) << row.file;
        EXPECT_EQ(HookTexts(), std::vector<std::string>{row.text}) << row.file;
    }
}

// A 61-byte GIF (found by the loaders fuzz target) whose screen claims 65306 x 65535 pixels, its
// signature in mixed case, which the library takes: it is refused before the library asks for a
// store of that size (which took 4 GB and two seconds).
TEST_F(ImageTest, AHugeScreenInAnyCaseIsRefusedBeforeItCostsMemory) {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    TexImage image;
    EXPECT_FALSE(image.Load((FixtureDir() + "huge-gif-header.gif").c_str()));
    EXPECT_EQ(HookTexts(), std::vector<std::string>{"An illegal value was found in a file trying to be loaded."});
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512 * 1024) << "kilobytes more at the peak";
}

TEST_F(ImageTest, ColourIndexBeyondTheMapFails) {
    // A complete colour-mapped Targa, 4 x 2 with a map of 4 colours, whose last index is 200.
    std::string tga(18, '\0');
    tga[1] = 1;   // has a colour map
    tga[2] = 1;   // colour-mapped pixels
    tga[5] = 4;   // map length
    tga[7] = 24;  // map entry bits
    tga[12] = 4;
    tga[14] = 2;
    tga[16] = 8;     // bits per index
    tga[17] = 0x20;  // top row first
    tga += std::string("\x00\x00\xFF\x00\xFF\x00\xFF\x00\x00\xFF\xFF\xFF", 12);
    tga += std::string("\x00\x01\x02\x03\x03\x02\x01", 7) + static_cast<char>(200);
    TempDir dir;
    const std::string path = dir / "mapped.tga";
    testsupport::WriteFile(path, tga);
    TexImage image;
    EXPECT_FALSE(image.Load(path.c_str()));
    EXPECT_EQ(HookTexts(), std::vector<std::string>{"An illegal value was found in a file trying to be loaded."});

    tga.back() = 3;  // the same picture with every index inside the map loads
    testsupport::WriteFile(path, tga);
    HookTexts().clear();
    TexImage fixed;
    ASSERT_TRUE(fixed.Load(path.c_str()));
    const uint8_t* rgba = fixed.LockRGBA();
    EXPECT_EQ(rgba[0], 255);   // index 0: red
    EXPECT_EQ(rgba[1 * 4 + 1], 255);  // index 1: green
    EXPECT_EQ(rgba[7 * 4 + 2], 255);  // index 3: white
    EXPECT_EQ(rgba[7 * 4 + 0], 255);
}

}  // namespace
