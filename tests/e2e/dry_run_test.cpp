// --dry-run: the examples' plan as recorded in golden/examples-dry-run.txt (nothing written), and
// a tree of 10,000 images whose pixel data is cut off after the header: every image is planned
// with its size, which only the headers can have given, and the report holds one line each.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "tests/e2e/texkiln_runner.h"

namespace {

// Runs the built program with --dry-run on trees made in a temporary folder and checks the plan it
// prints. One test compares a whole log with a recorded file; the others pick out lines by prefix,
// suffix or substring. The generated trees are made almost wholly of header-only images, so the
// sizes, level counts and formats in the plan come from the header and the rules file alone. The
// temporary folder's path is masked wherever it can show in compared text, since it differs from
// run to run.
const std::string kSource = TEXKILN_SOURCE_DIR;

TEST(DryRun, TheExamplesPlanAsRecorded) {
    testsupport::TempDir t;
    const e2e::Run run = e2e::RunTexkiln({"--dry-run", "--date-check", kSource + "/examples/input",
                                          kSource + "/examples/KVNDXTOptions.cfg", t / "out"});
    EXPECT_EQ(run.exitStatus, 0);
    const std::string out = e2e::Masked(run.out, t.path().string());
    const std::string goldenPath = kSource + "/tests/e2e/golden/examples-dry-run.txt";
    // The golden file is rewritten before it is read back below, so a run with the variable set
    // compares the output with itself.
    if (std::getenv("TEXKILN_UPDATE_GOLDEN")) testsupport::WriteFile(goldenPath, out);
    EXPECT_EQ(out, testsupport::ReadFile(goldenPath));
    EXPECT_FALSE(std::filesystem::exists(t / "out"));
}

// An 18-byte TGA header of a 64 x 64 true-colour image, and no pixels.
std::string CutTga() {
    // Width and height are little-endian pairs at bytes 12-13 and 14-15. The high bytes stay zero,
    // so this form holds sizes up to 255 only.
    std::string header(18, '\0');
    header[2] = 2;
    header[12] = 64;
    header[14] = 64;
    header[16] = 24;
    return header;
}

TEST(DryRun, TenThousandImagesAreReadByTheirHeadersAlone) {
    testsupport::TempDir t;
    const std::string header = CutTga();
    constexpr int kImages = 10000;
    for (int i = 0; i < kImages; ++i) {
        // A hundred images to a folder: t1234 goes to in/f12.
        testsupport::WriteFile(t / ("in/f" + std::to_string(i / 100) + "/t" + std::to_string(i) + ".tga"), header);
    }
    // The counts below rest on the first rule not taking these 64-wide images: those outside t1*
    // get 5 levels (64, 32, 16, 8, 4), not 1, and the first report line names the defaults.
    testsupport::WriteFile(t / "rules.cfg", "[__RULE1]\nIfWidthGtEq = 32\nNumMips = 1\n[__RULE2]\nIfFilenameMatches = t1*\nNumMips = 3\n");
    // The report goes to a folder of its own, so the check that out was never created still holds.
    const e2e::Run run = e2e::RunTexkiln({"--dry-run", "--report", t / "plan", t / "in", t / "rules.cfg", t / "out"});
    EXPECT_EQ(run.exitStatus, 0);
    size_t planned = 0, full = 0, three = 0;
    for (const std::string& line : e2e::Lines(run.out)) {
        if (line.find("          builds DXT1 (DXT5 with alpha), 64 x 64, ") == 0) ++planned;
        if (line.ends_with(", 5 levels")) ++full;
        if (line.ends_with(", 3 levels")) ++three;
    }
    EXPECT_EQ(planned, size_t{kImages});
    EXPECT_EQ(three, 1111u);  // t1, t10..t19, t100..t199, t1000..t1999
    // 10000 - 1111 = 8889, so the two level counts together account for every image.
    EXPECT_EQ(full, kImages - 1111u);
    EXPECT_FALSE(std::filesystem::exists(t / "out"));
    const std::vector<std::string> lines = e2e::Lines(testsupport::ReadFile(t / "plan/report.jsonl"));
    // An assertion that ends the test, because lines[0] is read next.
    ASSERT_EQ(lines.size(), size_t{kImages});
    const nlohmann::json first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["type"], "plan");
    EXPECT_EQ(first["width"], 64);
    EXPECT_EQ(first["chosen_by"], "defaults");
    EXPECT_TRUE(std::filesystem::exists(t / "plan/index.html"));
}

// Two inputs in different folders share the base name rock, so both map to out/rock.dxtkvn and the
// later one carries the note. The empty PNG shows that an unreadable header still gets a plan,
// with its section's options applied.
TEST(DryRun, CollisionsAreFlagged) {
    testsupport::TempDir t;
    testsupport::WriteFile(t / "in/a/rock.tga", CutTga());
    testsupport::WriteFile(t / "in/b/rock.png", "");
    testsupport::WriteFile(t / "rules.cfg", "[rock]\nNumMips = 2\n");
    const e2e::Run run = e2e::RunTexkiln({"--dry-run", t / "in", t / "rules.cfg", t / "out"});
    const std::string out = e2e::Masked(run.out, t.path().string());
    EXPECT_NE(out.find("   2/   2 rock.png -> <T>/out/rock.dxtkvn\n          options: section [rock]\n"
                       "          builds DXT1 (DXT5 with alpha), size unknown (unreadable header)\n"
                       "          changed: NumMips=2\n          collision: replaces the texture of a/rock.tga\n"),
              std::string::npos)
        << out;
}

// With --dds the plan names a copy in a format of its own after the texture's; the classic copy
// and a run without --dds say nothing of it.
TEST(DryRun, TheCopysFormatWithDds) {
    testsupport::TempDir t;
    for (const char* name : {"rock.tga", "rock_n.tga", "sky.tga", "moss.tga"}) testsupport::WriteFile(t / ("in/" + std::string(name)), CutTga());
    testsupport::WriteFile(t / "rules.cfg",
                           "[rock]\nDdsFormat = BC7\nDdsSrgb = yes\n[rock_n]\nDdsFormat = BC5\nDdsSrgb = yes\n"
                           "[sky]\nDdsSrgb = yes\n");
    // Runs the plan with the given options before the paths and returns its "builds" lines, cut to
    // start at that word.
    const auto builds = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"--dry-run"};
        args.insert(args.end(), options.begin(), options.end());
        for (const std::string& a : {t / "in", t / "rules.cfg", t / "out"}) args.push_back(a);
        std::vector<std::string> lines;
        for (const std::string& line : e2e::Lines(e2e::RunTexkiln(args).out))
            if (line.find("builds ") != std::string::npos) lines.push_back(line.substr(line.find("builds ")));
        return lines;
    };
    // The lines come in name order, moss, rock, rock_n, sky, not in the order the files were
    // written. moss has no section and so no suffix; rock_n asks for sRGB too, but its BC5 copy is
    // named without it; sky sets no format and keeps the texture's blocks.
    EXPECT_EQ(builds({"--dds"}), (std::vector<std::string>{
                                     "builds DXT1 (DXT5 with alpha), 64 x 64, 5 levels",
                                     "builds DXT1 (DXT5 with alpha), 64 x 64, 5 levels; DDS copy BC7 sRGB",
                                     "builds DXT1 (DXT5 with alpha), 64 x 64, 5 levels; DDS copy BC5",
                                     "builds DXT1 (DXT5 with alpha), 64 x 64, 5 levels; DDS copy the texture's blocks, sRGB",
                                 }));
    for (const std::string& line : builds({})) EXPECT_EQ(line.find("DDS"), std::string::npos) << line;
}

}  // namespace
