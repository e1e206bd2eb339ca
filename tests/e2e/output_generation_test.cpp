// The output generation (pipeline/cache/output_generation.h) goes with the bytes: the example
// tree's textures, previews and DDS copies are recorded with the generation they belong to in
// golden/output-generation.txt. Bytes that change under the same generation fail, asking for a
// bump, since caches would otherwise hand out the old bytes for the new program; TEXKILN_UPDATE_GOLDEN=1
// records a bumped generation's bytes, and refuses to record new bytes under the old number.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pipeline/cache/output_generation.h"
#include "tests/e2e/texkiln_runner.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kSource = TEXKILN_SOURCE_DIR;

TEST(OutputGeneration, TheExampleBytesBelongToThisGeneration) {
    testsupport::TempDir t;
    const e2e::Run run = e2e::RunTexkiln({"--dds", kSource + "/examples/input", kSource + "/examples/KVNDXTOptions.cfg", t / "out"});
    ASSERT_EQ(run.exitStatus, 0);
    const std::string listing = e2e::FileListing(t / "out");
    const std::string goldenPath = kSource + "/tests/e2e/golden/output-generation.txt";
    const std::string recorded = testsupport::ReadFile(goldenPath);
    const std::string thisGeneration = "generation " + std::to_string(kOutputGeneration) + "\n";
    const bool sameGeneration = recorded.rfind(thisGeneration, 0) == 0;
    const std::string recordedListing = sameGeneration ? recorded.substr(thisGeneration.size()) : std::string();
    const char* bump =
        "The output bytes changed: bump kOutputGeneration in pipeline/cache/output_generation.h, so that no cache "
        "hands out the old bytes for this program, then record with TEXKILN_UPDATE_GOLDEN=1.";
    if (std::getenv("TEXKILN_UPDATE_GOLDEN") != nullptr) {
        ASSERT_FALSE(sameGeneration && recordedListing != listing) << bump;
        testsupport::WriteFile(goldenPath, thisGeneration + listing);
        return;
    }
    ASSERT_TRUE(sameGeneration) << "kOutputGeneration is " << kOutputGeneration
                                << ": record its bytes with TEXKILN_UPDATE_GOLDEN=1 (recorded: "
                                << recorded.substr(0, recorded.find('\n')) << ")";
    EXPECT_EQ(listing, recordedListing) << bump;
}

}  // namespace
