// Memory sizes as the command line takes them, and the memory a run starts with.
#include <gtest/gtest.h>

#include "run/memory_budget.h"

namespace {

TEST(MemoryBudget, SizesAndWhatIsRefused) {
    struct Case {
        const char* text;
        bool valid;
        uint64_t bytes;
    };
    // Suffixes work in either case: 300m is 300 << 20 = 314572800. The last entry is 2^34 << 30 =
    // 2^64, which would wrap to 0 in 64 bits, so it must be refused.
    const Case cases[] = {
        {"4096", true, 4096},          {"512K", true, 512u << 10}, {"300m", true, 300u << 20},
        {"4G", true, uint64_t{4} << 30}, {"0", false, 0},           {"", false, 0},
        {"-1G", false, 0},             {"4GB", false, 0},          {"1T", false, 0},
        {"G", false, 0},               {"99999999999999999999", false, 0}, {"17179869184G", false, 0},
    };
    for (const Case& c : cases) {
        // Reset for each case, so a result left by the previous one cannot pass.
        uint64_t bytes = 0;
        EXPECT_EQ(ParseMemorySize(c.text, &bytes), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(MemoryBudget, ARunStartsWithTheMemoryThereIs) {
    // The amount varies by machine, so only a floor of 16 MiB is checked.
    const uint64_t available = AvailableMemory();
    EXPECT_GT(available, uint64_t{16} << 20);
}

}  // namespace
