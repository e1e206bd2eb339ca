// The bundled example tree (examples/input with examples/KVNDXTOptions.cfg) converts exactly as
// recorded: the log in golden/examples.txt, and the size and CRC-32 of every file it writes in
// golden/examples-files.txt, so a change of a single texture byte shows. Every texture reads back
// and decodes. After an intended change of the output, TEXKILN_UPDATE_GOLDEN=1 rewrites both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "tests/e2e/texkiln_runner.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = TEXKILN_SOURCE_DIR;

TEST(Examples, ConvertAsRecorded) {
    testsupport::TempDir t;
    const e2e::Run run = e2e::RunTexkiln(
        {"/captureoutput", kSource + "/examples/input", kSource + "/examples/KVNDXTOptions.cfg", t / "out"});
    ASSERT_EQ(run.exitStatus, 0);
    const std::string out = e2e::Masked(run.out, t.str());
    const std::string goldenPath = kSource + "/tests/e2e/golden/examples.txt";
    const bool update = std::getenv("TEXKILN_UPDATE_GOLDEN") != nullptr;
    if (update) testsupport::WriteFile(goldenPath, out);
    EXPECT_EQ(out, testsupport::ReadFile(goldenPath));

    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(t / "out")) {
        const std::string name = entry.path().filename().string();
        written.insert(name);
        if (entry.path().extension() != ".dxtkvn") continue;
        SCOPED_TRACE(name);
        const TextureFileContents tex = e2e::ReadTexture(entry.path().string());
        for (int L = 0; L < tex.header.levelCount; ++L) EXPECT_NO_THROW(e2e::DecodeLevel(tex, L));
    }
    const std::set<std::string> expected = {
        "barrel.dxtkvn", "brick.dxtkvn", "button.dxtkvn", "crate.dxtkvn",  "fence.dxtkvn",  "flag.dxtkvn",
        "ghost.dxtkvn",  "glass.dxtkvn", "hero.dxtkvn",   "icon.dxtkvn",   "leaf.dxtkvn",   "marble.dxtkvn",
        "metal.dxtkvn",  "moss.dxtkvn",  "panel.dxtkvn",  "rock.dxtkvn",   "rock_mip0.tga", "rock_mip1.tga",
        "sand.dxtkvn",   "sky.dxtkvn",   "tree.dxtkvn",   "wide.dxtkvn",
    };
    EXPECT_EQ(written, expected);

    const std::string listing = e2e::FileListing(t / "out");
    const std::string filesPath = kSource + "/tests/e2e/golden/examples-files.txt";
    if (update) testsupport::WriteFile(filesPath, listing);
    EXPECT_EQ(listing, testsupport::ReadFile(filesPath));
}

}  // namespace
