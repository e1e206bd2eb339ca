// Tables the BC7 kernels of every path share, derived from the format's (bc7_tables.h): each
// subset's pixels of each row of each partition as a nibble, 1 over each subset's pixel count, the
// weight steps that turn a place along a line into an index, and the moments' order.
#pragma once

#include <cstdint>

#include "encoder/bc7_kernels.h"
#include "encoder/bc7_tables.h"

namespace bc {

struct Bc7PartitionRows {
    // nibble[subsets][s][r][p]: bit j for pixel 4r + j of row r in subset s of partition p.
    int32_t nibble[4][3][4][64] = {};
    // inverse[subsets][s * 64 + p]: 1 over the pixels of subset s of partition p.
    float inverse[4][192] = {};
    constexpr Bc7PartitionRows() {
        for (int subsets = 2; subsets <= 3; ++subsets) {
            for (int p = 0; p < 64; ++p) {
                int count[3] = {};
                for (int i = 0; i < 16; ++i) {
                    const int s = Bc7Subset(subsets, p, i);
                    nibble[subsets][s][i / 4][p] |= 1 << (i % 4);
                    ++count[s];
                }
                for (int s = 0; s < subsets; ++s) inverse[subsets][s * 64 + p] = 1.0f / static_cast<float>(count[s]);
            }
        }
    }
};
inline constexpr Bc7PartitionRows kBc7PartitionRows{};

// A weight 0-64 takes the index of the format's weight nearest it (the lower on ties): the number
// of these steps (the midpoints, rounded down) that it exceeds.
struct Bc7WeightSteps {
    int16_t step[5][15] = {};  // [index bits][k]: the last weight of index k
    constexpr Bc7WeightSteps() {
        for (int bits = 2; bits <= 4; ++bits) {
            const uint8_t* w = Bc7Weights(bits);
            for (int k = 0; k + 1 < 1 << bits; ++k) step[bits][k] = static_cast<int16_t>((w[k] + w[k + 1]) >> 1);
        }
    }
};
inline constexpr Bc7WeightSteps kBc7WeightSteps{};

constexpr bool Bc7StepsGiveNearestWeights() {
    for (int bits = 2; bits <= 4; ++bits) {
        const uint8_t* w = Bc7Weights(bits);
        for (int v = 0; v <= 64; ++v) {
            int nearest = 0, steps = 0;
            for (int k = 1; k < 1 << bits; ++k) {
                if ((w[k] > v ? w[k] - v : v - w[k]) < (w[nearest] > v ? w[nearest] - v : v - w[nearest])) nearest = k;
            }
            for (int k = 0; k + 1 < 1 << bits; ++k) steps += v > kBc7WeightSteps.step[bits][k];
            if (steps != nearest) return false;
        }
    }
    return true;
}
static_assert(Bc7StepsGiveNearestWeights());

// The moments the ranking reads for 3 and 4 channels (channel sums, then their products), and the
// moment of each pair of channels.
inline constexpr int kBc7MomentsUsed[2] = {9, 14};
inline constexpr int kBc7MomentOrder[14] = {0, 1, 2, 4, 5, 6, 8, 9, 11, 3, 7, 10, 12, 13};
inline constexpr int kBc7MomentOf[4][4] = {{4, 5, 6, 7}, {5, 8, 9, 10}, {6, 9, 11, 12}, {7, 10, 12, 13}};

// Rows of partial moment sums: rows[r][n][k] sums moment k over the pixels of row r in nibble n.
inline void Bc7MomentRows(const int32_t (*moments)[kBc7Moments], int32_t rows[4][16][kBc7Moments]) {
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < kBc7Moments; ++k) rows[r][0][k] = 0;
        for (int n = 1; n < 16; ++n) {
            const int32_t* low = rows[r][n & (n - 1)];
            const int32_t* pixel = moments[4 * r + __builtin_ctz(static_cast<unsigned>(n))];
            for (int k = 0; k < kBc7Moments; ++k) rows[r][n][k] = low[k] + pixel[k];
        }
    }
}

// The subset of pixel i.
inline int Bc7SubsetOf(const Bc7Split& split, int i) {
    return split.subsets > 1 && (split.masks[1] >> i & 1) ? 1 : split.subsets > 2 && (split.masks[2] >> i & 1) ? 2 : 0;
}

}  // namespace bc
