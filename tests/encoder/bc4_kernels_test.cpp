#include "encoder/bc4_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bc_test_support.h"
#include "encoder/bc4_starts.h"
#include "encoder/decode_bc.h"
#include "encoder/dxt_block.h"

namespace {

// The squared error of a pair's nearest palette entries, entry by entry; with slack, the squared
// error were each value up to that much farther from its entry.
uint32_t PaletteError(const uint8_t values[16], int a0, int a1, int slack = 0) {
    uint8_t palette[8];
    dxt::AlphaPalette(a0, a1, palette);
    uint32_t total = 0;
    for (int i = 0; i < 16; ++i) {
        int nearest = 255;
        for (uint8_t p : palette) nearest = std::min(nearest, std::abs(values[i] - p));
        total += static_cast<uint32_t>((nearest + slack) * (nearest + slack));
    }
    return total;
}

// The values as the red channel of a block, loaded and prepared by the kernels of a path.
bc::Bc4Values Load(const bc::Bc4Kernels& k, const uint8_t values[16]) {
    uint8_t rgba[64];
    for (int i = 0; i < 16; ++i) {
        rgba[4 * i] = values[i], rgba[4 * i + 1] = static_cast<uint8_t>(255 - values[i]);
        rgba[4 * i + 2] = 7, rgba[4 * i + 3] = 255;
    }
    bc::Bc4Values px;
    k.load(rgba, 0, &px);
    k.prepare(&px);
    return px;
}

// Values that reach 0 and 255 and between, all near 0, all near 255, one value, two far apart, a
// narrow run (spans below seven give palettes with repeated entries).
std::vector<std::pair<std::string, std::array<uint8_t, 16>>> ValueSets() {
    std::mt19937 rng(6);
    std::vector<std::pair<std::string, std::array<uint8_t, 16>>> sets;
    auto add = [&](const char* name, auto value) {
        std::array<uint8_t, 16> v;
        for (int i = 0; i < 16; ++i) v[i] = static_cast<uint8_t>(value(i));
        sets.emplace_back(name, v);
    };
    add("spread", [&](int i) { return i == 3 ? 0 : i == 9 ? 255 : static_cast<int>(rng() % 256); });
    add("near 0", [&](int) { return static_cast<int>(rng() % 24); });
    add("near 255", [&](int) { return 240 + static_cast<int>(rng() % 16); });
    add("one value", [](int) { return 131; });
    add("two values", [](int i) { return i % 3 ? 17 : 230; });
    add("narrow", [](int i) { return 90 + i % 4; });
    return sets;
}

// Every end pair, 32 to a set, with 16-lane calls in between.
template <typename Check>
void ForEveryPair(Check check) {
    for (int first = 0; first < 65536; first += bc::kBc4Lanes) {
        bc::Bc4Pairs pairs;
        for (int n = 0; n < bc::kBc4Lanes; ++n) {
            pairs.a0[n] = static_cast<uint8_t>((first + n) >> 8), pairs.a1[n] = static_cast<uint8_t>(first + n);
        }
        check(pairs, (first / bc::kBc4Lanes) % 3 == 0 ? 16 : 32);
    }
}

TEST(Bc4Kernels, ScalarScoresAreTheNearestEntriesOverEveryPair) {
    // Errors exact (held to 65535), blocks that decode to that error; errors by rounded places
    // (the refits' own and pairErrors') alike, between the exact error and each value two
    // farther; refits in the pair's mode.
    for (const auto& [name, values] : ValueSets()) {
        const bc::Bc4Values px = Load(bc::kBc4ScalarKernels, values.data());
        EXPECT_EQ(*std::min_element(values.begin(), values.end()), px.lo) << name;
        EXPECT_EQ(*std::max_element(values.begin(), values.end()), px.hi) << name;
        ForEveryPair([&](const bc::Bc4Pairs& pairs, int lanes) {
            bc::Bc4Scored set, rounded, refitted;
            set.pairs = rounded.pairs = refitted.pairs = pairs;
            bc::Bc4Pairs refits;
            bc::kBc4ScalarKernels.pairErrors(px, lanes, false, &set);
            bc::kBc4ScalarKernels.pairErrors(px, lanes, true, &rounded);
            bc::kBc4ScalarKernels.pairRefits(px, lanes, &refitted, &refits);
            for (int n = 0; n < lanes; ++n) {
                const int a0 = pairs.a0[n], a1 = pairs.a1[n];
                const std::string at = name + " " + std::to_string(a0) + " " + std::to_string(a1);
                const uint32_t exact = PaletteError(values.data(), a0, a1);
                ASSERT_EQ(std::min(exact, 65535u), set.errors[n]) << at;
                ASSERT_EQ(refitted.errors[n], rounded.errors[n]) << at;
                ASSERT_GE(rounded.errors[n], set.errors[n]) << at;
                ASSERT_LE(rounded.errors[n], std::min(PaletteError(values.data(), a0, a1, 2), 65535u)) << at;
                ASSERT_EQ(a0 > a1, refits.a0[n] > refits.a1[n]) << at;
                uint8_t block[8], decoded[16];
                bc::kBc4ScalarKernels.block(px, a0, a1, block);
                ASSERT_EQ(a0, block[0]) << at;
                ASSERT_EQ(a1, block[1]) << at;
                bc::DecodeBc4Block(block, decoded);
                uint32_t decodedError = 0;
                for (int i = 0; i < 16; ++i) {
                    decodedError += static_cast<uint32_t>((values[i] - decoded[i]) * (values[i] - decoded[i]));
                }
                ASSERT_EQ(exact, decodedError) << at;
            }
        });
    }
}

TEST(Bc4Kernels, EveryPathLoadsScoresRefitsAndWritesAsScalarOverEveryPair) {
    for (const auto& [path, pathName] : bctest::SimdPaths()) {
        const bc::Bc4Kernels& k = bc::Bc4KernelsFor(path);
        for (const auto& [name, values] : ValueSets()) {
            const bc::Bc4Values px = Load(bc::kBc4ScalarKernels, values.data()), got = Load(k, values.data());
            // Field by field: the struct has padding.
            EXPECT_EQ(0, std::memcmp(px.v, got.v, offsetof(bc::Bc4Values, sum) - offsetof(bc::Bc4Values, v)))
                << pathName << " " << name;
            EXPECT_EQ(px.sum, got.sum) << pathName << " " << name;
            EXPECT_EQ(px.lo, got.lo) << pathName << " " << name;
            EXPECT_EQ(px.hi, got.hi) << pathName << " " << name;
            bc::Bc4Sorted wantSorted, gotSorted;
            bc::kBc4ScalarKernels.sort(px, &wantSorted);
            k.sort(px, &gotSorted);
            EXPECT_EQ(0, std::memcmp(&wantSorted, &gotSorted, sizeof wantSorted)) << pathName << " " << name;
            ForEveryPair([&](const bc::Bc4Pairs& pairs, int lanes) {
                bc::Bc4Scored want, got, wantErrors[2], gotErrors[2];
                want.pairs = got.pairs = wantErrors[0].pairs = wantErrors[1].pairs = gotErrors[0].pairs =
                    gotErrors[1].pairs = pairs;
                bc::Bc4Pairs wantRefits, gotRefits;
                bc::kBc4ScalarKernels.pairRefits(px, lanes, &want, &wantRefits);
                k.pairRefits(px, lanes, &got, &gotRefits);
                for (int rounded = 0; rounded < 2; ++rounded) {
                    bc::kBc4ScalarKernels.pairErrors(px, lanes, rounded, &wantErrors[rounded]);
                    k.pairErrors(px, lanes, rounded, &gotErrors[rounded]);
                }
                for (int n = 0; n < lanes; ++n) {
                    const std::string at = pathName + " " + name + " " + std::to_string(pairs.a0[n]) + " " +
                                           std::to_string(pairs.a1[n]);
                    ASSERT_EQ(want.errors[n], got.errors[n]) << at;
                    ASSERT_EQ(wantErrors[0].errors[n], gotErrors[0].errors[n]) << at;
                    ASSERT_EQ(wantErrors[1].errors[n], gotErrors[1].errors[n]) << at;
                    ASSERT_EQ(wantRefits.a0[n], gotRefits.a0[n]) << at;
                    ASSERT_EQ(wantRefits.a1[n], gotRefits.a1[n]) << at;
                    uint8_t wantBlock[8], gotBlock[8];
                    bc::kBc4ScalarKernels.block(px, pairs.a0[n], pairs.a1[n], wantBlock);
                    k.block(px, pairs.a0[n], pairs.a1[n], gotBlock);
                    ASSERT_EQ(0, std::memcmp(wantBlock, gotBlock, 8)) << at;
                }
            });
        }
    }
}

TEST(Bc4Kernels, SortGivesTheSumsAndTheRangesEndsTheSixValueModeReads) {
    // Values that may start a range: the least, and each whose lesser neighbour lies nearer 0 than
    // to it (3 after 0, 12 after 3, 40 after 12); end one: the greatest, and each whose greater
    // neighbour lies nearer 255 than to it (100 before 200, 200 before 250, 252 before 255).
    const uint8_t values[16] = {40, 0, 200, 12, 3, 255, 41, 250, 0, 90, 255, 252, 60, 41, 70, 100};
    const uint8_t sorted[16] = {0, 0, 3, 12, 40, 41, 41, 60, 70, 90, 100, 200, 250, 252, 255, 255};
    for (const bc::Bc4Kernels* k : {&bc::kBc4ScalarKernels, &bc::Bc4KernelsFor(dxt::BestSimdPath())}) {
        bc::Bc4Sorted out;
        k->sort(Load(*k, values), &out);
        ASSERT_EQ(0, std::memcmp(sorted, out.s, 16));
        for (int i = 0; i <= 16; ++i) {
            int32_t below = 0;
            for (int j = 0; j < i; ++j) below += sorted[j] * sorted[j];
            EXPECT_EQ(below, out.below[i]) << i;
        }
        for (int i = 0; i < 16; ++i) {
            int32_t above = 0;
            for (int j = i + 1; j < 16; ++j) above += (255 - sorted[j]) * (255 - sorted[j]);
            EXPECT_EQ(above, out.above[i]) << i;
        }
        EXPECT_EQ(1u << 0 | 1u << 2 | 1u << 3 | 1u << 4, out.firsts);
        EXPECT_EQ(1u << 10 | 1u << 11 | 1u << 13 | 1u << 15, out.lasts);
    }
}

TEST(Bc4Kernels, RefitsReachThePaletteTheValuesSitOn) {
    // Values on every entry of (a0, a1), from pairs a little off it in either mode; spans that are
    // multiples of 7 (or 5) leave no rounding loss, others the mean loss the refit allows for.
    const std::array<int, 2> palettes[] = {{203, 63}, {180, 40}, {250, 5}, {30, 230}, {44, 204}};
    for (const auto& [a0, a1] : palettes) {
        uint8_t palette[8], values[16];
        dxt::AlphaPalette(a0, a1, palette);
        for (int i = 0; i < 16; ++i) values[i] = palette[i % (a0 > a1 ? 8 : 6)];
        const bc::Bc4Values px = Load(bc::kBc4ScalarKernels, values);
        bc::Bc4Scored set;
        const int offsets[4][2] = {{2, -1}, {-2, 2}, {1, 1}, {-1, -2}};
        for (int n = 0; n < 16; ++n) {
            set.pairs.a0[n] = static_cast<uint8_t>(a0 + offsets[n % 4][0]);
            set.pairs.a1[n] = static_cast<uint8_t>(a1 + offsets[n % 4][1]);
        }
        bc::Bc4Pairs refits;
        bc::kBc4ScalarKernels.pairRefits(px, 16, &set, &refits);
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(a0, refits.a0[n]) << a0 << " " << a1 << " from " << int(set.pairs.a0[n]) << " " << int(set.pairs.a1[n]);
            EXPECT_EQ(a1, refits.a1[n]) << a0 << " " << a1 << " from " << int(set.pairs.a0[n]) << " " << int(set.pairs.a1[n]);
        }
    }
}

TEST(Bc4Kernels, StartsSitAboutTheExtremesAndTheSixValueRanges) {
    // Every start in its mode and within half its range's span of the range's ends: eight values
    // about the extremes, six about the likelier range in lanes 16-22 and the other after.
    const int ranges[2][2] = {{12, 200}, {40, 41}};
    for (const auto& [path, pathName] : bctest::SimdPaths()) {
        const bc::Bc4Kernels& k = bc::Bc4KernelsFor(path);
        for (const auto& [lo, hi] : std::vector<std::array<int, 2>>{{0, 8}, {10, 240}, {247, 255}, {0, 255}, {100, 163}}) {
            for (int sixCount = 0; sixCount <= 2; ++sixCount) {
                bc::Bc4Pairs want, got;
                bc::kBc4ScalarKernels.starts(lo, hi, ranges, sixCount, &want);
                k.starts(lo, hi, ranges, sixCount, &got);
                const int lanes = sixCount ? 32 : 16;
                for (int n = 0; n < lanes; ++n) {
                    const std::string at = pathName + " " + std::to_string(lo) + "-" + std::to_string(hi) + " lane " +
                                           std::to_string(n);
                    ASSERT_EQ(want.a0[n], got.a0[n]) << at;
                    ASSERT_EQ(want.a1[n], got.a1[n]) << at;
                    if (n < 16) {
                        EXPECT_GT(want.a0[n], want.a1[n]) << at;
                        EXPECT_LE(std::abs(want.a0[n] - hi), (hi - lo) / 2 + 1) << at;
                        EXPECT_LE(std::abs(want.a1[n] - lo), (hi - lo) / 2 + 1) << at;
                    } else {
                        const int* range = ranges[sixCount == 2 && n >= 23 ? 1 : 0];
                        EXPECT_LE(want.a0[n], want.a1[n]) << at;
                        EXPECT_LE(std::abs(want.a0[n] - range[0]), (range[1] - range[0]) / 2 + 1) << at;
                        EXPECT_LE(std::abs(want.a1[n] - range[1]), (range[1] - range[0]) / 2 + 1) << at;
                    }
                }
            }
        }
    }
    bc::Bc4Pairs plain;
    bc::kBc4ScalarKernels.starts(10, 240, ranges, 0, &plain);
    EXPECT_EQ(240, plain.a0[3]);  // lane 3: the extremes themselves
    EXPECT_EQ(10, plain.a1[3]);
}

TEST(Bc4Kernels, NeighboursAndBestRankByErrorThenLane) {
    // Random scored sets with many ties (errors of a few values) and repeated pairs, on every path;
    // then a fixture whose best pairs sit at the edges of 0..255 and of their modes.
    std::mt19937 rng(12);
    for (const auto& [path, pathName] : bctest::SimdPaths()) {
        const bc::Bc4Kernels& k = bc::Bc4KernelsFor(path);
        for (int round = 0; round < 2000; ++round) {
            const int lanes = round % 2 ? 32 : 16;
            bc::Bc4Scored sets[3];
            for (bc::Bc4Scored& set : sets) {
                for (int n = 0; n < bc::kBc4Lanes; ++n) {
                    const bool eight = n < 16;
                    const int lo = static_cast<int>(rng() % 250), hi = lo + 1 + static_cast<int>(rng() % 4);
                    set.pairs.a0[n] = static_cast<uint8_t>(eight ? hi : lo);
                    set.pairs.a1[n] = static_cast<uint8_t>(eight ? lo : hi);
                    set.errors[n] = static_cast<uint16_t>(round % 3 == 0 ? 65535 - rng() % 2 : rng() % 4);
                }
            }
            bc::Bc4Pairs want, got;
            const uint32_t wantSoFar = bc::kBc4ScalarKernels.neighbours(sets[0], sets[1], lanes, &want);
            ASSERT_EQ(wantSoFar, k.neighbours(sets[0], sets[1], lanes, &got)) << pathName << " round " << round;
            for (int n = 0; n < lanes; ++n) {
                ASSERT_EQ(want.a0[n], got.a0[n]) << pathName << " round " << round << " lane " << n;
                ASSERT_EQ(want.a1[n], got.a1[n]) << pathName << " round " << round << " lane " << n;
            }
            ASSERT_EQ(bc::kBc4ScalarKernels.best(sets[2], lanes, wantSoFar), k.best(sets[2], lanes, wantSoFar))
                << pathName << " round " << round;
        }
    }
    // Eight values: best (255, 254) in refit lane 5, then (1, 0) in start lane 9 (lane 2 holds the
    // best pair again, with a lesser error than lane 9, and does not count). Six: best (0, 255)
    // twice with equal errors, then (7, 7).
    bc::Bc4Scored starts, refits, near;
    for (int n = 0; n < bc::kBc4Lanes; ++n) {
        starts.pairs.a0[n] = refits.pairs.a0[n] = static_cast<uint8_t>(n < 16 ? 100 : 20);
        starts.pairs.a1[n] = refits.pairs.a1[n] = static_cast<uint8_t>(n < 16 ? 50 : 90);
        starts.errors[n] = refits.errors[n] = 500;
    }
    refits.pairs.a0[5] = 255, refits.pairs.a1[5] = 254, refits.errors[5] = 10;
    starts.pairs.a0[2] = 255, starts.pairs.a1[2] = 254, starts.errors[2] = 20;
    starts.pairs.a0[9] = 1, starts.pairs.a1[9] = 0, starts.errors[9] = 30;
    starts.pairs.a0[20] = 0, starts.pairs.a1[20] = 255, starts.errors[20] = 40;
    refits.pairs.a0[17] = 0, refits.pairs.a1[17] = 255, refits.errors[17] = 40;
    starts.pairs.a0[30] = 7, starts.pairs.a1[30] = 7, starts.errors[30] = 41;
    const int want[32][2] = {
        {255, 254}, {255, 254}, {255, 254}, {255, 253}, {255, 254}, {254, 253}, {255, 254}, {255, 254},  // (255, 254)
        {2, 0},     {1, 0},     {1, 0},     {1, 0},     {2, 1},     {1, 0},     {1, 0},     {1, 0},      // (1, 0)
        {1, 255},   {0, 255},   {0, 255},   {0, 254},   {0, 255},   {0, 255},   {1, 254},   {0, 255},    // (0, 255)
        {7, 7},     {6, 7},     {7, 8},     {7, 7},     {8, 8},     {6, 6},     {7, 7},     {6, 8},      // (7, 7)
    };
    for (const auto& [path, pathName] : bctest::SimdPaths()) {
        const bc::Bc4Kernels& k = bc::Bc4KernelsFor(path);
        for (const bc::Bc4Kernels* kernels : {&bc::kBc4ScalarKernels, &k}) {
            const uint32_t sofar = kernels->neighbours(starts, refits, 32, &near.pairs);
            EXPECT_EQ(10u << 16 | 255 << 8 | 254, sofar) << pathName;
            for (int n = 0; n < 32; ++n) {
                EXPECT_EQ(want[n][0], near.pairs.a0[n]) << pathName << " lane " << n;
                EXPECT_EQ(want[n][1], near.pairs.a1[n]) << pathName << " lane " << n;
            }
            for (int n = 0; n < 32; ++n) near.errors[n] = 600;
            EXPECT_EQ(255 << 8 | 254, kernels->best(near, 32, sofar)) << pathName;
            near.errors[31] = 10;  // equal to refit lane 5, but later
            EXPECT_EQ(255 << 8 | 254, kernels->best(near, 32, sofar)) << pathName;
            near.errors[31] = 9;
            EXPECT_EQ(6 << 8 | 8, kernels->best(near, 32, sofar)) << pathName;
        }
    }
}

}  // namespace
