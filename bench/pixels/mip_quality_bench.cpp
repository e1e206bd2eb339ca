// The passes of the mip quality keys over one square RGBA picture, beside the resampler they join:
// a level 1 in linear light against the same reduction by ResamplePixels.
#include <benchmark/benchmark.h>

#include <vector>

#include "pixels/linear_light.h"
#include "pixels/pixel_passes.h"
#include "pixels/resample.h"
#include "rules/texture_options.h"

namespace {

// Noise colour; alpha 255 inside a centred disc, 0 around it (about 21 % of the square).
std::vector<uint8_t> Sprite(int32_t side) {
    // The cast comes first so that the whole product is computed in size_t; in plain int it would
    // overflow from a side of 23171 on.
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4);
    // The multiplier scatters the index and the shift keeps bits 24 to 31 of the product, so byte
    // 1 becomes 158 and byte 2 becomes 60. The same side gives the same noise in each run.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            const int64_t dx = x - side / 2, dy = y - side / 2;
            // Overwrites the noise in the alpha byte. For side 256 the limit is 16384, a radius of
            // 128; the comparison is strict, so pixel (0, 128), exactly at that distance, gets 0.
            pixels[(static_cast<size_t>(y) * side + x) * 4 + 3] = dx * dx + dy * dy < int64_t{side} * side / 4 ? 255 : 0;
        }
    }
    return pixels;
}

void BM_DilateTransparentColour(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0));
    const auto sprite = Sprite(side);
    for (auto _ : state) {
        // The pass writes into its input, so each iteration starts from an untouched sprite. The
        // copy is inside the timed loop and counts towards the result.
        auto pixels = sprite;
        DilateTransparentColour(pixels.data(), side, side);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sprite.size()));
}

void BM_MatchAlphaCoverage(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0));
    auto pixels = Sprite(side);
    for (auto _ : state) {
        // The buffer is not refilled between iterations, so anything the pass changes is what the
        // next one starts from.
        benchmark::DoNotOptimize(MatchAlphaCoverage(pixels.data(), side, side, 128, 0.3));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}

void BM_RenormaliseNormals(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0));
    auto pixels = Sprite(side);
    for (auto _ : state) {
        RenormaliseNormals(pixels.data(), side, side);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}

// Level 1 with Lanczos3, in linear light or as the bytes are stored.
void BM_Halve(benchmark::State& state, bool inLinearLight) {
    const auto side = static_cast<int32_t>(state.range(0));
    const auto pixels = Sprite(side);
    // A quarter of the source bytes is exactly one RGBA level of half the side when the side is
    // even: 262144 / 4 = 128 * 128 * 4 for 256.
    std::vector<uint8_t> half(pixels.size() / 4);
    for (auto _ : state) {
        if (inLinearLight) {
            ReduceInLinearLight(pixels, side, side, half, side / 2, side / 2, SCALEALGORITHM_LANCZOS3);
        } else {
            ResamplePixels(pixels, side, side, half, side / 2, side / 2, 4, SCALEALGORITHM_LANCZOS3);
        }
        benchmark::ClobberMemory();
    }
    // Counts source bytes, not the smaller output, so both variants are rated on the same amount
    // of work.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}

}  // namespace

BENCHMARK(BM_DilateTransparentColour)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchAlphaCoverage)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenormaliseNormals)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Halve, InLinearLight, true)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Halve, AsStored, false)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);
