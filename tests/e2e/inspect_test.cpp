// --inspect on what a run wrote and on what it did not: a texture and its DDS copy give their
// header and levels, level 0's PSNR against the source (as computed here) and every level as a
// PNG that reads back as our decoder's pixels; a truncated texture and a file that is no texture
// each get one line with the reason, the files after them are still inspected, and the status is 1.
// Where the inspector and the report compare the same pixels, they give the same numbers.
#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "tests/e2e/stb_reader.h"
#include "tests/e2e/texkiln_runner.h"
#include "tests/support/temp_dir.h"

namespace {

// Converts the example images once, then runs --inspect on the results and compares what it prints
// and writes with values worked out on the test's side. Inspect holds the one shared temporary
// folder: its suite setup fills out/, and the tests read from there through Out() and put their
// own files beside it. The first test follows brick.bmp through both output formats; the second
// feeds damaged and foreign files ahead of a good one.
const std::string kSource = TEXKILN_SOURCE_DIR;

class Inspect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        const e2e::Run run = e2e::RunTexkiln({"--dds", "--jobs", "1", kSource + "/examples/input",
                                              kSource + "/examples/KVNDXTOptions.cfg", *dir_ / "out"});
        ASSERT_EQ(run.exitStatus, 0);
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::string Out(const std::string& name) { return *dir_ / ("out/" + name); }
    // Static because setup runs once for the suite; Out() may be used only between SetUpTestSuite
    // and TearDownTestSuite.
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* Inspect::dir_ = nullptr;

TEST_F(Inspect, GoodTexturesTheirNumbersAndPictures) {
    const std::string source = kSource + "/examples/input/brick.bmp";
    const std::string png = *dir_ / "png";
    const e2e::Run run = e2e::RunTexkiln({"--inspect", Out("brick.dxtkvn"), Out("brick.dds"), "--source", source, "--png", png});
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    const TextureFileContents texture = e2e::ReadTexture(Out("brick.dxtkvn"));
    const e2e::StbPicture original = e2e::ReadRgba(source);
    char psnr[96];
    std::snprintf(psnr, sizeof psnr, "  level 0 against the source file %s: PSNR %.2f dB", source.c_str(),
                  e2e::Psnr(original.rgba, e2e::DecodeLevel(texture, 0)));
    const uint8_t* mean = texture.header.averageColour;
    const std::string header = Out("brick.dxtkvn") + ": texture DXT1, 64 x 64, 5 levels, mean colour " +
                               std::to_string(mean[0]) + " " + std::to_string(mean[1]) + " " + std::to_string(mean[2]) +
                               " 255\n  level 0: 64 x 64, 2048 bytes\n  level 1: 32 x 32, 512 bytes\n";
    EXPECT_NE(run.out.find(header), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(Out("brick.dds") + ": DDS DXT1, 64 x 64, 5 levels, no mean colour\n"), std::string::npos);
    EXPECT_NE(run.out.find("  level 4: 4 x 4, 8 bytes\n"), std::string::npos);
    size_t comparisons = 0;
    for (size_t at = run.out.find(psnr); at != std::string::npos; at = run.out.find(psnr, at + 1)) ++comparisons;
    EXPECT_EQ(comparisons, 2u) << "the texture and its copy, " << psnr;
    for (const std::string name : {"brick.dxtkvn", "brick.dds"}) {
        for (int level = 0; level < 5; ++level) {
            const e2e::StbPicture picture = e2e::ReadRgba(png + "/" + name + ".level" + std::to_string(level) + ".png");
            EXPECT_EQ(picture.width, 64 >> level);
            EXPECT_EQ(picture.rgba, e2e::DecodeLevel(texture, level)) << name << " level " << level;
        }
    }
}

// The inspector compares level 0 with the source file, the report with the level's pixels before
// encoding, and each says so; where level 0 is the source unchanged (an image built with the
// defaults at its own size) the two give the same PSNR and largest error.
TEST_F(Inspect, AgreesWithTheReportWhereBothCompareTheSame) {
    const std::string report = *dir_ / "report";
    const e2e::Run run = e2e::RunTexkiln({"--jobs", "1", "--report", report, kSource + "/examples/input",
                                          kSource + "/examples/KVNDXTOptions.cfg", *dir_ / "reported"});
    ASSERT_EQ(run.exitStatus, 0);
    EXPECT_NE(testsupport::ReadFile(report + "/index.html").find("against the level\\'s pixels before encoding"),
              std::string::npos)
        << "the page says what its PSNR compares with";
    size_t compared = 0;
    for (const std::string& text : e2e::Lines(testsupport::ReadFile(report + "/report.jsonl"))) {
        const nlohmann::json line = nlohmann::json::parse(text);
        if (line.value("outcome", "") != "processed" || line.at("chosen_by") != "defaults") continue;
        const nlohmann::json& level0 = line.at("levels").at(0);
        if (level0.at("width") != line.at("source").at("width") || level0.at("height") != line.at("source").at("height")) {
            continue;
        }
        const std::string source = kSource + "/examples/input/" + line.at("path").get<std::string>();
        SCOPED_TRACE(source);
        const std::string texture = line.at("files").at(0).at("path");
        const e2e::Run inspected = e2e::RunTexkiln({"--inspect", texture, "--source", source});
        ASSERT_EQ(inspected.exitStatus, 0) << inspected.out;
        char said[256];
        if (level0.at("psnr").is_null()) {
            std::snprintf(said, sizeof said, "  level 0 against the source file %s: identical\n", source.c_str());
        } else {
            std::snprintf(said, sizeof said, "  level 0 against the source file %s: PSNR %.2f dB, max error %u\n",
                          source.c_str(), level0.at("psnr").get<double>(), level0.at("max_error").get<unsigned>());
        }
        EXPECT_NE(inspected.out.find(said), std::string::npos) << said << inspected.out;
        ++compared;
    }
    EXPECT_GE(compared, 5u) << "too few images compare the same thing";
}

TEST_F(Inspect, MalformedFilesGetAReasonAndTheNextFileIsInspected) {
    const std::string whole = testsupport::ReadFile(Out("rock.dxtkvn"));
    const std::string truncated = *dir_ / "truncated.dxtkvn", cutDds = *dir_ / "cut.dds";
    // Ten bytes fewer cuts into the last record, which the message names as level 6.
    testsupport::WriteFile(truncated, whole.substr(0, whole.size() - 10));
    testsupport::WriteFile(cutDds, testsupport::ReadFile(Out("rock.dds")).substr(0, 100));
    // A PNG begins with the bytes 89 50 4E 47, which read as a little-endian number give the
    // 0x474E5089 expected below.
    const std::string foreign = kSource + "/examples/input/fence.png";
    // The good texture comes last, so its line shows that the four failures before it did not end
    // the run.
    const e2e::Run run = e2e::RunTexkiln({"--inspect", truncated, foreign, cutDds, *dir_ / "missing.dxtkvn", Out("rock.dxtkvn")});
    EXPECT_EQ(run.exitStatus, 1);
    for (const std::string& line : {truncated + ": not a texture: level 6: record cut off", foreign + ": not a texture: magic is 0x474E5089",
                                    cutDds + ": not a texture: 100 bytes, shorter than the 128-byte header",
                                    *dir_ / "missing.dxtkvn" + ": not a texture: cannot open ", Out("rock.dxtkvn") + ": texture DXT1"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    const e2e::Run alone = e2e::RunTexkiln({"--inspect"});
    EXPECT_EQ(alone.exitStatus, 1);
    EXPECT_NE(alone.out.find("Usage: texkiln"), std::string::npos);
}

}  // namespace
