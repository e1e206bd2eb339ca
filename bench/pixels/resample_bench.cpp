// Reductions of a 2048 x 2048 RGBA source: our filtered resampler against the library's iluScale
// for the same sizes, the whole chain of level sizes a texture build makes, and its small levels
// one by one against all at once.
#include <IL/il.h>
#include <IL/ilu.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pixels/resample.h"
#include "pixels/resample_paths.h"
#include "image/tex_image.h"
#include "rules/texture_options.h"

namespace {

constexpr int kSide = 2048;

// Detail at every scale, made once.
const std::vector<uint8_t>& SourcePixels() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t{kSide} * kSide * 4);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                uint8_t* q = &p[(static_cast<size_t>(y) * kSide + x) * 4];
                q[0] = static_cast<uint8_t>(x ^ y);
                q[1] = static_cast<uint8_t>((x * 7 + y * 3) >> 2);
                q[2] = static_cast<uint8_t>(y);
                q[3] = static_cast<uint8_t>(255 - (x >> 3));
            }
        }
        return p;
    }();
    return pixels;
}

// Argument 0: the destination side; argument 1: the SCALEALGORITHM number.
void BM_ResamplePixelsFrom2048(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const auto algorithm = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t>& src = SourcePixels();
    std::vector<uint8_t> dst(static_cast<size_t>(side) * side * 4);
    for (auto _ : state) {
        ResamplePixels(src, kSide, kSide, dst, side, side, 4, algorithm);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}
BENCHMARK(BM_ResamplePixelsFrom2048)
    ->ArgsProduct({{1024, 512, 64, 4}, {SCALEALGORITHM_LANCZOS3}})
    ->ArgsProduct({{1024}, {SCALEALGORITHM_NEAREST, SCALEALGORITHM_BOX, SCALEALGORITHM_TRIANGLE,
                            SCALEALGORITHM_BSPLINE, SCALEALGORITHM_MITCHELL}})
    ->Unit(benchmark::kMillisecond);

// Every level a build makes of a 2048 source (1024 down to 4), each from the full source.
void BM_ResamplePixelsChainFrom2048(benchmark::State& state) {
    const std::vector<uint8_t>& src = SourcePixels();
    std::vector<uint8_t> dst(size_t{1024} * 1024 * 4);
    for (auto _ : state) {
        for (int side = 1024; side >= 4; side /= 2) {
            ResamplePixels(src, kSide, kSide, dst, side, side, 4, SCALEALGORITHM_LANCZOS3);
            benchmark::DoNotOptimize(dst.data());
        }
    }
}
BENCHMARK(BM_ResamplePixelsChainFrom2048)->Unit(benchmark::kMillisecond);

// The same chain on each SIMD path (argument: dxt::SimdPath number), items: source pixels.
void BM_ResamplePixelsChainOnPath(benchmark::State& state) {
    const auto path = static_cast<dxt::SimdPath>(state.range(0));
    if (!dxt::SimdPathAvailable(path)) {
        state.SkipWithError("path not available");
        return;
    }
    const std::vector<uint8_t>& src = SourcePixels();
    std::vector<uint8_t> dst(size_t{1024} * 1024 * 4);
    for (auto _ : state) {
        for (int side = 1024; side >= 4; side /= 2) {
            ResamplePixelsOnPath(path, src, kSide, kSide, dst, side, side, 4, SCALEALGORITHM_LANCZOS3);
            benchmark::DoNotOptimize(dst.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}
BENCHMARK(BM_ResamplePixelsChainOnPath)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The small levels of a 2048 source (64 down to 4): argument 0 one ResamplePixels each, 1 all of
// them from one pass over the source (ResamplePixelsToSizes).
void BM_SmallLevelsFrom2048(benchmark::State& state) {
    const bool together = state.range(0) != 0;
    const std::vector<uint8_t>& src = SourcePixels();
    std::vector<std::vector<uint8_t>> levels;
    std::vector<ResampleTarget> targets;
    for (int side = 64; side >= 4; side /= 2) levels.emplace_back(static_cast<size_t>(side) * side * 4);
    for (int side = 64, i = 0; side >= 4; side /= 2, ++i) targets.push_back({levels[i], side, side, SCALEALGORITHM_LANCZOS3});
    for (auto _ : state) {
        if (together) {
            ResamplePixelsToSizes(src, kSide, kSide, targets, 4);
        } else {
            for (const ResampleTarget& t : targets) ResamplePixels(src, kSide, kSide, t.dst, t.width, t.height, 4, t.algorithm);
        }
        benchmark::DoNotOptimize(levels.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}
BENCHMARK(BM_SmallLevelsFrom2048)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The library's own scaler with Lanczos3 set, on a fresh copy each time (the copy is not timed).
void BM_IluScaleFrom2048(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    TexImage source;
    source.Bind();
    ilTexImage(kSide, kSide, 1, 4, IL_RGBA, IL_UNSIGNED_BYTE, const_cast<uint8_t*>(SourcePixels().data()));
    TexImage level;
    for (auto _ : state) {
        state.PauseTiming();
        level.CopyFrom(source);
        state.ResumeTiming();
        iluImageParameter(ILU_FILTER, ILU_SCALE_LANCZOS3);
        iluScale(static_cast<ILuint>(side), static_cast<ILuint>(side), 1);
        benchmark::DoNotOptimize(ilGetData());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}
BENCHMARK(BM_IluScaleFrom2048)->Arg(1024)->Arg(512)->Arg(64)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
