// The three in-place passes over one square RGBA level; bytes per second is the figure to watch.
#include <benchmark/benchmark.h>

#include <vector>

#include "pixels/pixel_passes.h"

namespace {

std::vector<uint8_t> Level(int32_t side) {
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4);
    // Fills alpha with noise too, unlike a picture with a fixed opaque area.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    return pixels;
}

void BM_AverageColour(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0));
    const auto pixels = Level(side);
    // The pixels stay const and only the returned colour leaves the loop; handing it to
    // DoNotOptimize keeps the call from being dropped as unused.
    for (auto _ : state) benchmark::DoNotOptimize(AverageColour(pixels.data(), side, side));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}

void BM_ClampChannels(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0));
    auto pixels = Level(side);
    for (auto _ : state) {
        ClampChannels(pixels.data(), side, side, {16, 240, 16, 240, 16, 240, 255, 255});
        // Makes the compiler treat the buffer as read here, so the writes of each pass have to be
        // carried out.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}

void BM_DrawAlphaBorder(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0));
    auto pixels = Level(side);
    for (auto _ : state) {
        DrawAlphaBorder(pixels.data(), side, side, 4);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// The sides give buffers of 256 KiB, 16 MiB and 64 MiB, which shows how the rate changes as the
// level outgrows the processor's caches.
BENCHMARK(BM_AverageColour)->Arg(256)->Arg(2048)->Arg(4096);
BENCHMARK(BM_ClampChannels)->Arg(256)->Arg(2048)->Arg(4096);
BENCHMARK(BM_DrawAlphaBorder)->Arg(256)->Arg(4096);
