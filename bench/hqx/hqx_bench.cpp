// hq2x / hq4x speed on pixel-art-like sources: flat areas, outlines, dithering and alike shades.
// Reports source megapixels per second ("MP/s").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hqx/hqx.h"

namespace {

// Blocks of a small palette at random sizes, with one-pixel outlines and a dithered band, the kind
// of content a texture upscaled from pixel art has.
std::vector<uint32_t> PixelArt(int width, int height) {
    const uint32_t palette[] = {0xFF1C1414u, 0xFFDCECECu, 0xFF2C24C8u, 0xFF484CECu,
                                0xFFC85028u, 0xFF48A038u, 0xFF30D0F8u, 0xFF787878u};
    std::mt19937 rng(7);
    std::vector<uint32_t> img(size_t(width) * height, palette[1]);
    for (int n = 0; n < width * height / 64; ++n) {
        const int w = 2 + int(rng() % 12), h = 2 + int(rng() % 12);
        const int x0 = int(rng() % width), y0 = int(rng() % height);
        const uint32_t fill = palette[rng() % 8];
        for (int y = y0; y < std::min(height, y0 + h); ++y)
            for (int x = x0; x < std::min(width, x0 + w); ++x) {
                const bool edge = y == y0 || x == x0 || y == y0 + h - 1 || x == x0 + w - 1;
                img[size_t(y) * width + x] = edge ? palette[0] : fill;
            }
    }
    for (int y = height / 3; y < height / 3 + height / 8; ++y)
        for (int x = 0; x < width; ++x)
            if ((x + y) % 2) img[size_t(y) * width + x] = palette[(x / 16) % 8];
    return img;
}

template <int Scale>
void BM_Magnify(benchmark::State& state) {
    hqxInit();
    const int size = int(state.range(0));
    const std::vector<uint32_t> src = PixelArt(size, size);
    std::vector<uint32_t> dst(src.size() * Scale * Scale);
    for (auto _ : state) {
        if constexpr (Scale == 2) hq2x_32(src.data(), dst.data(), size, size);
        else hq4x_32(src.data(), dst.data(), size, size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(double(size) * size * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_Init(benchmark::State& state) {
    for (auto _ : state) hqxInit();
}

BENCHMARK(BM_Magnify<2>)->Name("hq2x")->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Magnify<4>)->Name("hq4x")->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Init);

}  // namespace
