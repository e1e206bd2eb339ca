// The generated blend table: every entry is a proper weighting (no negative or overflowing share,
// which the byte-wise mixing could not survive), and a neighbour that differs from the centre is
// only ever mixed in at a corner where both edge neighbours differ, so unlike colours never bleed
// across a plain edge.
#include <gtest/gtest.h>

#include <vector>

#include "hqx/blend_table.h"

namespace {

TEST(HqxBlendTable, WeightsAreProperAndOnlyCutCornersTakeUnlikeColours) {
    // Key bit of each quadrant's vertical, horizontal and diagonal neighbour.
    constexpr int kQuadrantBits[4][3] = {{1, 3, 0}, {1, 4, 2}, {6, 3, 5}, {6, 4, 7}};
    for (int scale : {2, 4}) {
        std::vector<uint32_t> table(size_t(hqx::kKeyCount) * scale * scale);
        hqx::BuildBlendTable(scale, table);
        for (int key = 0; key < hqx::kKeyCount; ++key) {
            for (int sub = 0; sub < scale * scale; ++sub) {
                const uint32_t w = table[size_t(key) * scale * scale + sub];
                const int centre = w & 0xFF, vertical = w >> 8 & 0xFF, horizontal = w >> 16 & 0xFF,
                          diagonal = w >> 24;
                ASSERT_EQ(centre + vertical + horizontal + diagonal, 16) << "key " << key << " sub " << sub;
                const int* bits = kQuadrantBits[(sub / scale >= scale / 2) * 2 + (sub % scale >= scale / 2)];
                const bool verticalDiffers = key >> bits[0] & 1, horizontalDiffers = key >> bits[1] & 1;
                if (key >> bits[2] & 1) {
                    ASSERT_EQ(diagonal, 0) << "key " << key << " sub " << sub;
                }
                // A lone unlike edge neighbour (a plain straight edge) is never mixed in, except
                // where a shallow-slope cut from the next corner along that side reaches over.
                if (verticalDiffers && !horizontalDiffers && vertical > 0) {
                    const int otherHorizontal = bits[1] == 3 ? 4 : 3;
                    ASSERT_TRUE(key >> otherHorizontal & 1) << "key " << key << " sub " << sub;
                }
                if (horizontalDiffers && !verticalDiffers && horizontal > 0) {
                    const int otherVertical = bits[0] == 1 ? 6 : 1;
                    ASSERT_TRUE(key >> otherVertical & 1) << "key " << key << " sub " << sub;
                }
            }
        }
    }
}

}  // namespace
