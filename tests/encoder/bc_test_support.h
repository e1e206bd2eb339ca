// Test helpers for the BC4/BC5/BC7 encoders: block-sized test pictures and an exhaustive BC4 fit.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "encoder/dxt_block.h"
#include "platform/simd_path.h"

namespace bctest {

// Sixteen RGBA pixels row by row: pixel (x, y) starts at byte 4 * (4 * y + x).
struct Rgba16 {
    uint8_t px[64];
};

// Hard blocks: one colour, two colours, gradients, noise, hard and soft alpha edges.
inline std::vector<std::pair<std::string, Rgba16>> HardBlocks() {
    std::vector<std::pair<std::string, Rgba16>> blocks;
    auto add = [&](const std::string& name, auto pixel) {
        Rgba16 b;
        // i = 6 is pixel (2, 1), written at bytes 24 to 27. The block starts uninitialised, so
        // each pixel function has to write all four channels.
        for (int i = 0; i < 16; ++i) pixel(i % 4, i / 4, b.px + 4 * i);
        blocks.emplace_back(name, b);
    };
    // The fixed seed makes the noise the same in every run. Both noise blocks draw from this one
    // generator in turn, so another draw put before them changes their pixels.
    std::mt19937 rng(11);
    add("one colour", [](int, int, uint8_t* p) { p[0] = 200, p[1] = 13, p[2] = 77, p[3] = 255; });
    add("one odd colour", [](int, int, uint8_t* p) { p[0] = 1, p[1] = 254, p[2] = 129, p[3] = 255; });
    add("two colours", [](int x, int y, uint8_t* p) {
        const bool a = (x + y) & 1;
        p[0] = a ? 250 : 10, p[1] = a ? 30 : 200, p[2] = a ? 90 : 140, p[3] = 255;
    });
    add("horizontal gradient", [](int x, int, uint8_t* p) {
        p[0] = static_cast<uint8_t>(40 + 50 * x), p[1] = static_cast<uint8_t>(200 - 30 * x), p[2] = 90, p[3] = 255;
    });
    add("diagonal gradient", [](int x, int y, uint8_t* p) {
        // x + y reaches 6 and x * y reaches 9, so red ends at 96, green at 108 and blue at 111;
        // nothing wraps.
        p[0] = static_cast<uint8_t>(16 * (x + y)), p[1] = static_cast<uint8_t>(8 * (x + y) + 60),
        p[2] = static_cast<uint8_t>(255 - 16 * x * y), p[3] = 255;
    });
    add("noise", [&](int, int, uint8_t* p) {
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(rng());
        p[3] = 255;
    });
    add("small noise", [&](int, int, uint8_t* p) {
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(120 + rng() % 12);
        p[3] = 255;
    });
    add("hard alpha edge", [](int x, int, uint8_t* p) {
        p[0] = 180, p[1] = 90, p[2] = 40, p[3] = x < 2 ? 0 : 255;
    });
    add("soft alpha edge", [](int x, int y, uint8_t* p) {
        // Alpha steps through 0, 85, 170 and 255 from left to right.
        p[0] = static_cast<uint8_t>(60 + 10 * y), p[1] = 120, p[2] = 200, p[3] = static_cast<uint8_t>(85 * (x > 0 ? x : 0));
    });
    return blocks;
}

// The SIMD paths this processor runs, with their names, beside scalar.
struct PathCase {
    dxt::SimdPath path;
    std::string name;
};

// Scalar is not in the list, since the tests use it as the reference; a test that wants it as well
// adds it itself. The list is empty on a processor with none of the three.
inline std::vector<PathCase> SimdPaths() {
    std::vector<PathCase> paths;
    if (dxt::SimdPathAvailable(dxt::SimdPath::kSse41)) paths.push_back({dxt::SimdPath::kSse41, "sse4.1"});
    if (dxt::SimdPathAvailable(dxt::SimdPath::kAvx2)) paths.push_back({dxt::SimdPath::kAvx2, "avx2"});
    if (dxt::SimdPathAvailable(dxt::SimdPath::kAvx512)) paths.push_back({dxt::SimdPath::kAvx512, "avx512"});
    return paths;
}

// The least squared error any BC4 block reaches for sixteen values, by trying every endpoint pair.
inline uint32_t ExhaustiveBc4Error(const uint8_t values[16]) {
    // Above any possible sum, which is at most 16 * 255 * 255 = 1040400, so the first pair always
    // replaces it.
    uint32_t best = ~0u;
    for (int a0 = 0; a0 < 256; ++a0) {
        // Both orders of a pair are tried because the order picks the palette: eight interpolated
        // values when a0 > a1, otherwise six with 0 and 255 added.
        for (int a1 = 0; a1 < 256; ++a1) {
            uint8_t palette[8];
            dxt::AlphaPalette(a0, a1, palette);
            uint32_t total = 0;
            // The sum only grows, so once it reaches the best so far the pair cannot win. The
            // partial sum left behind is no smaller than best, and the minimum below ignores it.
            for (int i = 0; i < 16 && total < best; ++i) {
                int e = 1 << 30;
                for (int k = 0; k < 8; ++k) e = std::min(e, (values[i] - palette[k]) * (values[i] - palette[k]));
                total += static_cast<uint32_t>(e);
            }
            best = std::min(best, total);
        }
    }
    return best;
}

}  // namespace bctest
