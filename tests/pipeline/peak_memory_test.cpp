// The memory estimate of an image's turn: 12 bytes per pixel of the larger of picture and level 0,
// 7 more when its --dds copy is encoded in a format of its own (the copy's key alone, or the
// classic copy, adds nothing).
#include "pipeline/peak_memory.h"

#include <gtest/gtest.h>

#include "pipeline/image_task.h"
#include "pipeline/load_and_build.h"
#include "tests/support/fixture_images.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(PeakMemory, ACopyOfItsOwnFormatCountsItsBuffers) {
    testsupport::TempDir t;
    fixtures::WriteTga(t / "rock.tga", 64, 32, 3, fixtures::Checker(2));
    fixtures::WriteTga(t / "moss.tga", 64, 32, 3, fixtures::Checker(2));
    testsupport::WriteFile(t / "rules.cfg", "[rock]\nDdsFormat = BC7\n[moss]\nDdsSrgb = yes\nPreScaleX = 128\n");
    RunRules rules;
    ASSERT_TRUE(rules.Load(t / "rules.cfg"));
    const auto estimate = [&](const char* name, bool dds) {
        ImageTask task;
        task.fullPath = t / (std::string(name) + ".tga");
        task.relativePath = std::string(name) + ".tga";
        task.baseName = name;
        task.writeDds = dds;
        return EstimatePeakBytes(rules, task);
    };
    EXPECT_EQ(estimate("rock", false), kWorkerBaseBytes + 12 * 64 * 32);
    EXPECT_EQ(estimate("rock", true), kWorkerBaseBytes + 19 * 64 * 32);
    EXPECT_EQ(estimate("moss", true), kWorkerBaseBytes + 12 * 128 * 32) << "the texture's blocks under an sRGB header";
}

}  // namespace
