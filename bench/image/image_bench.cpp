// The texture build resamples the full-size source once per mip level: a copy of the source, then
// Resize with the default Lanczos3 filter from 2048 x 2048 to the level's size.
#include <IL/il.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/tex_image.h"

namespace {

// A 2048 x 2048 RGBA picture with detail at every scale, made once.
TexImage& Source() {
    static TexImage source;
    static bool made = false;
    if (!made) {
        constexpr int kSide = 2048;
        std::vector<uint8_t> pixels(size_t{kSide} * kSide * 4);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                uint8_t* p = &pixels[(size_t{static_cast<size_t>(y)} * kSide + x) * 4];
                p[0] = static_cast<uint8_t>(x ^ y);
                p[1] = static_cast<uint8_t>((x * 7 + y * 3) >> 2);
                p[2] = static_cast<uint8_t>(y);
                p[3] = static_cast<uint8_t>(255 - (x >> 3));
            }
        }
        source.Bind();
        ilTexImage(kSide, kSide, 1, 4, IL_RGBA, IL_UNSIGNED_BYTE, pixels.data());
        made = true;
    }
    return source;
}

void BM_CopyFrom2048(benchmark::State& state) {
    TexImage& source = Source();
    TexImage level;
    for (auto _ : state) {
        level.CopyFrom(source);
        benchmark::DoNotOptimize(level.LockRGBA());
    }
}
BENCHMARK(BM_CopyFrom2048)->Unit(benchmark::kMillisecond);

// Argument: the level's side. Each level is a fresh copy of the source resized, as the build
// makes it; BM_CopyFrom2048 gives the copy's share.
void BM_ResizeLanczos3From2048(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    TexImage& source = Source();
    TexImage level;
    for (auto _ : state) {
        level.CopyFrom(source);
        level.Resize(side, side);
        benchmark::DoNotOptimize(level.LockRGBA());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{2048} * 2048);
}
BENCHMARK(BM_ResizeLanczos3From2048)->RangeMultiplier(2)->Range(1, 1024)->Unit(benchmark::kMillisecond);

}  // namespace
