#include "crash/fixed_format.h"

#include <gtest/gtest.h>

namespace {
TEST(FixedFormat, Placeholder) { char b[8]; EXPECT_EQ(crash::FixedFormat(b, sizeof b, "%d", 5), 1u); }
}
